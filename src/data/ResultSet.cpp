// CResultSet: one in-place parse of the dataset text; cells are slices of that text.
#include "data/ResultSet.h"

#include <memory>
#include <utility>

#include <rapidxml/rapidxml.hpp>

#include "control/Text.h"

namespace {

typedef rapidxml::xml_node<> XmlNode;
typedef rapidxml::xml_attribute<> XmlAttr;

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

bool NameIs(const XmlAttr* a, const char* name, size_t len) {
    return a->name_size() == len && std::char_traits<char>::compare(a->name(), name, len) == 0;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

}  // namespace

CResultSet::CResultSet() : m_uRowCount(0), m_uCurrentRow(0) {}

CResultSet::CResultSet(const CResultSet& other)
    : m_szText(other.m_szText),
      m_vecColumns(other.m_vecColumns),
      m_vecCells(other.m_vecCells),
      m_uRowCount(other.m_uRowCount),
      m_uCurrentRow(other.m_uCurrentRow),
      m_curField(other.m_curField) {
    RebindField(other);
}

CResultSet::CResultSet(CResultSet&& other) noexcept
    : m_uRowCount(other.m_uRowCount), m_uCurrentRow(other.m_uCurrentRow) {
    *this = std::move(other);
}

CResultSet& CResultSet::operator=(const CResultSet& other) {
    if (this == &other) return *this;
    m_szText = other.m_szText;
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
    ptrdiff_t iField = other.m_curField.pColumn ? other.m_curField.pColumn - other.m_vecColumns.data() : -1;
    m_szText = std::move(other.m_szText);
    m_vecColumns = std::move(other.m_vecColumns);
    m_vecCells = std::move(other.m_vecCells);
    m_uRowCount = other.m_uRowCount;
    m_uCurrentRow = other.m_uCurrentRow;
    m_curField.szValue = std::move(other.m_curField.szValue);
    m_curField.pColumn = iField >= 0 ? &m_vecColumns[(size_t)iField] : nullptr;
    other.Clear();
    return *this;
}

// The current field of a copy refers to the copy's own column.
void CResultSet::RebindField(const CResultSet& from) {
    if (from.m_curField.pColumn)
        m_curField.pColumn = &m_vecColumns[(size_t)(from.m_curField.pColumn - from.m_vecColumns.data())];
}

void CResultSet::Clear() {
    m_szText.clear();
    m_vecColumns.clear();
    m_vecCells.clear();
    m_uRowCount = 0;
    m_uCurrentRow = 0;
    m_curField = ResultField();
}

void CResultSet::Load(const std::string& szDataset) { Load(std::string(szDataset)); }

void CResultSet::Load(std::string&& szDataset) {
    Clear();
    m_szText = std::move(szDataset);
    try {
        Parse();
    } catch (...) {
        Clear();
        throw;
    }
    m_uCurrentRow = 1;
}

void CResultSet::Parse() {
    // The document's pool is large; keep it off the caller's stack.
    std::unique_ptr<rapidxml::xml_document<>> doc(new rapidxml::xml_document<>);
    char* base = &m_szText[0];
    doc->parse<0>(base);

    const XmlNode* root = FirstElement(doc.get());
    if (!root) return;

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
    for (const XmlNode* row = FirstElement(rowData); row; row = NextElement(row)) ++uRows;
    m_vecCells.resize((size_t)uRows * uColumns);

    // Cells are filled by position: the i-th attribute of a row is the i-th column.
    Cell* cell = m_vecCells.data();
    for (const XmlNode* row = FirstElement(rowData); row; row = NextElement(row), cell += uColumns) {
        size_t i = 0;
        for (const XmlAttr* a = row->first_attribute(); a && i < uColumns; a = a->next_attribute(), ++i) {
            if (a->value_size() == 0) continue;
            cell[i].uOffset = (uint32_t)(a->value() - base);
            cell[i].uLength = (uint32_t)a->value_size();
        }
    }
    m_uRowCount = uRows;
}

uint32_t CResultSet::GetRowCount() const { return m_uRowCount; }

bool CResultSet::HasCurrentRow() const { return m_uCurrentRow >= 1 && m_uCurrentRow <= m_uRowCount; }

void CResultSet::Next() {
    if (m_uCurrentRow <= m_uRowCount) ++m_uCurrentRow;
}

int32_t CResultSet::FindColumn(const std::string& szName) const {
    for (size_t i = 0; i < m_vecColumns.size(); ++i) {
        const std::string& col = m_vecColumns[i].szName;
        if (col.size() != szName.size()) continue;
        size_t k = 0;
        while (k < col.size() && UpperAscii(col[k]) == UpperAscii(szName[k])) ++k;
        if (k == col.size()) return (int32_t)i;
    }
    return -1;
}

const ResultField* CResultSet::GetFieldByIndex(int32_t iIndex) {
    if (!HasCurrentRow() || iIndex < 0 || (size_t)iIndex >= m_vecColumns.size()) return nullptr;
    const Cell& c = m_vecCells[(size_t)(m_uCurrentRow - 1) * m_vecColumns.size() + (size_t)iIndex];
    m_curField.pColumn = &m_vecColumns[(size_t)iIndex];
    m_curField.szValue.assign(m_szText.data() + c.uOffset, c.uLength);
    return &m_curField;
}

const ResultField* CResultSet::GetField(const std::string& szName) {
    if (!HasCurrentRow()) return nullptr;
    return GetFieldByIndex(FindColumn(szName));
}

std::string CResultSet::GetString(const std::string& szName) {
    const ResultField* f = GetField(szName);
    return f ? f->szValue : std::string();
}

int32_t CResultSet::GetInteger(const std::string& szName) { return text::AtoiRule(GetString(szName).c_str()); }

double CResultSet::GetDouble(const std::string& szName) { return text::AtofRule(GetString(szName).c_str()); }
