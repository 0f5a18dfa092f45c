// The database library's functions as check calls them, and the dataset reader.
#include "SqlClient.h"

#include <algorithm>
#include <cstring>

#include <rapidxml/rapidxml.hpp>

#include "HostOs.h"
#include "text/XmlDepth.h"

namespace morelhost {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// Column names are compared as the library compares them: ASCII letters without case.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

const rapidxml::xml_node<>* Element(const rapidxml::xml_node<>* n) {
    while (n && n->type() != rapidxml::node_element) n = n->next_sibling();
    return n;
}

}  // namespace

bool Dataset::Read(std::string text) {
    m_columns.clear();
    m_rows.clear();
    text.push_back('\0');
    rapidxml::xml_document<> doc;
    try {
        xmldepth::ParseXml(doc, &text[0]);
    } catch (const std::exception&) {
        return false;
    }
    const rapidxml::xml_node<>* root = Element(doc.first_node());
    if (!root) return false;
    const rapidxml::xml_node<>* meta = root->first_node("METADATA");
    for (auto* c = Element(meta ? meta->first_node() : nullptr); c; c = Element(c->next_sibling())) {
        auto* a = c->first_attribute("attrname");
        m_columns.push_back(a ? std::string(a->value(), a->value_size()) : std::string());
    }
    // The i-th attribute of a row is the i-th column.
    const rapidxml::xml_node<>* data = root->first_node("ROWDATA");
    for (auto* r = Element(data ? data->first_node() : nullptr); r; r = Element(r->next_sibling())) {
        std::vector<std::string> row(m_columns.size());
        size_t i = 0;
        for (auto* a = r->first_attribute(); a && i < row.size(); a = a->next_attribute(), ++i)
            row[i].assign(a->value(), a->value_size());
        m_rows.push_back(std::move(row));
    }
    return true;
}

int Dataset::Column(const std::string& name) const {
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (SameName(m_columns[i], name)) return (int)i;
    return -1;
}

std::string Dataset::At(size_t row, const std::string& column) const {
    const int c = Column(column);
    return row < m_rows.size() && c >= 0 ? m_rows[row][(size_t)c] : std::string();
}

std::string Dataset::First() const { return m_rows.empty() || m_columns.empty() ? std::string() : m_rows[0][0]; }

bool SqlClient::Load(void* library) {
    m_connect = (ConnectFn)os::FindSymbol(library, "connectDb");
    m_fetch = (FetchFn)os::FindSymbol(library, "fetchSql");
    m_disconnect = (DisconnectFn)os::FindSymbol(library, "disConnectDb");
    m_delete = (DeleteFn)os::FindSymbol(library, "deleteP");
    return m_connect && m_fetch && m_disconnect && m_delete;
}

int SqlClient::Connect(const std::string& db, const std::string& user, const std::string& password,
                       std::string* error) {
    char buf[1024];
    memset(buf, 0, sizeof buf);
    int h = m_connect(db.c_str(), user.c_str(), password.c_str(), buf, (int)sizeof buf);
    if (h < 0) *error = buf;
    return h;
}

void SqlClient::Disconnect(int handle) {
    if (handle >= 0) m_disconnect(handle);
}

bool SqlClient::Query(int handle, const std::string& sql, Dataset& rows, std::string* error) {
    char* p = nullptr;
    const int rc = m_fetch(handle, sql.c_str(), &p);
    std::string text = p ? std::string(p) : std::string();
    if (p) m_delete(p);
    if (rc != 0) {
        *error = text.empty() ? "error " + std::to_string(rc) : text;
        return false;
    }
    if (rows.Read(text)) return true;
    *error = "not a dataset: " + text.substr(0, 80);
    return false;
}

}  // namespace morelhost
