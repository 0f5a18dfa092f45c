// Renders one statement's result as the dataset text (see sqlbridge.h for the format).
#include "dataset.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "sqlbridge.h"

namespace sqlbridge {

namespace {

// Plain range tests, so the answer does not depend on the C locale and a byte of 128 or more is
// refused.
bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// ASCII-only XML names, so that no reader has to know the bytes' encoding; names
// beginning with "xml" are reserved by XML.
bool IsPlainXmlName(const std::string& s) {
    if (s.empty() || !IsNameStart(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!IsNameChar(c)) return false;
    // Setting bit 0x20 folds ASCII upper case to lower, so "xmlId", "XML" and "XmlData" are
    // refused alike. The size test comes first because names of one or two characters have no s[2]
    // to look at.
    if (s.size() >= 3 && (s[0] | 0x20) == 'x' && (s[1] | 0x20) == 'm' && (s[2] | 0x20) == 'l') return false;
    return true;
}

// Field type of a column that carried no value, from the declared type's affinity.
int TypeFromDecl(const std::string& decl) {
    std::string d;
    for (char c : decl) d += static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
    // The first match wins, so the order of these tests is part of the result: "BIGINT" and
    // "POINT" both contain INT and give an integer field, while "NUMBER(10)" falls through to NUM
    // and gives a real one. An empty or unknown type ends as text.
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
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code need not be read.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

std::string FormatReal(double value) {
    if (value == 0.0) return "0";
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    double back = 0.0;
    std::from_chars(buf, r.ptr, back);
    if (back != value) r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

namespace {

// Bytes written as references inside a double-quoted attribute.
struct EscapeTable {
    // Control characters are included because an XML reader turns a literal tab or line break in
    // an attribute into a space; as a reference it survives. Bytes from 0x7F up pass unchanged,
    // whatever their encoding.
    bool needs[256];
    EscapeTable() {
        for (int c = 0; c < 256; ++c) needs[c] = c < 0x20 || c == '&' || c == '<' || c == '>' || c == '"';
    }
};
const EscapeTable kEscape;

const char kMetadataOpen[] = "<DATAPACKET><METADATA>";
const char kFieldOpen[] = "<FIELD attrname=\"";
const char kFieldType[] = "\" fieldtype=\"";
const char kFieldWidth[] = "\" WIDTH=\"";
const char kFieldClose[] = "\"/>";
const char kRowsOpen[] = "</METADATA><ROWDATA>";
const char kRowsClose[] = "</ROWDATA></DATAPACKET>";
const std::size_t kNumberDigits = 20;  // the most digits of a field type or a width

std::size_t Length(const char* literal) { return std::strlen(literal); }

}  // namespace

// Copies unescaped stretches whole: run marks the first byte not yet written. For a<b it appends
// "a", then "&lt;", and the final append writes "b".
void AppendXmlEscaped(std::string& out, const char* bytes, std::size_t size) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (!kEscape.needs[c]) continue;
        out.append(bytes + run, i - run);
        run = i + 1;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                out += "&#";
                AppendUnsigned(out, c);
                out += ';';
        }
    }
    out.append(bytes + run, size - run);
}

DatasetWriter::~DatasetWriter() { ::operator delete(m_buffer); }

// Moves the contents to a new block with room for more bytes after m_size, doubling the capacity
// until they fit: with 4000 of 4096 used, a request for 200 leads to 8192. If allocation throws,
// no member has changed and the old buffer is still owned.
void DatasetWriter::Reserve(std::size_t more) {
    std::size_t want = m_capacity ? m_capacity : 4096;
    while (want - m_size < more) {
        // Another doubling would wrap around size_t and the loop could then never end properly.
        if (want > (static_cast<std::size_t>(-1) >> 1)) throw std::bad_alloc();
        want *= 2;
    }
    char* p = static_cast<char*>(::operator new(want));
    if (m_size) std::memcpy(p, m_buffer, m_size);
    ::operator delete(m_buffer);
    m_buffer = p;
    m_capacity = want;
}

void DatasetWriter::AppendEscaped(const char* bytes, std::size_t size) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (!kEscape.needs[c]) continue;
        Append(bytes + run, i - run);
        run = i + 1;
        switch (c) {
            case '&': Append("&amp;", 5); break;
            case '<': Append("&lt;", 4); break;
            case '>': Append("&gt;", 4); break;
            case '"': Append("&quot;", 6); break;
            default: {
                // Only bytes below 0x20 get here, so the longest reference is five characters, as
                // in "&#31;".
                char ref[8] = {'&', '#'};
                auto r = std::to_chars(ref + 2, ref + sizeof ref, static_cast<unsigned>(c));
                *r.ptr++ = ';';
                Append(ref, static_cast<std::size_t>(r.ptr - ref));
            }
        }
    }
    Append(bytes + run, size - run);
}

