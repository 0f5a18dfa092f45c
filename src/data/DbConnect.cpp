// The two-stage connect with its version checks and the privileged account.
#include "data/DbConnect.h"

#include <cstring>

#include "data/DbFetch.h"
#include "config/PasswordCipher.h"
#include "data/ResultSet.h"
#include "data/SqlBridge.h"
#include "deploy/Deployment.h"
#include "log/QZLog.h"
#include "platform/Platform.h"

namespace {

// Loads a dataset that must hold a row; false (with the reason in szError) otherwise.
bool LoadFirstRow(std::string& szDataset, CResultSet& rs, std::string& szError) {
    // Both callers pass one string as dataset and as szError. That works because the dataset is
    // handed to Load before anything is written to szError.
    try {
        rs.Load(std::move(szDataset));
    } catch (const std::exception& e) {
        szError = e.what();
        return false;
    }
    if (rs.GetRowCount() == 0) {
        // An empty result is not an exception and has no text of its own. Clearing keeps remains
        // of the dataset out of the caller's error line, which then shows no reason.
        szError.clear();
        return false;
    }
    return true;
}

// A refusal that says the database is locked by another session (ORA-00054): it passes
// once that session ends.
bool IsLockRefusal(const char* szError) { return strncmp(szError, "ORA-00054", 9) == 0; }

// Opens the session; a refused account ends the process when bEndProcess, else -1. Where
// the process would end, a database locked by another session is tried again, every
// kConnectLockRetryMs, until kConnectLockLimitMs have passed since the first attempt
// (by the tick counter); then the refusal is final.
int32_t Open(CDbSession& session, const std::string& szDbName, const std::string& szUser,
             const std::string& szPassword, std::string& szError, bool bEndProcess) {
    const SqlBridgeApi* api = LoadedSqlBridge();
    if (!api) return -1;
    qzWriteDebug(CQZLog::GetInstance(), "开始连接数据库!");
    char szErr[1024];
    const uint32_t dwStart = platform::GetTickCount();
    for (;;) {
        memset(szErr, 0, sizeof szErr);
        session.m_iContext =
            api->connectDb(szDbName.c_str(), szUser.c_str(), szPassword.c_str(), szErr, (int)sizeof szErr);
        szErr[sizeof szErr - 1] = '\0';
        if (session.m_iContext >= 0 || !bEndProcess || !IsLockRefusal(szErr)) break;
        const uint32_t dwWaited = platform::GetTickCount() - dwStart;
        if (dwWaited >= kConnectLockLimitMs) break;
        qzWriteWarn(CQZLog::GetInstance(), "[CQrySQL::Connect]数据库被其他会话锁定，已等待%u毫秒，%u毫秒后重试(最多等待%u毫秒):%s",
                    (unsigned)dwWaited, (unsigned)kConnectLockRetryMs, (unsigned)kConnectLockLimitMs, szErr);
        platform::SleepMs(kConnectLockRetryMs);
    }
    if (session.m_iContext < 0) {
        szErr[sizeof szErr - 1] = '\0';
        szError = szErr;
        if (!bEndProcess) {
            qzWriteError(CQZLog::GetInstance(), "[CQrySQL::FetchSql]无法打开新的数据库会话:%s", szErr);
            session.m_iContext = -1;
            return -1;
        }
        qzWriteError(CQZLog::GetInstance(), "terrible Error %s 数据库连接失败进程退出!!!", szErr);
        platform::ExitProcess(-1);
    }
    qzWriteDebug(CQZLog::GetInstance(), "连接数据库成功，上下文索引%d", session.m_iContext);
    return 0;
}

// The server's version (its first 8 characters) read on the session: 0, or -1 with the
// error line.
int32_t ReadServerVersion(CDbSession& session, std::string& szVersion) {
    std::string szResult;
    CResultSet rs;
    // szResult serves as both the data and the reason for a failure, so the one error line covers
    // a failed query and an unusable result.
    if (FetchOnSession(session, kServerVersionSql, szResult) != 0 || !LoadFirstRow(szResult, rs, szResult)) {
        qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]无法获取数据库服务器版本号%s!", szResult.c_str());
        return -1;
    }
    // Taken by position, so the name of the column does not matter. A missing field gives an empty
    // version and still counts as success.
    const ResultField* pVersion = rs.GetFieldByIndex(0);
    szVersion = pVersion ? ServerVersionOf(pVersion->szValue) : std::string();
    return 0;
}

// The privileged account read on the session, its password decrypted with the file's
// key: 0, or -1 with the error line.
int32_t ReadPrivilegedAccount(CDbSession& session, const DbAccount& account, std::string& szUser,
                              std::string& szPassword) {
    std::string szResult;
    CResultSet rs;
    if (FetchOnSession(session, kPrivilegedAccountSql, szResult) != 0 || !LoadFirstRow(szResult, rs, szResult)) {
        qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]无法获取数据库大权限用户名和密码:%s!", szResult.c_str());
        return -1;
    }
    szUser = rs.GetString("vc_user_name");
    const std::string szStored = rs.GetString("vc_password");
    szPassword = DecryptedPassword(szStored, account.szEncryptKey);
    // A diagnosis only: the line points to a wrong key, but the result stays 0 and the following
    // login decides. It is limited to texts of the cipher's length, so other stored values bring
    // no warning.
    if (szStored.size() == CIPHER_TEXT_LEN && !DecryptsToPassword(szStored, account.szEncryptKey))
        qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]大权限用户%s的密码解密后不是有效的密码，可能是encryptkey不对",
                     szUser.c_str());
    return 0;
}

}  // namespace

