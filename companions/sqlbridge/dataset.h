// The dataset text a fetch answers: the result's columns (METADATA) and its rows
// (ROWDATA) as one XML text; values are bytes and pass through unconverted.
#ifndef SQLBRIDGE_DATASET_H
#define SQLBRIDGE_DATASET_H

#include <string>
#include <vector>

#include "backend.h"

namespace sqlbridge {

// Collects the rows of one statement and renders
//   <DATAPACKET><METADATA><FIELD attrname=".." fieldtype="N" WIDTH="W"/>...</METADATA>
//   <ROWDATA><ROW a=".." b=".."/>...</ROWDATA></DATAPACKET>
// (without line breaks). Every row carries every column, in column order, null as "".
class DatasetWriter : public RowSink {
public:
    void Columns(const std::vector<ColumnInfo>& columns) override;
    void Row(const Cell* cells) override;
    std::string Finish() const;

    // The attribute names the rows use: the column name when it is a valid XML name not
    // used by an earlier column, otherwise a generated name "cN" (N the 1-based column
    // number, extended with '_' until unique).
    const std::vector<std::string>& RowAttributeNames() const { return m_attrNames; }

private:
    struct ColumnState {
        std::string name;
        std::string declType;
        bool sawInteger = false, sawReal = false, sawText = false, sawBlob = false;
        std::size_t width = 0;
    };
    std::vector<ColumnState> m_columns;
    std::vector<std::string> m_attrNames;
    std::string m_rows;
    std::string m_value;  // scratch for one formatted value
};

// The text of a real: "%.15g" when it reads back exactly, else "%.17g"; always '.' as
// the decimal point; -0 as "0".
std::string FormatReal(double value);
// Appends bytes escaped for a double-quoted XML attribute: & < > " and every byte below
// 0x20 as references; all other bytes (GBK included) as they are.
void AppendXmlEscaped(std::string& out, const char* bytes, std::size_t size);

}  // namespace sqlbridge

#endif