// Leaves a gap of m_head bytes at the start of the buffer and lets rows follow it. Field types and
// widths are known only after the last row, so Release fills the gap then; its size must therefore
// be an upper limit for whatever Metadata can produce.
void DatasetWriter::Columns(const std::vector<ColumnInfo>& columns) {
    m_columns.clear();
    m_attrNames.clear();
    std::unordered_set<std::string> used;
    used.reserve(columns.size());
    // The metadata's room: its fixed parts, the escaped names and the most digits.
    std::size_t head = Length(kMetadataOpen) + Length(kRowsOpen);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        ColumnState st;
        st.name = columns[i].name;
        st.declType = columns[i].declType;
        std::string attr = columns[i].name;
        // Attribute names must be unique within a ROW element. Columns ID, ID, COUNT(*) become ID,
        // c2, c3; if c2 is itself taken, underscores are added until the name is free. The
        // original name still goes into attrname.
        if (!IsPlainXmlName(attr) || used.count(attr)) {
            attr = "c" + std::to_string(i + 1);
            while (used.count(attr)) attr += '_';
        }
        used.insert(attr);
        st.attribute = " " + attr + "=\"";
        m_columns.push_back(st);
        m_attrNames.push_back(attr);
        std::string escaped;
        AppendXmlEscaped(escaped, st.name.data(), st.name.size());
        head += Length(kFieldOpen) + escaped.size() + Length(kFieldType) + Length(kFieldWidth) + Length(kFieldClose) +
                2 * kNumberDigits;
    }
    // Zero while Reserve runs, so nothing from an earlier result is copied and the room is counted
    // from the buffer's start.
    m_size = 0;
    m_head = head;
    Reserve(head);
    m_size = head;
}

// Every column gets its attribute, and a Null leaves it empty without touching the saw flags, so
// nulls do not influence the field type.
void DatasetWriter::Row(const Cell* cells) {
    Append("<ROW", 4);
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        ColumnState& col = m_columns[i];
        const Cell& cell = cells[i];
        Append(col.attribute.data(), col.attribute.size());
        std::size_t size = 0;
        switch (cell.kind) {
            case CellKind::Null: break;
            case CellKind::Integer: {
                col.sawInteger = true;
                // The engine's own decimal text, where it gave one, is the number's text.
                if (cell.bytes) {
                    size = cell.size;
                    Append(cell.bytes, size);
                    break;
                }
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, cell.integer);
                size = static_cast<std::size_t>(r.ptr - buf);
                Append(buf, size);
                break;
            }
            case CellKind::Real: {
                col.sawReal = true;
                const std::string text = FormatReal(cell.real);
                size = text.size();
                Append(text.data(), size);
                break;
            }
            case CellKind::Text:
                col.sawText = true;
                // The width counts the bytes before escaping: a&b counts as 3 although 7 are
                // written.
                size = cell.size;
                AppendEscaped(cell.bytes, size);
                break;
            case CellKind::Blob: {
                static const char kHex[] = "0123456789ABCDEF";
                col.sawBlob = true;
                const unsigned char* p = reinterpret_cast<const unsigned char*>(cell.bytes);
                size = 2 * cell.size;
                // Room for all the digits is secured once, since the loop below stores into the
                // buffer without checking.
                if (m_capacity - m_size < size) Reserve(size);
                for (std::size_t k = 0; k < cell.size; ++k) {
                    m_buffer[m_size++] = kHex[p[k] >> 4];
                    m_buffer[m_size++] = kHex[p[k] & 15];
                }
                break;
            }
        }
        if (size > col.width) col.width = size;
        Append("\"", 1);
    }
    Append("/>", 2);
}

std::string DatasetWriter::Metadata() const {
    std::string out = kMetadataOpen;
    for (const ColumnState& col : m_columns) {
        int type;
        // Chooses a type able to hold every value seen: any text makes the column text, a blob
        // mixed with numbers does too, and integers mixed with reals give real. The declared type
        // counts only when all values were null or there were no rows.
        if (col.sawText) type = SQLBRIDGE_FIELD_TEXT;
        else if (col.sawBlob) type = (col.sawInteger || col.sawReal) ? SQLBRIDGE_FIELD_TEXT : SQLBRIDGE_FIELD_BINARY;
        else if (col.sawReal) type = SQLBRIDGE_FIELD_REAL;
        else if (col.sawInteger) type = SQLBRIDGE_FIELD_INTEGER;
        else type = TypeFromDecl(col.declType);
        out += kFieldOpen;
        AppendXmlEscaped(out, col.name.data(), col.name.size());
        out += kFieldType;
        AppendUnsigned(out, static_cast<unsigned long long>(type));
        out += kFieldWidth;
        AppendUnsigned(out, col.width);
        out += kFieldClose;
    }
    out += kRowsOpen;
    return out;
}

// Completes the text and passes the buffer to the caller, who must give it back to ::operator
// delete, as it came from ::operator new. On an allocation failure it returns null and the writer
// keeps the buffer for its destructor.
char* DatasetWriter::Release() {
    try {
        // Without a Columns call there is no gap for the metadata yet; an empty column list makes
        // one and yields an empty packet.
        if (!m_buffer) Columns({});
        const std::string meta = Metadata();
        Append(kRowsClose, Length(kRowsClose));
        // Appends the terminating zero byte, which the move below carries along because m_size
        // counts it.
        Append("", 1);
        // The metadata just before the rows, and the whole text moved to the buffer's start.
        const std::size_t start = m_head - meta.size();
        std::memcpy(m_buffer + start, meta.data(), meta.size());
        // Source and destination may overlap, hence memmove. With a gap of 300 bytes and 270 of
        // metadata, start is 30 and the text shifts down by 30.
        if (start > 0) std::memmove(m_buffer, m_buffer + start, m_size - start);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    char* text = m_buffer;
    // Gives up ownership, so the destructor's delete has nothing to free.
    m_buffer = nullptr;
    m_size = m_capacity = m_head = 0;
    return text;
}

}  // namespace sqlbridge
