// The database connection service: one process-wide connection through the database
// access library (sqlbridge.dll), opened in two stages, and the fetch operation that
// every query of the library goes through. FetchSql may be called from any thread: each
// statement runs on a session of its own for its time (data/DbSessions.h). With the
// default db/sessions of 1 that is the one connection, and fetches are serialised on it;
// with more, further sessions on the privileged account are opened as statements need
// them, each through both stages. Connect runs once, inside the controller's creation.
// Folder rule: data/ (the database, its result sets, the configuration record and the server type)
// includes platform/, text/, config/ and log/ only.
#ifndef MOREL_DATA_QRYSQL_H
#define MOREL_DATA_QRYSQL_H

#include <cstdint>
#include <string>

class CQrySQL {
public:
    // The service; the first call loads the database library (exactly once).
    static CQrySQL* GetInstance();

    // 0 when a connection exists afterwards, -1 on failure; ends the process when the
    // database refuses a connection.
    int32_t Connect();
    // 0: szResult holds the dataset text. -1: szResult holds the library's error text
    // when it gave one, otherwise it is left unchanged.
    int32_t FetchSql(const char* szSql, std::string& szResult);
    // 0 when the connection was re-established after one of the broken-connection codes
    // (the first session's; the other form names the session).
    int32_t ReLink(int32_t iErrorCode);
    int32_t ReLink(int32_t iErrorCode, int32_t iHandle);
    // One more session, opened as the first was: the limited account, the server version,
    // the privileged account read and the reconnect as that account, without the version
    // log lines (written once, by Connect). Its handle, or -1 (with an error line) when the
    // database refuses it or a stage fails; the process goes on with the sessions open.
    int32_t OpenSession();
    // 0; when the database refuses the account the process ends with status -1.
    int32_t Open(const std::string& szDbName, const std::string& szUser, const std::string& szPassword,
                 std::string& szError);
    int32_t Close();
    // 1 when the sqlplus -v probe ran (its text in szOut), 0 when it could not be started.
    int32_t GetClientVersion(char* szOut /* 256 bytes */);

    // Reads the database settings from the configuration file into the g_sz texts below,
    // writing back an encrypted form of a plain password. 0 or -1.
    static int32_t ReadDbConfig(const std::string& szPath);

    int32_t m_iContext;  // the first session's handle; -1 while none was opened

private:
    CQrySQL();
    // The fetch with its re-link and retry on one session.
    int32_t FetchOn(int32_t iHandle, const char* szSql, std::string& szResult);
};

// 0 when the database library and all its functions are available (loaded once).
int32_t InitImpProcs();
// The Oracle home directory, or "" (with its debug line when the value is absent).
std::string GetOracleHome();

// The probe's reading area: every piece read is placed at the start of the 1,024-byte
// area (bytes of a longer earlier piece stay behind it), and the area's text up to its
// first zero, cut to 255 characters, becomes the output (256 bytes).
void PlaceProbePiece(char* szArea /* 1025 bytes, zero at the start */, const char* pPiece, size_t uLen,
                     char* szOut /* 256 bytes */);
// The client version inside a probe text: the 9 characters from the first blank at
// position 10 or later, trimmed of blanks. false (and "") when there is no such blank.
bool ClientVersionOf(const char* szProbeText, std::string& szVersion);

// Settings read by CQrySQL::ReadDbConfig; g_szDbPassword is always the plain password.
// Written only inside the first Connect.
extern std::string& g_szDbName;
extern std::string& g_szDbUser;
extern std::string& g_szDbPassword;
extern std::string& g_szEncryptKey;
extern bool g_bDbConfigRead;
// db/sessions: the most sessions the service opens (1 unless the file sets more).
extern int32_t g_iDbSessions;
const int32_t kMaxDbSessions = 256;
// The setting's text by the atoi rule, held to 1..kMaxDbSessions (absent, empty or not
// a number: 1).
int32_t SessionsSetting(const std::string& szText);
// The sessions of the service (created with it; for tests and the benchmarks' checks).
class CDbSessions;
CDbSessions& DbSessions();

#endif
