// check's client of the database library beside the plug-in: its published functions
// called directly (so that a refused account is reported, not fatal, and nothing is
// logged), and the dataset texts it answers read into rows.
#ifndef MOREL_HOST_SQLCLIENT_H
#define MOREL_HOST_SQLCLIENT_H

#include <string>
#include <vector>

namespace morelhost {

// A dataset text: its columns (names compared without case) and its rows of texts.
class Dataset {
public:
    // false, and nothing read, for a text that is not a dataset.
    bool Read(std::string text);
    size_t Rows() const { return m_rows.size(); }
    bool HasColumn(const std::string& name) const { return Column(name) >= 0; }
    // The value of a row's column; "" for no such row or column.
    std::string At(size_t row, const std::string& column) const;
    // The first row's first column, or "" when there is none.
    std::string First() const;

private:
    int Column(const std::string& name) const;
    std::vector<std::string> m_columns;
    std::vector<std::vector<std::string>> m_rows;
};

class SqlClient {
public:
    // Resolves the functions the library calls; false when one is missing.
    bool Load(void* library);
    // A handle >= 0, or -1 with the library's error text (GBK).
    int Connect(const std::string& db, const std::string& user, const std::string& password, std::string* error);
    void Disconnect(int handle);
    // true with the rows read, false with the library's error text (or "not a dataset").
    bool Query(int handle, const std::string& sql, Dataset& rows, std::string* error);

private:
    typedef int (*ConnectFn)(const char*, const char*, const char*, char*, int);
    typedef int (*FetchFn)(int, const char*, char**);
    typedef int (*DisconnectFn)(int);
    typedef void (*DeleteFn)(char*);
    ConnectFn m_connect = nullptr;
    FetchFn m_fetch = nullptr;
    DisconnectFn m_disconnect = nullptr;
    DeleteFn m_delete = nullptr;
};

}  // namespace morelhost

#endif
