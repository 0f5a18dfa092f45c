// What the library asks of the server it is deployed on, as pure rules: the libraries
// it loads by name and the functions each must export, the statements the connection
// runs at its start and how their answers are read, the Oracle client's version probe
// and library copy. Nothing here logs, loads a library or connects: the library's rooms
// and morel-host check both call these, so the two read a deployment alike.
// Every function may be called from any thread.
// Folder rule: deploy/ includes platform/ and text/ only.
#ifndef MOREL_DEPLOY_DEPLOYMENT_H
#define MOREL_DEPLOY_DEPLOYMENT_H

#include <cstddef>
#include <cstdint>
#include <string>

// ---- the database library ------------------------------------------------------------

#define SQLBRIDGE_MODULE_NAME "sqlbridge.dll"

// The thirteen functions of the database library in the order they are resolved; a
// library that lacks any of them is not used.
const size_t SQLBRIDGE_FUNCTION_COUNT = 13;
extern const char* const kSqlBridgeFunctions[SQLBRIDGE_FUNCTION_COUNT];

// ---- the statements of the connection's first stage ----------------------------------

// The server's version: its first 8 characters, from the first column of the first row.
extern const char kServerVersionSql[];
// The privileged account: vc_user_name and vc_password (encrypted) of the first row.
extern const char kPrivilegedAccountSql[];
std::string ServerVersionOf(const std::string& szFirstColumn);

// ---- the Oracle client ---------------------------------------------------------------

// The version probe's command lines (Windows, then the one Linux runs under sh -c).
extern const char kClientProbeWinCommand[];
extern const char kClientProbePosixCommand[];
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