// For the start-up path: a refused account ends the process here, so the caller sees no error code
// for it.
int32_t OpenSession(CDbSession& session, const std::string& szDbName, const std::string& szUser,
                    const std::string& szPassword, std::string& szError) {
    return Open(session, szDbName, szUser, szPassword, szError, true);
}

// For callers that can go on without the session: a refused account gives -1 with the reason in
// szError.
int32_t TryOpenSession(CDbSession& session, const std::string& szDbName, const std::string& szUser,
                       const std::string& szPassword, std::string& szError) {
    return Open(session, szDbName, szUser, szPassword, szError, false);
}

// Returns -1 without calling the bridge when the session is not open, else the bridge's own
// result. The index in the session is not reset; the next successful open overwrites it.
int32_t CloseSession(CDbSession& session) {
    const SqlBridgeApi* api = LoadedSqlBridge();
    if (session.m_iContext < 0 || !api) return -1;
    int32_t iResult = api->disConnectDb(session.m_iContext);
    if (iResult == 0)
        qzWriteDebug(CQZLog::GetInstance(), "释放数据库连接上下文 %d成功！", session.m_iContext);
    else
        qzWriteDebug(CQZLog::GetInstance(), "释放数据库连接上下文 %d失败！", session.m_iContext);
    return iResult;
}

int32_t GetClientVersion(char* szOut) {
    // sqlplus of the Oracle home only, by its full path: a program of that name in the
    // working folder (which Windows searches first for a bare name) never runs.
    bool bKeyOpened = false, bFound = false;
    const std::string szHome = ReadOracleHome(bKeyOpened, bFound);
    if (!szHome.empty() && !OracleHomeAbsolute(szHome)) {
        qzWriteWarn(CQZLog::GetInstance(), "[CQrySQL::GetClientVersion]ORACLE_HOME不是绝对路径，不检查客户端版本:[%s]",
                    szHome.c_str());
        return 0;
    }
    const std::string szTool = ClientProbeProgram(szHome);
    if (szTool.empty() || !platform::FileExists(szTool)) {
        qzWriteWarn(CQZLog::GetInstance(), "[CQrySQL::GetClientVersion]ORACLE_HOME下没有sqlplus，不检查客户端版本:[%s]",
                    szTool.c_str());
        return 0;
    }
    return RunClientProbe(szTool, szOut) ? 1 : 0;
}

// Only an unreadable server version gives -1. An unknown client version or a mismatch is logged,
// and the connection goes on.
int32_t CheckVersions(CDbSession& session) {
    std::string szServerVersion;
    if (ReadServerVersion(session, szServerVersion) != 0) return -1;
    qzWriteWarn(CQZLog::GetInstance(), "[CQrySQL::Connect]数据库服务器的版本号为:%s", szServerVersion.c_str());

    char szProbe[256];
    memset(szProbe, 0, sizeof szProbe);
    // The result is not needed: the buffer was cleared, so a probe that did not run leaves an
    // empty text, and ClientVersionOf judges the text itself.
    GetClientVersion(szProbe);
    std::string szClientVersion;
    if (ClientVersionOf(szProbe, szClientVersion))
        qzWriteWarn(CQZLog::GetInstance(), "[CQrySQL::Connect]数据库的客户端版本为:%s", szClientVersion.c_str());
    else
        qzWriteWarn(CQZLog::GetInstance(),
                    "[CQrySQL::Connect]无法获取数据库的客户端版本可能没装sqlplus或未以管理员权限启动套利服服务器 %s",
                    szProbe);

    if (VersionsAgree(szServerVersion, szClientVersion))
        qzWriteWarn(CQZLog::GetInstance(), "[CQrySQL::Connect]数据库前后台版本一致");
    else
        qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]重要：数据库前后台版本不一致，继续运行会产生风险");
    return 0;
}

// Logs in twice through one CDbSession. The account from the configuration serves to check the
// versions and read the privileged account, and the session that remains open belongs to the
// latter.
int32_t ConnectSession(CDbSession& session, const DbAccount& account) {
    std::string szError;
    OpenSession(session, account.szDbName, account.szUser, account.szPassword, szError);
    if (CheckVersions(session) != 0) return -1;

    // The privileged account, its password stored encrypted with the key in use.
    std::string szUser, szPassword;
    if (ReadPrivilegedAccount(session, account, szUser, szPassword) != 0) return -1;
    // Has to come before the second open, which overwrites the context index; the first session
    // could not be released afterwards.
    CloseSession(session);
    OpenSession(session, account.szDbName, szUser, szPassword, szError);
    return 0;
}

// The same two stages for a session opened later, but a refused login returns -1 instead of ending
// the process, and the client version is not probed again.
int32_t ConnectFurtherSession(CDbSession& session, const DbAccount& account) {
    std::string szError, szServerVersion, szUser, szPassword;
    if (TryOpenSession(session, account.szDbName, account.szUser, account.szPassword, szError) != 0) return -1;
    // The version itself is not used further; failing to read it stops the connect before the
    // account is queried. On either failure the first session is released, so none stays open
    // behind a -1.
    if (ReadServerVersion(session, szServerVersion) != 0 ||
        ReadPrivilegedAccount(session, account, szUser, szPassword) != 0) {
        CloseSession(session);
        return -1;
    }
    CloseSession(session);
    return TryOpenSession(session, account.szDbName, szUser, szPassword, szError);
}
