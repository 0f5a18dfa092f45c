// Opening a session and its two stages: the limited account of the configuration file,
// the server's and the client's versions compared, the privileged account read from
// qzuserpassword, and the session opened again as that account. A refused account ends
// the process, for the first session; a further session (db/sessions above 1) goes
// through the same stages, reads the server's version without its lines (they are the
// first session's, once per process) and is given up when refused. Runs on the thread
// that holds the session.
#ifndef MOREL_DATA_DBCONNECT_H
#define MOREL_DATA_DBCONNECT_H

#include <cstdint>
#include <string>

#include "data/DbSession.h"

// The account of the first stage, and the key its privileged password is stored with.
struct DbAccount {
    std::string szDbName;
    std::string szUser;
    std::string szPassword;  // plain
    std::string szEncryptKey;
};

// How long the opening of a session that ends the process when refused waits for a
// database locked by another session (ORA-00054), and how often it tries again: the
// connection time limit of the database client (10 s by default).
const uint32_t kConnectLockLimitMs = 10000;
const uint32_t kConnectLockRetryMs = 250;

// 0 with the handle in the session; when the database refuses the account the process
// ends with status -1 (szError then held the library's text). A database locked by
// another session is tried again up to kConnectLockLimitMs first, with a warn line each
// time. -1 at once while the database library is not loaded.
int32_t OpenSession(CDbSession& session, const std::string& szDbName, const std::string& szUser,
                    const std::string& szPassword, std::string& szError);
// OpenSession that goes on when the database refuses the account: -1 with the library's
// text in szError and an error line.
int32_t TryOpenSession(CDbSession& session, const std::string& szDbName, const std::string& szUser,
                       const std::string& szPassword, std::string& szError);
// The result of disConnectDb, or -1 without a handle. The handle keeps its value.
int32_t CloseSession(CDbSession& session);

// Both stages on a session without a handle: 0 on the privileged account, -1 when the
// server's version or the privileged account cannot be read (the session then stays
// on the limited account).
int32_t ConnectSession(CDbSession& session, const DbAccount& account);
// Both stages on a further session without a handle: 0 on the privileged account; -1
// (with an error line, the limited session closed) when an account is refused or the
// server's version or the privileged account cannot be read. No version line is written.
int32_t ConnectFurtherSession(CDbSession& session, const DbAccount& account);
// The server's version read on the session and the client's from the probe, both
// logged and compared: 0, or -1 when the server's version cannot be read.
int32_t CheckVersions(CDbSession& session);

// 1 when the sqlplus -v probe ran (its text in szOut), 0 when it could not be started.
int32_t GetClientVersion(char* szOut /* 256 bytes */);

#endif
