// The database access library (sqlbridge.dll): loaded once per process by name from the
// library search path, after the Oracle client's library has been copied to the name
// the database library looks for, and its thirteen functions resolved. Loading runs
// inside the first CQrySQL::GetInstance; the functions are read-only afterwards and
// may be called from any thread.
#ifndef MOREL_DATA_SQLBRIDGE_H
#define MOREL_DATA_SQLBRIDGE_H

#include <cstdint>
#include <string>

#include "platform/Platform.h"

#if defined(_WIN32)
#define SQLBRIDGE_CALL __cdecl
#else
#define SQLBRIDGE_CALL
#endif

extern "C" {
typedef int(SQLBRIDGE_CALL* PFN_connectDb)(const char* dbname, const char* user, const char* password, char* errbuf,
                                           int errsize);
typedef int(SQLBRIDGE_CALL* PFN_fetchSql)(int handle, const char* sql, char** result);
typedef int(SQLBRIDGE_CALL* PFN_disConnectDb)(int handle);
typedef void(SQLBRIDGE_CALL* PFN_deleteP)(char* p);
typedef int(SQLBRIDGE_CALL* PFN_reLinkDb)(int handle, char* errbuf, int errsize);
}

// The functions the library calls; the other eight must exist but are not called.
struct SqlBridgeApi {
    PFN_connectDb connectDb = nullptr;
    PFN_fetchSql fetchSql = nullptr;
    PFN_disConnectDb disConnectDb = nullptr;
    PFN_deleteP deleteP = nullptr;
    PFN_reLinkDb reLinkDb = nullptr;
};

// Resolves the thirteen functions of a loaded module in their order: 0, or -1 at the
// first one missing, whose name is then stored through pszMissing (when not null).
int32_t ResolveSqlBridge(platform::ModuleHandle hModule, SqlBridgeApi& api, const char** pszMissing);

// 0 when the database library and all its functions are available; once it has
// succeeded, at once. A failure is logged.
int32_t InitImpProcs();
// The loaded library's functions; null until InitImpProcs has succeeded.
const SqlBridgeApi* LoadedSqlBridge();
// Why the library is not usable, for a reply and the log (GBK): the library's name and
// the cause InitImpProcs found (a file of another machine, no file, a missing function).
std::string SqlBridgeUnavailableText();
// The Oracle home directory, or "" (with its debug line when the value is absent, and a
// warning when it is not an absolute path, which is not used: *pRefused is then true).
std::string GetOracleHome(bool* pRefused = nullptr);

#endif
