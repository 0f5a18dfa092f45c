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
    const ResultColumn* pColumn = nullptr;  // a column of the same result set
    std::string szValue;                    // a copy of the cell
};

class CResultSet {
public:
    CResultSet();
    CResultSet(const CResultSet& other);
    CResultSet(CResultSet&& other) noexcept;
    CResultSet& operator=(const CResultSet& other);
    CResultSet& operator=(CResultSet&& other) noexcept;

    // Replaces the whole content. A text that is not well-formed XML, or nests elements
    // deeper than xmldepth::kMaxDepth, throws the parser's error (rapidxml::parse_error);
    // the result set is then empty.
    void Load(const std::string& szDataset);
    // The same, taking over the caller's text and parsing it in place (no copy).
    void Load(std::string&& szDataset);

    uint32_t GetRowCount() const;
    uint32_t GetCurrentRow() const { return m_uCurrentRow; }
    // True while the cursor stands on a row (1..GetRowCount()).
    bool HasCurrentRow() const;
    void Next();
    // 0-based column index, or -1.
    int32_t FindColumn(const std::string& szName) const;
    int32_t FindColumn(const char* szName) const;
    // The field of the current row, or null when no row is current / no such column.
    // The pointer stays valid until the next read or Load.
    const ResultField* GetFieldByIndex(int32_t iIndex);
    const ResultField* GetField(const std::string& szName);
    // Values of the current row's cell; "" / 0 when no row is current or no such
    // column. Numbers are read from the cell in place (atoi / atof rules).
    std::string GetString(const std::string& szName);
    std::string GetString(const char* szName);
    int32_t GetInteger(const std::string& szName);
    int32_t GetInteger(const char* szName);
    double GetDouble(const std::string& szName);
    double GetDouble(const char* szName);
    // The same by a column's index (FindColumn's), for a caller that has just found it:
    // a second look-up of the same name would search all the other columns first.
    std::string StringAt(int32_t iIndex) const;
    int32_t IntegerAt(int32_t iIndex) const;
    double DoubleAt(int32_t iIndex) const;

    const std::vector<ResultColumn>& Columns() const { return m_vecColumns; }

private:
    // A cell is a slice of m_szText, which holds the dataset text as the parser left
    // it: values decoded in place and each one followed by a terminator.
    struct Cell {
        uint32_t uOffset = 0;
        uint32_t uLength = 0;
    };

    int32_t FindColumn(const char* szName, size_t uLength) const;
    // The current row's cell of a column, or null when no row is current or there is
    // no such column.
    const Cell* CellAt(int32_t iIndex) const;
    // The current row's cell of a column as a terminated text ("" when empty), or null
    // when no row is current or there is no such column.
    const char* CellText(int32_t iIndex) const;
    void Clear();
    void Parse();
    void RebindField(const CResultSet& from);

    // A name a caller read by, at the address it was passed from: callers read the same
    // names row after row, mostly from the same literals, so each name is searched for
    // once per result; a hit is checked against the bytes kept, so that a buffer reused
    // for another name is searched again.
    struct NameHit {
        const char* pName = nullptr;
        int32_t iIndex = -1;
        std::string szBytes;
    };
    static const size_t kNameHits = 64;  // a power of two
    int32_t FindColumnUncached(const char* szName, size_t uLength) const;
    void ForgetNames() const;

    std::string m_szText;
    bool m_bDistinctNames = false;  // no two names equal (letters without case), none holds a NUL
    mutable size_t m_uNextColumn = 0;  // where the next look-up by name starts
    mutable NameHit m_aNameHits[kNameHits];
    std::vector<ResultColumn> m_vecColumns;
    std::vector<Cell> m_vecCells;  // row-major, exactly one per column per row
    uint32_t m_uRowCount;
    uint32_t m_uCurrentRow;
    ResultField m_curField;
};

#endif
