// CResultSet: one in-place parse of the dataset text; cells are slices of that text.
#include "data/ResultSet.h"

#include <cstring>
#include <memory>
#include <utility>

#include <rapidxml/rapidxml.hpp>

#include "text/ReadNumber.h"
#include "text/XmlDepth.h"
#include "data/ParserPool.h"

namespace {

// The parsed tree is needed only while Parse runs; names are copied out as strings and cells as
// offset and length, so nothing kept afterwards points at a node.
typedef rapidxml::xml_node<> XmlNode;
typedef rapidxml::xml_attribute<> XmlAttr;

// Accepts a null parent and answers null, so a missing section is walked as an empty one. Nodes
// that are not elements, such as text between tags, are skipped and take no column or row
// position.
const XmlNode* FirstElement(const XmlNode* parent) {
    const XmlNode* n = parent ? parent->first_node() : nullptr;
    while (n && n->type() != rapidxml::node_element) n = n->next_sibling();
    return n;
}

const XmlNode* NextElement(const XmlNode* node) {
    const XmlNode* n = node->next_sibling();
    while (n && n->type() != rapidxml::node_element) n = n->next_sibling();
    return n;
}

// Exact and case-sensitive, unlike the column look-up; len must be the length of the literal
// passed with it.
bool NameIs(const XmlAttr* a, const char* name, size_t len) {
    return a->name_size() == len && std::char_traits<char>::compare(a->name(), name, len) == 0;
}

// Changes only a to z, whatever the locale; bytes above 0x7F pass unchanged.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// The first n bytes of a and b equal, letters without case.
bool SameLetters(const char* a, const char* b, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (UpperAscii(a[k]) != UpperAscii(b[k])) return false;
    return true;
}

}  // namespace

CResultSet::CResultSet() : m_uRowCount(0), m_uCurrentRow(0) {}

// The copy starts with an empty name table and m_uNextColumn at 0: both are look-up aids that can
// be rebuilt from the columns.
CResultSet::CResultSet(const CResultSet& other)
    : m_szText(other.m_szText),
      m_bDistinctNames(other.m_bDistinctNames),
      m_vecColumns(other.m_vecColumns),
      m_vecCells(other.m_vecCells),
      m_uRowCount(other.m_uRowCount),
      m_uCurrentRow(other.m_uCurrentRow),
      m_curField(other.m_curField) {
    // Needs m_vecColumns already copied, as pColumn still points into the other set's vector until
    // here.
    RebindField(other);
}

// The two counters have no default initialiser, so they are set here before the assignment does
// the real work.
CResultSet::CResultSet(CResultSet&& other) noexcept
    : m_uRowCount(other.m_uRowCount), m_uCurrentRow(other.m_uCurrentRow) {
    *this = std::move(other);
}

CResultSet& CResultSet::operator=(const CResultSet& other) {
    if (this == &other) return *this;
    // Remembered indexes belong to the old columns; kept, they would answer for the new ones.
    ForgetNames();
    m_szText = other.m_szText;
    m_bDistinctNames = other.m_bDistinctNames;
    m_vecColumns = other.m_vecColumns;
    m_vecCells = other.m_vecCells;
    m_uRowCount = other.m_uRowCount;
    m_uCurrentRow = other.m_uCurrentRow;
    m_curField = other.m_curField;
    RebindField(other);
    return *this;
}

CResultSet& CResultSet::operator=(CResultSet&& other) noexcept {
    if (this == &other) return *this;
    ForgetNames();
    // The field's column is kept as an index, taken before the vectors move: afterwards
    // other.m_vecColumns.data() no longer gives the base to subtract from.
    ptrdiff_t iField = other.m_curField.pColumn ? other.m_curField.pColumn - other.m_vecColumns.data() : -1;
    m_szText = std::move(other.m_szText);
    m_bDistinctNames = other.m_bDistinctNames;
    m_vecColumns = std::move(other.m_vecColumns);
    m_vecCells = std::move(other.m_vecCells);
    m_uRowCount = other.m_uRowCount;
    m_uCurrentRow = other.m_uCurrentRow;
    m_curField.szValue = std::move(other.m_curField.szValue);
    m_curField.pColumn = iField >= 0 ? &m_vecColumns[(size_t)iField] : nullptr;
    // Leaves the source an empty set with its cursor at 0, rather than counts that no longer match
    // its cells.
    other.Clear();
    return *this;
}

// The current field of a copy refers to the copy's own column.
void CResultSet::RebindField(const CResultSet& from) {
    if (from.m_curField.pColumn)
        m_curField.pColumn = &m_vecColumns[(size_t)(from.m_curField.pColumn - from.m_vecColumns.data())];
}

// A null pName marks a slot as unused; the strings keep their memory for the next name. Const
// because the table is mutable.
void CResultSet::ForgetNames() const {
    for (NameHit& h : m_aNameHits) h.pName = nullptr;
}

