// A query result: a dataset text read into columns and text rows, with a 1-based
// cursor and reads by column name (letters compared without case). A value type,
// owned by one operation or business object; not shared between threads.
#ifndef MOREL_DATA_RESULTSET_H
#define MOREL_DATA_RESULTSET_H

#include <cstdint>
#include <string>
#include <vector>

struct ResultColumn {
    std::string szName;
    int32_t iFieldType = 0;
    int32_t iWidth = 0;
};

struct ResultField {
    const ResultColumn* pColumn = nullptr;
    std::string szValue;
};

class CResultSet {
public:
    CResultSet();
    CResultSet(const CResultSet& other);
    CResultSet& operator=(const CResultSet& other);

    // Replaces the whole content. A text that is not well-formed XML throws the
    // parser's error (rapidxml::parse_error); the result set is then empty.
    void Load(const std::string& szDataset);

    uint32_t GetRowCount() const;
    uint32_t GetCurrentRow() const { return m_uCurrentRow; }
    void Next();
    // 0-based column index, or -1.
    int32_t FindColumn(const std::string& szName) const;
    // The field of the current row, or null when no row is current / no such column.
    const ResultField* GetFieldByIndex(int32_t iIndex);
    const ResultField* GetField(const std::string& szName);
    std::string GetString(const std::string& szName);
    int32_t GetInteger(const std::string& szName);
    double GetDouble(const std::string& szName);

    const std::vector<ResultColumn>& Columns() const { return m_vecColumns; }

private:
    bool HasCurrentRow() const;

    std::vector<ResultColumn> m_vecColumns;
    std::vector<std::vector<std::string>> m_vecRows;
    uint32_t m_uCurrentRow;
    ResultField m_curField;
};

#endif
