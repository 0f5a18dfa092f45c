// Renders one statement's result as the dataset text (see sqlbridge.h for the format).
#include "dataset.h"

#include <charconv>
#include <cstdio>
#include <set>

#include "sqlbridge.h"

namespace sqlbridge {

namespace {

// Taking unsigned char matters: bytes from 0x80 up stay positive and fall outside these ranges, so
// a name holding a GBK character is refused.
bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// ASCII-only XML names, so that no reader has to know the bytes' encoding; names
// beginning with "xml" are reserved by XML.
bool IsPlainXmlName(const std::string& s) {
    if (s.empty() || !IsNameStart(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!IsNameChar(c)) return false;
    // Or-ing 0x20 folds ASCII upper case to lower ('X' 0x58 becomes 'x' 0x78), so "XmlData" is
    // refused as well as "xmldata".
    if (s.size() >= 3 && (s[0] | 0x20) == 'x' && (s[1] | 0x20) == 'm' && (s[2] | 0x20) == 'l') return false;
    return true;
}

// Field type of a column that carried no value, from the declared type's affinity.
int TypeFromDecl(const std::string& decl) {
    // Substring tests on an upper-cased copy, where the first match wins: "double precision"
    // reaches DOUB and gives real, while any type containing INT is an integer whatever else it
    // says. An empty type, as expressions have, falls through to text.
    std::string d;
    for (char c : decl) d += static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
    if (d.find("INT") != std::string::npos) return SQLBRIDGE_FIELD_INTEGER;
    if (d.find("CHAR") != std::string::npos || d.find("CLOB") != std::string::npos ||
        d.find("TEXT") != std::string::npos)
        return SQLBRIDGE_FIELD_TEXT;
    if (d.find("BLOB") != std::string::npos || d.find("RAW") != std::string::npos) return SQLBRIDGE_FIELD_BINARY;
    if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
        d.find("DOUB") != std::string::npos || d.find("NUM") != std::string::npos ||
        d.find("DEC") != std::string::npos)
        return SQLBRIDGE_FIELD_REAL;
    return SQLBRIDGE_FIELD_TEXT;
}

void AppendUnsigned(std::string& out, unsigned long long v) {
    // 64 bits need at most 20 digits. to_chars writes no terminating zero, so the end comes from
    // r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

std::string FormatReal(double value) {
    // -0.0 compares equal to 0.0, so this also drops its sign.
    if (value == 0.0) return "0";
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    double back = 0.0;
    std::from_chars(buf, r.ptr, back);
    // 0.1 survives 15 digits and stays "0.1"; 0.1 + 0.2 would shorten to "0.3", which reads back
    // as another double, so it is written again as "0.30000000000000004".
    if (back != value) r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

void AppendXmlEscaped(std::string& out, const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // A raw tab or line break in an attribute would be normalised to a blank by an XML
                // parser; as a reference such as &#10; it survives.
                if (c < 0x20) {
                    out += "&#";
                    AppendUnsigned(out, c);
                    out += ';';
                } else {
                    // GBK trail bytes start at 0x40, above all four escaped characters, so going
                    // byte by byte cannot break a double-byte character.
                    out += static_cast<char>(c);
                }
        }
    }
}

void DatasetWriter::Columns(const std::vector<ColumnInfo>& columns) {
    // Starting clean lets one writer serve several statements in turn.
    m_columns.clear();
    m_attrNames.clear();
    m_rows.clear();
    std::set<std::string> used;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        ColumnState st;
        st.name = columns[i].name;
        st.declType = columns[i].declType;
        m_columns.push_back(st);
        std::string attr = columns[i].name;
        // A second "ID" in column 2 becomes "c2", or "c2_" if column 1 was itself named "c2". Only
        // the row attribute changes: Finish still writes the original name in the FIELD.
        if (!IsPlainXmlName(attr) || used.count(attr)) {
            attr = "c" + std::to_string(i + 1);
            while (used.count(attr)) attr += '_';
        }
        used.insert(attr);
        m_attrNames.push_back(attr);
    }
}

// Needs Columns first: the number of cells read is the number of columns stored there.
void DatasetWriter::Row(const Cell* cells) {
    m_rows += "<ROW";
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        ColumnState& col = m_columns[i];
        const Cell& cell = cells[i];
        // A null leaves this empty and sets no saw flag, so in the row it looks the same as an
        // empty text.
        m_value.clear();
        switch (cell.kind) {
            case CellKind::Null: break;
            case CellKind::Integer: {
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, cell.integer);
                m_value.assign(buf, r.ptr);
                col.sawInteger = true;
                break;
            }
            case CellKind::Real:
                m_value = FormatReal(cell.real);
                col.sawReal = true;
                break;
            case CellKind::Text:
                m_value.assign(cell.bytes, cell.size);
                col.sawText = true;
                break;
            case CellKind::Blob: {
                // Two digits per byte, high half first: 0x1F gives "1F", so a blob's width is
                // twice its size.
                static const char kHex[] = "0123456789ABCDEF";
                const unsigned char* p = reinterpret_cast<const unsigned char*>(cell.bytes);
                for (std::size_t k = 0; k < cell.size; ++k) {
                    m_value += kHex[p[k] >> 4];
                    m_value += kHex[p[k] & 15];
                }
                col.sawBlob = true;
                break;
            }
        }
        // Measured in bytes before escaping: "a&b" counts 3 although the row holds "a&amp;b".
        if (m_value.size() > col.width) col.width = m_value.size();
        m_rows += ' ';
        m_rows += m_attrNames[i];
        m_rows += "=\"";
        AppendXmlEscaped(m_rows, m_value.data(), m_value.size());
        m_rows += '"';
    }
    m_rows += "/>";
}

// Field types and widths depend on every row, so the rows are buffered and the metadata is put in
// front of them only here.
std::string DatasetWriter::Finish() const {
    std::string out;
    out.reserve(m_rows.size() + 64 * m_columns.size() + 64);
    out += "<DATAPACKET><METADATA>";
    for (const ColumnState& col : m_columns) {
        int type;
        // The values seen outrank the declared type, and the widest kind wins: 1 and 2.5 make a
        // real column, any text makes it text, and a blob mixed with numbers is text too. Only a
        // column without any value uses its declaration.
        if (col.sawText) type = SQLBRIDGE_FIELD_TEXT;
        else if (col.sawBlob) type = (col.sawInteger || col.sawReal) ? SQLBRIDGE_FIELD_TEXT : SQLBRIDGE_FIELD_BINARY;
        else if (col.sawReal) type = SQLBRIDGE_FIELD_REAL;
        else if (col.sawInteger) type = SQLBRIDGE_FIELD_INTEGER;
        else type = TypeFromDecl(col.declType);
        out += "<FIELD attrname=\"";
        AppendXmlEscaped(out, col.name.data(), col.name.size());
        out += "\" fieldtype=\"";
        AppendUnsigned(out, static_cast<unsigned long long>(type));
        out += "\" WIDTH=\"";
        AppendUnsigned(out, col.width);
        out += "\"/>";
    }
    out += "</METADATA><ROWDATA>";
    out += m_rows;
    out += "</ROWDATA></DATAPACKET>";
    return out;
}

}  // namespace sqlbridge
