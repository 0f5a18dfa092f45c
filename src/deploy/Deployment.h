// What the library asks of the server it is deployed on, as pure rules: the libraries
// it loads by name and the functions each must export, the back-end mode, the
// statements the connection runs at its start and how their answers are read, the
// dictionary probes of the optional columns, the Oracle client's version probe and
// library copy. Nothing here logs, loads a library or connects: the library's rooms and
// morel-host check both call these, so the two read a deployment alike.
// Every function may be called from any thread.
#ifndef MOREL_DEPLOY_DEPLOYMENT_H
#define MOREL_DEPLOY_DEPLOYMENT_H

#include <cstddef>
#include <cstdint>
#include <string>

// ---- the database library ------------------------------------------------------------

#define SQLBRIDGE_MODULE_NAME "sqlbridge.dll"

// The thirteen functions of the database library in the order they are resolved (the
// index of each in kSqlBridgeFunctions); a library that lacks any of them is not used.
enum SqlBridgeFunction {
    SQLBRIDGE_CONNECTDB, SQLBRIDGE_FETCHSQL, SQLBRIDGE_EXECUTESQL, SQLBRIDGE_DISCONNECTDB, SQLBRIDGE_DELETEP,
    SQLBRIDGE_FETCHSQLEX, SQLBRIDGE_BATCHEXECUTESQL, SQLBRIDGE_EXECUTESQLEX, SQLBRIDGE_COMMIT, SQLBRIDGE_ROLLBACK,
    SQLBRIDGE_RELINKDB, SQLBRIDGE_FETCHSQLIF2, SQLBRIDGE_FETCHSQLEXIF2,
    SQLBRIDGE_FUNCTION_COUNT
};
extern const char* const kSqlBridgeFunctions[SQLBRIDGE_FUNCTION_COUNT];

// ---- the Tuxedo workstation library and the back-end mode ----------------------------

#define TUXEDO_MODULE_NAME "wtuxws32.dll"

// The twelve functions of the Tuxedo library in the order they are resolved; all are
// required but tpacall (older libraries lack it, and it is not called).
enum TuxedoFunction {
    TUXEDO_TPINIT, TUXEDO_TPTERM, TUXEDO_TPCHKAUTH, TUXEDO_TPFREE, TUXEDO_TPALLOC, TUXEDO_TPCALL, TUXEDO_TPACALL,
    TUXEDO_TPGETRPLY, TUXEDO_GETTPERRNO, TUXEDO_TPSTRERROR, TUXEDO_GETTPURCODE, TUXEDO_TUXPUTENV,
    TUXEDO_FUNCTION_COUNT
};
extern const char* const kTuxedoFunctions[TUXEDO_FUNCTION_COUNT];
bool TuxedoFunctionRequired(int iFunction);

#define SERVER_TYPE_ELMA 1
#define SERVER_TYPE_TUXEDO 2

// The file whose presence makes the back end ELMA: bin/ and the Tuxedo library's file
// name beside the working folder (the folder is cut before its last separator).
std::string ServerTypeProbePath(const std::string& szWorkDir);
// SERVER_TYPE_ELMA when that file exists, else SERVER_TYPE_TUXEDO.
int32_t ServerTypeOf(const std::string& szWorkDir);
// "ELMA" or "TUXEDO".
const char* ServerTypeWord(int32_t iServerType);

// ---- the statements of the connection's first stage ----------------------------------

// The server's version: its first 8 characters, from the first column of the first row.
extern const char kServerVersionSql[];
// The privileged account: vc_user_name and vc_password (encrypted) of the first row.
extern const char kPrivilegedAccountSql[];
std::string ServerVersionOf(const std::string& szFirstColumn);

// ---- the dictionary probes -------------------------------------------------------------

// The optional columns whose presence changes what a call reads.
struct OptionalColumn {
    const char* szTable;
    const char* szColumn;
};
const size_t OPTIONAL_COLUMN_COUNT = 2;
extern const OptionalColumn kOptionalColumns[OPTIONAL_COLUMN_COUNT];  // tetfbasicinfo.c_type,
                                                                      // tetfstocklistinfo.en_purchase_balance
// The probe of one column: one row, its column isexist counting the column's entries
// in the dictionary. Both names are fixed inside the system, never from a request.
std::string ColumnProbeSql(const std::string& szTable, const std::string& szColumn);
// The column is there when isexist's text is not 0 by the atoi rule.
bool ColumnPresent(const std::string& szIsExist);

// ---- the Oracle client ---------------------------------------------------------------

// The machine's ORACLE_HOME (platform::ReadSystemEnvironment). keyOpened is false when
// the system environment (Windows) could not be read; found is false when the value is
// absent. The library takes only an absolute home (OracleHomeAbsolute): a relative one
// would name a folder below whatever the working folder is.
std::string ReadOracleHome(bool& keyOpened, bool& found);
bool OracleHomeAbsolute(const std::string& szOracleHome);
// The file of a tool of the Oracle client under its home: HOME\BIN\NAME.exe on Windows,
// HOME/bin/NAME on Linux. "" for a home that is not absolute (the empty one included).
std::string OracleToolPath(const std::string& szOracleHome, const char* szTool);

// The version probe: the client's sqlplus below the Oracle home, by its full path
// (OracleToolPath). A program of that name anywhere else, the working folder included,
// is never run.
std::string ClientProbeProgram(const std::string& szOracleHome);
// Runs that program hidden with "-v": true with its text in szOut (256 bytes, as
// PlaceProbePiece leaves it), false when it could not be started (absent included).
bool RunClientProbe(const std::string& szProgram, char* szOut /* 256 bytes, zero at the start */);
// The probe's reading area: every piece read is placed at the start of the 1,024-byte
// area (bytes of a longer earlier piece stay behind it), and the area's text up to its
// first zero, cut to 255 characters, becomes the output (256 bytes).
void PlaceProbePiece(char* szArea /* 1025 bytes, zero at the start */, const char* pPiece, size_t uLen,
                     char* szOut /* 256 bytes */);
// The client version inside a probe text: the 9 characters from the first blank at
// position 10 or later, trimmed of blanks. false (and "") when there is no such blank.
bool ClientVersionOf(const char* szProbeText, std::string& szVersion);
// The server's version (trimmed of blanks) and the client's compared byte for byte.
bool VersionsAgree(const std::string& szServerVersion, const std::string& szClientVersion);
// Blanks (the space character only) removed at both ends.
std::string TrimBlanks(const std::string& s);

// The database library looks for BIN/orasql10.dll below the Oracle home. When that
// file is absent: the installed client library that is copied to it (the lowest of
// orasql9 to orasql13), else "". An empty home makes the paths start at the root.
std::string OracleClientBin(const std::string& szOracleHome);  // ends with a separator
std::string OracleClientTarget(const std::string& szOracleHome);
std::string OracleClientCopySource(const std::string& szOracleHome);

#endif
