// CQrySQL: the sessions its statements take, the first one's Connect, and the database
// settings of if-config.xml.
#include "data/QrySQL.h"

#include <memory>

#include "config/ConfigFile.h"
#include "config/Settings.h"
#include "deploy/Deployment.h"
#include "data/DbConnect.h"
#include "data/DbFetch.h"
#include "data/DbSessions.h"
#include "data/ResultSet.h"
#include "data/SqlBridge.h"
#include "log/QZLog.h"
#include "platform/Platform.h"
#include "text/Encoding.h"
#include "util/NoDestructor.h"

namespace {
util::NoDestructor<std::string> s_szDbName, s_szDbUser, s_szDbPassword, s_szEncryptKey;
}  // namespace
std::string& g_szDbName = *s_szDbName;  // never destroyed, like the service
std::string& g_szDbUser = *s_szDbUser;
std::string& g_szDbPassword = *s_szDbPassword;
std::string& g_szEncryptKey = *s_szEncryptKey;
bool g_bDbConfigRead = false;
int32_t g_iDbSessions = CFG_DEFAULT_DB_SESSIONS;

namespace {

CDbSessions* g_pSessions = nullptr;  // the first is the service's m_session
// The file must be GBK: an editor's UTF-8 or UTF-16 is named in the log, since the
// settings then read as other texts than were written (or not at all).
void LogForeignEncoding(const std::string& szPath, const ConfigDocument& cfg) {
    if (cfg.text.empty()) return;
    const text::EncodingFound found = text::DetectEncoding(cfg.text.data(), cfg.text.size() - 1);
    const bool bUtf16 = found.encoding == text::Encoding::kUtf16Le || found.encoding == text::Encoding::kUtf16Be;
    const bool bUtf8 = (found.encoding == text::Encoding::kUtf8 || found.encoding == text::Encoding::kUtf8Bom) &&
                       found.bBeyondAscii;
    if (bUtf16 || bUtf8)
        qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]配置文件[%s]是%s编码，应为GBK编码", szPath.c_str(),
                     bUtf16 ? "UTF-16" : "UTF-8");
}

}  // namespace

CQrySQL::CQrySQL() : m_iContext(m_session.m_iContext) {}

CQrySQL* CQrySQL::GetInstance() {
    // Created once, thread-safely, with its lock; never destroyed.
    static util::NoDestructor<CQrySQL> instance;
    static util::NoDestructor<CDbSessions> sessions(&instance->m_session);
    static const bool loaded = [] {
        g_pSessions = sessions.get();
        if (InitImpProcs() != 0) qzWriteError(CQZLog::GetInstance(), "InitImpProcs ERROR!");
        instance->m_iContext = -1;
        return true;
    }();
    (void)loaded;
    return instance.get();
}

int32_t CQrySQL::Open(const std::string& szDbName, const std::string& szUser, const std::string& szPassword,
                      std::string& szError) {
    return OpenSession(m_session, szDbName, szUser, szPassword, szError);
}

int32_t CQrySQL::Close() { return CloseSession(m_session); }

int32_t CQrySQL::GetClientVersion(char* szOut) { return ::GetClientVersion(szOut); }

int32_t CQrySQL::Connect() {
    if (m_iContext != -1) return 0;
    if (!LoadedSqlBridge()) return -1;

    if (!g_bDbConfigRead) {
        std::string szPath = ConfigFilePath();
        qzWriteDebug(CQZLog::GetInstance(), "从配置文件读取数据库配置:%s", szPath.c_str());
        if (ReadDbConfig(szPath) == -1) {
            qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]读取数据库配置失败，配置文件:%s!", szPath.c_str());
            return -1;
        }
        g_bDbConfigRead = true;
    }

    // The first session's statements, taken like every other fetch's.
    CDbSessions::CLease first = g_pSessions->TakeFirst();
    if (ConnectSession(m_session, DbAccount{g_szDbName, g_szDbUser, g_szDbPassword, g_szEncryptKey}) != 0) return -1;
    // On the privileged account: db/sessions may allow further sessions beside it. The
    // settings are not written again after this first Connect.
    g_pSessions->Allow(g_iDbSessions, [](CDbSession& session) {
        return ConnectFurtherSession(session, DbAccount{g_szDbName, g_szDbUser, g_szDbPassword, g_szEncryptKey}) == 0;
    });
    return 0;
}

