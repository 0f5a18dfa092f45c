// A database library that refuses every connection with the error text the environment
// variable REFUSAL names (the text a server's refusal reaches the plug-in as), for the
// test of check's cause and fix of each refusal. It exports the thirteen functions the
// plug-in resolves; none but connectDb is ever reached.
#include <cstdlib>
#include <cstring>

#define REFUSING_EXPORT extern "C" __attribute__((visibility("default")))

REFUSING_EXPORT int connectDb(const char*, const char*, const char*, char* errbuf, int errsize) {
    const char* text = getenv("REFUSAL");
    if (errbuf && errsize > 0) {
        strncpy(errbuf, text ? text : "ORA-01017: invalid username/password; logon denied", (size_t)errsize - 1);
        errbuf[errsize - 1] = '\0';
    }
    return -1;
}

#define REFUSING_STUB(name, ...) \
    REFUSING_EXPORT int name(__VA_ARGS__) { return -1; }
REFUSING_STUB(fetchSql, int, const char*, char**)
REFUSING_STUB(executeSql, int, const char*, char**)
REFUSING_STUB(disConnectDb, int)
REFUSING_STUB(fetchSqlEx, int, const char*, char**, int)
REFUSING_STUB(batchExecuteSql, int, const char*, char**)
REFUSING_STUB(executeSqlEx, int, const char*, char**, int*)
REFUSING_STUB(commit, int)
REFUSING_STUB(rollback, int)
REFUSING_STUB(reLinkDb, int, char*, int)
REFUSING_STUB(fetchSqlIF2, int, const char*, char**)
REFUSING_STUB(fetchSqlExIF2, int, const char*, char**, int)
REFUSING_EXPORT void deleteP(char*) {}
