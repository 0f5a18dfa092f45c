// A database library in front of the real sqlbridge that fails chosen statements on cue.
// Every export goes to the real library (the file named by FEE_FAULT_REAL_SQLBRIDGE at
// build time), on its SQLite or PostgreSQL database, except a fetchSql whose statement
// the environment variable FEE_FAULT names:
//   FEE_FAULT=batched   a fee statement of several records (more than one sf_fee_total call)
//   FEE_FAULT=code:X    a statement with a sf_fee_total call of the security 'X'
// which runs nothing and answers -20001 with "ORA-20001: fee rule fault", and
//   FEE_FAULT=probe:C   the dictionary probe of the column C (user_tab_cols)
// which runs nothing and answers -3113 with "ORA-03113: end-of-file on communication
// channel", as a session lost in a failover does; the re-link goes to the real library
// and the statement tried again fails the same way, while every other statement runs.
// A faulted statement is still written to the statement trace (SQLBRIDGE_TRACE), as it
// was asked.
// Two more rules answer a statement of several records with a dataset of the wrong
// shape, by running another statement in its place (that one is traced):
//   FEE_FAULT=shape:rows     its answer twice, two rows (the statement, union all, again)
//   FEE_FAULT=shape:columns  its answer less the last record's column
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#define FAULT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char kFaultText[] = "ORA-20001: fee rule fault";
const char kLostText[] = "ORA-03113: end-of-file on communication channel";

void* Real(const char* name) {
    static void* lib = [] {
        void* h = dlopen(FEE_FAULT_REAL_SQLBRIDGE, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "fee_fault_sqlbridge: %s\n", dlerror());
            std::abort();
        }
        return h;
    }();
    void* f = dlsym(lib, name);
    if (!f) {
        std::fprintf(stderr, "fee_fault_sqlbridge: %s missing\n", name);
        std::abort();
    }
    return f;
}

template <typename F>
F Fn(const char* name) {
    return reinterpret_cast<F>(Real(name));
}

bool Batched(const std::string& s) {
    const std::size_t first = s.find("sf_fee_total(");
    return first != std::string::npos && s.find("sf_fee_total(", first + 1) != std::string::npos;
}

// The statement run in place of a batched one under a shape rule; "" for none.
std::string Reshaped(const char* sql) {
    const char* rule = std::getenv("FEE_FAULT");
    if (!rule || !sql || !Batched(sql)) return "";
    const std::string s = sql, r = rule;
    if (r == "shape:rows") return s + " union all " + s;
    if (r == "shape:columns") {
        const std::size_t last = s.rfind(", sf_fee_total(");
        return s.substr(0, last) + s.substr(s.find(" from ", last));
    }
    return "";
}

bool ProbeFaulted(const char* sql) {
    const char* rule = std::getenv("FEE_FAULT");
    if (!rule || !sql) return false;
    const std::string s = sql, r = rule;
    return r.compare(0, 6, "probe:") == 0 && s.find(" user_tab_cols ") != std::string::npos &&
           s.find("column_name = upper('" + r.substr(6) + "')") != std::string::npos;
}

bool Faulted(const char* sql) {
    const char* rule = std::getenv("FEE_FAULT");
    if (!rule || !sql) return false;
    const std::string s = sql, r = rule;
    const bool calls = s.find("sf_fee_total(") != std::string::npos;
    if (r == "batched") return Batched(s);
    if (r.compare(0, 5, "code:") == 0) return calls && s.find("'" + r.substr(5) + "'") != std::string::npos;
    return false;
}

void Trace(const char* sql) {
    const char* path = std::getenv("SQLBRIDGE_TRACE");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "ab")) {
        std::fprintf(f, "%s\n", sql);
        std::fclose(f);
    }
}

// The fault texts handed out, freed here rather than by the real library.
std::mutex g_mutex;
std::set<char*> g_texts;

// Answers a faulted statement: the code, and the text handed out.
int Fail(const char* sql, char** result, int code, const char* text) {
    Trace(sql);
    const std::size_t size = std::strlen(text) + 1;
    char* p = static_cast<char*>(std::malloc(size));
    std::memcpy(p, text, size);
    std::lock_guard<std::mutex> g(g_mutex);
    g_texts.insert(p);
    if (result) *result = p;
    return code;
}

}  // namespace

FAULT_EXPORT int connectDb(const char* dbname, const char* user, const char* password, char* errbuf, int errsize) {
    return Fn<int (*)(const char*, const char*, const char*, char*, int)>("connectDb")(dbname, user, password, errbuf,
                                                                                         errsize);
}

FAULT_EXPORT int fetchSql(int handle, const char* sql, char** result) {
    if (Faulted(sql)) return Fail(sql, result, -20001, kFaultText);
    if (ProbeFaulted(sql)) return Fail(sql, result, -3113, kLostText);
    const std::string reshaped = Reshaped(sql);
    if (!reshaped.empty()) return Fn<int (*)(int, const char*, char**)>("fetchSql")(handle, reshaped.c_str(), result);
    return Fn<int (*)(int, const char*, char**)>("fetchSql")(handle, sql, result);
}

FAULT_EXPORT void deleteP(char* p) {
    {
        std::lock_guard<std::mutex> g(g_mutex);
        if (g_texts.erase(p)) {
            std::free(p);
            return;
        }
    }
    Fn<void (*)(char*)>("deleteP")(p);
}

FAULT_EXPORT int disConnectDb(int handle) { return Fn<int (*)(int)>("disConnectDb")(handle); }
FAULT_EXPORT int reLinkDb(int handle, char* errbuf, int errsize) {
    return Fn<int (*)(int, char*, int)>("reLinkDb")(handle, errbuf, errsize);
}
FAULT_EXPORT int executeSql(int handle, const char* sql, char** result) {
    return Fn<int (*)(int, const char*, char**)>("executeSql")(handle, sql, result);
}
FAULT_EXPORT int fetchSqlEx(int handle, const char* sql, char** result, int maxRows) {
    return Fn<int (*)(int, const char*, char**, int)>("fetchSqlEx")(handle, sql, result, maxRows);
}
FAULT_EXPORT int batchExecuteSql(int handle, const char* sqls, char** result) {
    return Fn<int (*)(int, const char*, char**)>("batchExecuteSql")(handle, sqls, result);
}
FAULT_EXPORT int executeSqlEx(int handle, const char* sql, char** result, int* affected) {
    return Fn<int (*)(int, const char*, char**, int*)>("executeSqlEx")(handle, sql, result, affected);
}
FAULT_EXPORT int commit(int handle) { return Fn<int (*)(int)>("commit")(handle); }
FAULT_EXPORT int rollback(int handle) { return Fn<int (*)(int)>("rollback")(handle); }
FAULT_EXPORT int fetchSqlIF2(int handle, const char* sql, char** result) {
    return Fn<int (*)(int, const char*, char**)>("fetchSqlIF2")(handle, sql, result);
}
FAULT_EXPORT int fetchSqlExIF2(int handle, const char* sql, char** result, int maxRows) {
    return Fn<int (*)(int, const char*, char**, int)>("fetchSqlExIF2")(handle, sql, result, maxRows);
}