int32_t CQrySQL::FetchSql(const char* szSql, std::string& szResult) {
    // Every failure carries its cause: the caller's message goes on with this text.
    if (!LoadedSqlBridge()) {
        szResult = SqlBridgeUnavailableText();
        return -1;
    }
    if (!szSql) return -1;
    CDbSessions::CLease session = g_pSessions->Take();
    return FetchOnSession(session.Session(), szSql, szResult);
}

int32_t ProbeColumn(const std::string& szTable, const std::string& szColumn, bool& bPresent, std::string& szSql,
                    std::string& szError) {
    szSql = ColumnProbeSql(szTable, szColumn);
    std::string szResult;
    if (CQrySQL::GetInstance()->FetchSql(szSql.c_str(), szResult) != 0) {
        szError = szResult;
        return -1;
    }
    CResultSet rs;
    rs.Load(std::move(szResult));
    const ResultField* pField = rs.GetFieldByIndex(0);
    bPresent = pField && ColumnPresent(pField->szValue);
    return 0;
}

CDbSessions& DbSessions() {
    CQrySQL::GetInstance();
    return *g_pSessions;
}

int32_t CQrySQL::ReLink(int32_t iErrorCode) { return ReLinkSession(m_session, iErrorCode); }

int32_t CQrySQL::ReadDbConfig(const std::string& szPath) {
    // The read and the write-back are one step under the file's lock. Logging under it
    // is safe: the logger re-reads its level before it takes its own lock.
    std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
    std::unique_ptr<ConfigDocument> cfg(new ConfigDocument);
    DbSettings db;
    const bool bRead = ReadConfigDocument(szPath, *cfg);
    LogForeignEncoding(szPath, *cfg);
    if (!bRead || !ReadDbSettings(cfg->doc, db)) {
        qzWriteFatal(CQZLog::GetInstance(), "[CQrySQL::Connect]打开配置文件if-config.xml错误！");
        if (!bRead)
            qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]读取配置文件失败:[%s],%s", szPath.c_str(),
                         FileFaultText(cfg->fault));
        return -1;
    }
    g_szDbName = db.szDbName;
    g_szDbUser = db.szUserName;
    g_szDbPassword = db.szPassword;
    g_szEncryptKey = db.szEncryptKey;
    g_iDbSessions = db.iSessions;
    if (db.ePassword == PASSWORD_ENCRYPTED && !DecryptsToPassword(NodeText(db.pPassword), db.szEncryptKey))
        qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]db/password解密后不是有效的密码，可能是encryptkey不对");

    // Only a plain password standing in the file is replaced by its encrypted form.
    if (db.ePassword != PASSWORD_PLAIN || !db.pPassword) return 0;
    qzWriteDebug(CQZLog::GetInstance(), "[CQrySQL::Connect]回填密文密码");
    if (db.bKeyWasEmpty) qzWriteDebug(CQZLog::GetInstance(), "[CQrySQL::Connect]回填密钥");
    // A file that cannot be rewritten (a full disk, a quota, a file replaced since it was
    // read) stays as it is; the connection is still made with the password read.
    platform::FileFault eFault = platform::FileFault::kNone;
    if (!WriteBackPassword(szPath, *cfg, db.pPassword, db.szCipher, db.bKeyWasEmpty ? db.szEncryptKey.c_str() : nullptr,
                           &eFault)) {
        qzWriteDebug(CQZLog::GetInstance(), "[CQrySQL::Connect]打开文件流错误");
        qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]回填密文密码失败，配置文件未改写:[%s],%s", szPath.c_str(),
                     FileFaultText(eFault));
    }
    return 0;
}