void CResultSet::Clear() {
    ForgetNames();
    m_szText.clear();
    m_bDistinctNames = false;
    m_uNextColumn = 0;
    m_vecColumns.clear();
    m_vecCells.clear();
    m_uRowCount = 0;
    m_uCurrentRow = 0;
    m_curField = ResultField();
}

// The parser writes into its text, so the caller's is copied first; the temporary selects the
// overload below.
void CResultSet::Load(const std::string& szDataset) { Load(std::string(szDataset)); }

void CResultSet::Load(std::string&& szDataset) {
    Clear();
    m_szText = std::move(szDataset);
    try {
        Parse();
    } catch (...) {
        // A parse that fails midway may already have added columns, and the text is partly
        // rewritten; all of it is dropped before the error goes on to the caller.
        Clear();
        throw;
    }
    // Set even when there are no rows: HasCurrentRow is then false because 1 exceeds 0. After a
    // failed load the cursor stays at 0.
    m_uCurrentRow = 1;
}

void CResultSet::Parse() {
    DocumentLease doc;
    // Cell offsets are counted from this address, so m_szText must not be changed between here and
    // the end of the cell loop.
    char* base = &m_szText[0];
    xmldepth::ParseXml(*doc.get(), base);

    const XmlNode* root = FirstElement(doc.get());
    if (!root) return;

    // Each child element becomes a column whatever its tag, even with no attributes, since a
    // column's position decides which cells it gets. A repeated attribute overwrites the earlier
    // value.
    for (const XmlNode* col = FirstElement(root->first_node("METADATA")); col; col = NextElement(col)) {
        ResultColumn column;
        for (const XmlAttr* a = col->first_attribute(); a; a = a->next_attribute()) {
            if (NameIs(a, "attrname", 8))
                column.szName.assign(a->value(), a->value_size());
            else if (NameIs(a, "fieldtype", 9))
                column.iFieldType = text::AtoiRule(a->value());
            else if (NameIs(a, "WIDTH", 5))
                column.iWidth = text::AtoiRule(a->value());
        }
        m_vecColumns.push_back(std::move(column));
    }

    const XmlNode* rowData = root->first_node("ROWDATA");
    const size_t uColumns = m_vecColumns.size();
    uint32_t uRows = 0;
    // Rows are counted first so that the cells are allocated once. Without columns the rows still
    // count, but hold no cells.
    for (const XmlNode* row = FirstElement(rowData); row; row = NextElement(row)) ++uRows;
    m_vecCells.resize((size_t)uRows * uColumns);

    // Cells are filled by position: the i-th attribute of a row is the i-th column.
    Cell* cell = m_vecCells.data();
    for (const XmlNode* row = FirstElement(rowData); row; row = NextElement(row), cell += uColumns) {
        size_t i = 0;
        for (const XmlAttr* a = row->first_attribute(); a && i < uColumns; a = a->next_attribute(), ++i) {
            // The cell keeps offset 0 and length 0, which reads as empty; i still advances, so
            // later values stay in their columns.
            if (a->value_size() == 0) continue;
            cell[i].uOffset = (uint32_t)(a->value() - base);
            cell[i].uLength = (uint32_t)a->value_size();
        }
    }
    m_uRowCount = uRows;

    // A column whose name finds an earlier column shares that column's name; a name
    // with a NUL in it ("&#0;") cannot be compared as a terminated text.
    m_bDistinctNames = true;
    for (size_t j = 0; j < uColumns && m_bDistinctNames; ++j) {
        const std::string& name = m_vecColumns[j].szName;
        if (std::memchr(name.data(), '\0', name.size())) m_bDistinctNames = false;
        for (size_t i = 0; i < j && m_bDistinctNames; ++i) {
            const std::string& earlier = m_vecColumns[i].szName;
            if (earlier.size() == name.size() && SameLetters(earlier.data(), name.data(), name.size()))
                m_bDistinctNames = false;
        }
    }
}

uint32_t CResultSet::GetRowCount() const { return m_uRowCount; }

bool CResultSet::HasCurrentRow() const { return m_uCurrentRow >= 1 && m_uCurrentRow <= m_uRowCount; }

void CResultSet::Next() {
    // Stops one past the last row: with 2 rows the cursor goes 1, 2, 3 and stays at 3.
    if (m_uCurrentRow <= m_uRowCount) ++m_uCurrentRow;
}

int32_t CResultSet::FindColumn(const std::string& szName) const { return FindColumn(szName.data(), szName.size()); }

int32_t CResultSet::FindColumn(const char* szName) const {
    if (!szName) return -1;
    return FindColumn(szName, std::strlen(szName));
}

