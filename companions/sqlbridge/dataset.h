// The dataset text a fetch answers: the result's columns (METADATA) and its rows
// (ROWDATA) as one XML text; values are bytes and pass through unconverted.
#ifndef SQLBRIDGE_DATASET_H
#define SQLBRIDGE_DATASET_H

#include <cstring>
#include <string>
#include <vector>

#include "backend.h"

namespace sqlbridge {

// Writes the rows of one statement as they come into one growing buffer and renders
//   <DATAPACKET><METADATA><FIELD attrname=".." fieldtype="N" WIDTH="W"/>...</METADATA>
//   <ROWDATA><ROW a=".." b=".."/>...</ROWDATA></DATAPACKET>
// (without line breaks). Every row carries every column, in column order, null as "".
// The rows are written after room left for the metadata, which the rows decide (the
// field types, the widths) and which is put in front of them at the end: the text is
// made once, in the memory handed to the caller.
class DatasetWriter : public RowSink {
public:
    DatasetWriter() = default;
    ~DatasetWriter() override;
    DatasetWriter(const DatasetWriter&) = delete;
    DatasetWriter& operator=(const DatasetWriter&) = delete;

    void Columns(const std::vector<ColumnInfo>& columns) override;
    // Throws std::bad_alloc when the text cannot grow.
    void Row(const Cell* cells) override;
    // The whole text, NUL-terminated, in memory of operator new that the caller frees
    // (operator delete); null when memory is exhausted. The writer is empty afterwards.
    char* Release();

    // The attribute names the rows use: the column name when it is a valid XML name not
    // used by an earlier column, otherwise a generated name "cN" (N the 1-based column
    // number, extended with '_' until unique).
    const std::vector<std::string>& RowAttributeNames() const { return m_attrNames; }

private:
    struct ColumnState {
        std::string name;
        std::string declType;
        std::string attribute;  // ' ' name '="', as every row writes it
        bool sawInteger = false, sawReal = false, sawText = false, sawBlob = false;
        std::size_t width = 0;
    };
    void Reserve(std::size_t more);
    void Append(const char* bytes, std::size_t size) {
        if (m_capacity - m_size < size) Reserve(size);
        std::memcpy(m_buffer + m_size, bytes, size);
        m_size += size;
    }
    void AppendEscaped(const char* bytes, std::size_t size);
    std::string Metadata() const;

    std::vector<ColumnState> m_columns;
    std::vector<std::string> m_attrNames;
    char* m_buffer = nullptr;  // operator new's; the rows from m_head on
    std::size_t m_size = 0, m_capacity = 0;
    std::size_t m_head = 0;  // the room before the rows, at least the metadata's length
};

// The text of a real: "%.15g" when it reads back exactly, else "%.17g"; always '.' as
// the decimal point; -0 as "0".
std::string FormatReal(double value);
// Appends bytes escaped for a double-quoted XML attribute: & < > " and every byte below
// 0x20 as references; all other bytes (GBK included) as they are.
void AppendXmlEscaped(std::string& out, const char* bytes, std::size_t size);

}  // namespace sqlbridge

#endif
