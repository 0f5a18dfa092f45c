// The database connection service, the face the rest of the library calls: the
// process's first session on the database (data/DbSession.h), opened in two stages at
// the first Connect (data/DbConnect.h), and the fetch that every query of the library goes
// through (data/DbFetch.h), so FetchSql may be called from any thread. Each statement
// takes a session for its time (data/DbSessions.h): with the default db/sessions of 1
// the first alone, so statements are serialised on it; with more, further sessions on
// the privileged account, opened through both stages as statements find every open one
// taken, never more than the setting.
// The database library is loaded by data/SqlBridge.h. Connect runs once, inside the
// controller's creation.
#ifndef MOREL_DATA_QRYSQL_H
#define MOREL_DATA_QRYSQL_H

#include <cstdint>
#include <string>

#include "data/DbSession.h"
#include "data/SqlBridge.h"
#include "util/NoDestructor.h"

class CQrySQL {
public:
    // The service; the first call loads the database library (exactly once).
    static CQrySQL* GetInstance();

    // 0 when a connection exists afterwards, -1 on failure; ends the process when the
    // database refuses a connection.
    int32_t Connect();
    // 0: szResult holds the dataset text. -1: szResult holds the cause: the library's
    // error text (its error number when it gave no text), or why the library is not
    // loaded.
    int32_t FetchSql(const char* szSql, std::string& szResult);
    // 0 when the connection was re-established after one of the broken-connection codes.
    int32_t ReLink(int32_t iErrorCode);
    // 0; when the database refuses the account the process ends with status -1.
    int32_t Open(const std::string& szDbName, const std::string& szUser, const std::string& szPassword,
                 std::string& szError);
    int32_t Close();
    // 1 when the sqlplus -v probe ran (its text in szOut), 0 when it could not be started.
    int32_t GetClientVersion(char* szOut /* 256 bytes */);

    // Reads the database settings from the configuration file into the g_sz texts below,
    // writing back an encrypted form of a plain password. 0 or -1.
    static int32_t ReadDbConfig(const std::string& szPath);

    CDbSession m_session;  // the process's first session
    int32_t& m_iContext;   // its handle; -1 while none was opened

    CQrySQL(const CQrySQL&) = delete;
    CQrySQL& operator=(const CQrySQL&) = delete;

private:
    template <typename>
    friend class util::NoDestructor;
    CQrySQL();
};

// Settings read by CQrySQL::ReadDbConfig; g_szDbPassword is always the plain password.
// Written only inside the first Connect.
extern std::string& g_szDbName;
extern std::string& g_szDbUser;
extern std::string& g_szDbPassword;
extern std::string& g_szEncryptKey;
extern bool g_bDbConfigRead;
extern int32_t g_iDbSessions;  // db/sessions, read with them

// Whether szTable has the column szColumn, asked of the dictionary (deploy/'s probe)
// through the fetch: 0 with the dictionary's answer in bPresent (no row answers no);
// -1 when the probe's statement failed, bPresent untouched and the fetch's cause in
// szError. A probe that failed decides nothing: its caller fails as on its own statement.
// szSql receives the probe's text, for the caller's error line.
int32_t ProbeColumn(const std::string& szTable, const std::string& szColumn, bool& bPresent, std::string& szSql,
                    std::string& szError);

// The sessions the fetch takes, the first being CQrySQL's m_session (created with the
// service).
class CDbSessions;
CDbSessions& DbSessions();

#endif