int32_t CResultSet::FindColumn(const char* szName, size_t uLength) const {
    // The literals of one caller lie close together: a multiplicative hash spreads them.
    const uint64_t uKey = ((uint64_t)(uintptr_t)szName << 8) ^ uLength;
    // The shift by 58 leaves the top 6 bits of the product, a slot from 0 to 63. Two names may
    // share a slot; the later one then replaces the earlier.
    NameHit& hit = m_aNameHits[(size_t)((uKey * 0x9E3779B97F4A7C15ull) >> 58) & (kNameHits - 1)];
    if (hit.pName == szName && hit.szBytes.size() == uLength &&
        std::char_traits<char>::compare(hit.szBytes.data(), szName, uLength) == 0)
        return hit.iIndex;
    const int32_t iIndex = FindColumnUncached(szName, uLength);
    // The slot is invalid while its bytes change, and pName is set only after assign succeeded;
    // otherwise a failed assign could leave an address paired with another name's index. An index
    // of -1 is remembered too.
    hit.pName = nullptr;
    try {
        hit.szBytes.assign(szName, uLength);
        hit.pName = szName;
        hit.iIndex = iIndex;
    } catch (...) {
        // memory exhausted: the name is searched again next time
    }
    return iIndex;
}

int32_t CResultSet::FindColumnUncached(const char* szName, size_t uLength) const {
    const size_t uColumns = m_vecColumns.size();
    // Reads mostly follow the statement's column order, row after row: when no two
    // names are equal, the search starts after the column found last and wraps around,
    // so such a read takes one compare and any other read still finds its column.
    size_t i = m_bDistinctNames && m_uNextColumn < uColumns ? m_uNextColumn : 0;
    for (size_t k = 0; k < uColumns; ++k, ++i) {
        if (i == uColumns) i = 0;
        const std::string& col = m_vecColumns[i].szName;
        if (col.size() == uLength && SameLetters(col.data(), szName, uLength)) {
            m_uNextColumn = i + 1;
            return (int32_t)i;
        }
    }
    return -1;
}

const CResultSet::Cell* CResultSet::CellAt(int32_t iIndex) const {
    if (!HasCurrentRow() || iIndex < 0 || (size_t)iIndex >= m_vecColumns.size()) return nullptr;
    // Row-major: on row 2 of a set with 3 columns, index 1 is cell (2 - 1) * 3 + 1 = 4.
    return &m_vecCells[(size_t)(m_uCurrentRow - 1) * m_vecColumns.size() + (size_t)iIndex];
}

const char* CResultSet::CellText(int32_t iIndex) const {
    const Cell* c = CellAt(iIndex);
    if (!c) return nullptr;
    // A value is followed by the terminator the parser wrote; an empty cell has none.
    return c->uLength ? m_szText.data() + c->uOffset : "";
}

// One m_curField serves all reads, so a pointer returned earlier shows the new cell after the next
// successful call. A null answer leaves it as it was.
const ResultField* CResultSet::GetFieldByIndex(int32_t iIndex) {
    const Cell* c = CellAt(iIndex);
    if (!c) return nullptr;
    m_curField.pColumn = &m_vecColumns[(size_t)iIndex];
    m_curField.szValue.assign(m_szText.data() + c->uOffset, c->uLength);
    return &m_curField;
}

const ResultField* CResultSet::GetField(const std::string& szName) {
    if (!HasCurrentRow()) return nullptr;
    // An unknown name arrives as -1, which CellAt turns into null.
    return GetFieldByIndex(FindColumn(szName));
}

std::string CResultSet::GetString(const std::string& szName) { return StringAt(FindColumn(szName)); }
std::string CResultSet::GetString(const char* szName) { return StringAt(FindColumn(szName)); }

int32_t CResultSet::GetInteger(const std::string& szName) { return IntegerAt(FindColumn(szName)); }
int32_t CResultSet::GetInteger(const char* szName) { return IntegerAt(FindColumn(szName)); }

double CResultSet::GetDouble(const std::string& szName) { return DoubleAt(FindColumn(szName)); }
double CResultSet::GetDouble(const char* szName) { return DoubleAt(FindColumn(szName)); }

// Copies by length, not up to a terminator, so a NUL inside the value is kept.
std::string CResultSet::StringAt(int32_t iIndex) const {
    const Cell* c = CellAt(iIndex);
    return c ? std::string(m_szText.data() + c->uOffset, c->uLength) : std::string();
}

// Reads the number where it stands in m_szText, relying on CellText's terminator to end it.
int32_t CResultSet::IntegerAt(int32_t iIndex) const {
    const char* p = CellText(iIndex);
    return p ? text::AtoiRule(p) : 0;
}

double CResultSet::DoubleAt(int32_t iIndex) const {
    const char* p = CellText(iIndex);
    return p ? text::AtofRule(p) : 0.0;
}
