// CQrySQL: loading the database library, the two-stage connect with its version checks,
// the locked fetch with one re-link and retry, and the database settings of if-config.xml.
#include "data/QrySQL.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "config/ConfigFile.h"
#include "data/ConfigInfo.h"
#include "data/PasswordCipher.h"
#include "data/ResultSet.h"
#include "log/QZLog.h"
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
typedef int(SQLBRIDGE_CALL* PFN_executeSql)(int handle, const char* sql, char** result);
typedef int(SQLBRIDGE_CALL* PFN_disConnectDb)(int handle);
typedef void(SQLBRIDGE_CALL* PFN_deleteP)(char* p);
typedef int(SQLBRIDGE_CALL* PFN_fetchSqlEx)(int handle, const char* sql, char** result, int maxRows);
typedef int(SQLBRIDGE_CALL* PFN_batchExecuteSql)(int handle, const char* sqls, char** result);
typedef int(SQLBRIDGE_CALL* PFN_executeSqlEx)(int handle, const char* sql, char** result, int* affected);
typedef int(SQLBRIDGE_CALL* PFN_commit)(int handle);
typedef int(SQLBRIDGE_CALL* PFN_rollback)(int handle);
typedef int(SQLBRIDGE_CALL* PFN_reLinkDb)(int handle, char* errbuf, int errsize);
typedef int(SQLBRIDGE_CALL* PFN_fetchSqlIF2)(int handle, const char* sql, char** result);
typedef int(SQLBRIDGE_CALL* PFN_fetchSqlExIF2)(int handle, const char* sql, char** result, int maxRows);
}

std::string& g_szDbName = *new std::string;  // never destroyed, like the service
std::string& g_szDbUser = *new std::string;
std::string& g_szDbPassword = *new std::string;
std::string& g_szEncryptKey = *new std::string;
bool g_bDbConfigRead = false;

namespace {

// The thirteen functions, resolved in this order; all must exist.
const char* const kProcNames[13] = {"connectDb", "fetchSql",     "executeSql", "disConnectDb", "deleteP",
                                    "fetchSqlEx", "batchExecuteSql", "executeSqlEx", "commit",   "rollback",
                                    "reLinkDb",   "fetchSqlIF2",  "fetchSqlExIF2"};

platform::ModuleHandle g_hSqlBridge = nullptr;
void* g_pProcs[13] = {nullptr};
bool g_bProcsReady = false;  // the library and all its functions are available
std::mutex* g_csQrySQL = nullptr;

PFN_connectDb ConnectDbProc() { return reinterpret_cast<PFN_connectDb>(g_pProcs[0]); }
PFN_fetchSql FetchSqlProc() { return reinterpret_cast<PFN_fetchSql>(g_pProcs[1]); }
PFN_disConnectDb DisConnectDbProc() { return reinterpret_cast<PFN_disConnectDb>(g_pProcs[3]); }
PFN_deleteP DeletePProc() { return reinterpret_cast<PFN_deleteP>(g_pProcs[4]); }
PFN_reLinkDb ReLinkDbProc() { return reinterpret_cast<PFN_reLinkDb>(g_pProcs[10]); }

const char kServerVersionSql[] = "select VerSion from v$instance";
const char kPrivilegedSql[] = "select a.vc_user_name, a.vc_password from qzuserpassword a where a.l_user_type=5";

// Blanks (the space character only) removed at both ends.
std::string TrimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// Loads a dataset that must hold a row; false (with the reason in szError) otherwise.
bool LoadFirstRow(std::string& szDataset, CResultSet& rs, std::string& szError) {
    try {
        rs.Load(std::move(szDataset));
    } catch (const std::exception& e) {
        szError = e.what();
        return false;
    }
    if (rs.GetRowCount() == 0) {
        szError.clear();
        return false;
    }
    return true;
}

}  // namespace

std::string GetOracleHome() {
    bool bKeyOpened = false, bFound = false;
    std::string szHome = platform::GetOracleHome(bKeyOpened, bFound);
    if (!bKeyOpened) return std::string();
    if (bFound)
        qzWriteDebug(CQZLog::GetInstance(), "ORACLE_HOME环境变量=%s", szHome.c_str());
    else
        qzWriteDebug(CQZLog::GetInstance(), "未配置ORACLE_HOME环境变量");
    return szHome;
}

int32_t InitImpProcs() {
    if (g_bProcsReady) return 0;

    // The database library looks for orasql10.dll; an installed client of another
    // version is copied to that name.
    std::string szBin = GetOracleHome() + platform::PathSeparator() + "BIN" + platform::PathSeparator();
    if (!platform::FileExists(szBin + "orasql10.dll")) {
        for (int n = 9; n <= 13; ++n) {
            std::string szFrom = szBin + "orasql" + std::to_string(n) + ".dll";
            if (platform::FileExists(szFrom)) {
                platform::CopyFile(szFrom, szBin + "orasql10.dll");
                break;
            }
        }
    }

    if (!g_hSqlBridge) g_hSqlBridge = platform::LoadModule("sqlbridge.dll");
    if (!g_hSqlBridge) {
        qzWriteError(CQZLog::GetInstance(), "Load sqlbridge.dll ERROR!");
        return -1;
    }
    for (int i = 0; i < 13; ++i) {
        g_pProcs[i] = platform::GetSymbol(g_hSqlBridge, kProcNames[i]);
        if (!g_pProcs[i]) {
            qzWriteError(CQZLog::GetInstance(), "Get %s ERROR!", kProcNames[i]);
            return -1;
        }
    }
    g_bProcsReady = true;
    return 0;
}

CQrySQL::CQrySQL() : m_iContext(-1) {}

CQrySQL* CQrySQL::GetInstance() {
    // Created once, thread-safely, with its lock; never destroyed.
    static CQrySQL* instance = [] {
        g_csQrySQL = new std::mutex;
        CQrySQL* p = new CQrySQL;
        if (InitImpProcs() != 0) qzWriteError(CQZLog::GetInstance(), "InitImpProcs ERROR!");
        p->m_iContext = -1;
        return p;
    }();
    return instance;
}

int32_t CQrySQL::Open(const std::string& szDbName, const std::string& szUser, const std::string& szPassword,
                      std::string& szError) {
    if (!g_bProcsReady) return -1;
    qzWriteDebug(CQZLog::GetInstance(), "开始连接数据库!");
    char szErr[1024];
    memset(szErr, 0, sizeof szErr);
    m_iContext = ConnectDbProc()(szDbName.c_str(), szUser.c_str(), szPassword.c_str(), szErr, (int)sizeof szErr);
    if (m_iContext < 0) {
        szErr[sizeof szErr - 1] = '\0';
        szError = szErr;
        qzWriteError(CQZLog::GetInstance(), "terrible Error %s 数据库连接失败进程退出!!!", szErr);
        platform::ExitProcess(-1);
    }
    qzWriteDebug(CQZLog::GetInstance(), "连接数据库成功，上下文索引%d", m_iContext);
    return 0;
}

int32_t CQrySQL::Close() {
    if (m_iContext < 0 || !g_bProcsReady) return -1;
    int32_t iResult = DisConnectDbProc()(m_iContext);
    if (iResult == 0)
        qzWriteDebug(CQZLog::GetInstance(), "释放数据库连接上下文 %d成功！", m_iContext);
    else
        qzWriteDebug(CQZLog::GetInstance(), "释放数据库连接上下文 %d失败！", m_iContext);
    return iResult;
}

void PlaceProbePiece(char* szArea, const char* pPiece, size_t uLen, char* szOut) {
    if (uLen > 1024) uLen = 1024;
    memcpy(szArea, pPiece, uLen);
    size_t uText = strnlen(szArea, 1024);
    if (uText > 255) uText = 255;
    memcpy(szOut, szArea, uText);
    szOut[uText] = '\0';
}

bool ClientVersionOf(const char* szProbeText, std::string& szVersion) {
    szVersion.clear();
    std::string szText = szProbeText ? szProbeText : "";
    size_t uBlank = szText.size() > 10 ? szText.find(' ', 10) : std::string::npos;
    if (uBlank == std::string::npos) return false;
    szVersion = TrimBlanks(szText.substr(uBlank, 9));
    return true;
}

int32_t CQrySQL::GetClientVersion(char* szOut) {
    char szArea[1025];  // one byte beyond the reading area keeps its text terminated
    memset(szArea, 0, sizeof szArea);
    bool bRan = platform::RunHiddenProbe("Cmd.exe /C sqlplus -v", "sqlplus -v", [&](const char* p, size_t n) {
        PlaceProbePiece(szArea, p, n, szOut);
    });
    return bRan ? 1 : 0;
}

int32_t CQrySQL::Connect() {
    if (m_iContext != -1) return 0;
    if (!g_bProcsReady) return -1;

    if (!g_bDbConfigRead) {
        std::string szPath = ConfigFilePath();
        qzWriteDebug(CQZLog::GetInstance(), "从配置文件读取数据库配置:%s", szPath.c_str());
        if (ReadDbConfig(szPath) == -1) {
            qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]读取数据库配置失败，配置文件:%s!", szPath.c_str());
            return -1;
        }
        g_bDbConfigRead = true;
    }

    std::string szError;
    Open(g_szDbName, g_szDbUser, g_szDbPassword, szError);

    // Server version: the first 8 characters of the first column.
    std::string szResult;
    CResultSet rs;
    if (FetchSql(kServerVersionSql, szResult) != 0 || !LoadFirstRow(szResult, rs, szResult)) {
        qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]无法获取数据库服务器版本号%s!", szResult.c_str());
        return -1;
    }
    const ResultField* pVersion = rs.GetFieldByIndex(0);
    std::string szServerVersion = pVersion ? pVersion->szValue.substr(0, 8) : std::string();
    qzWriteWarn(CQZLog::GetInstance(), "[CQrySQL::Connect]数据库服务器的版本号为:%s", szServerVersion.c_str());

    char szProbe[256];
    memset(szProbe, 0, sizeof szProbe);
    GetClientVersion(szProbe);
    std::string szClientVersion;
    if (ClientVersionOf(szProbe, szClientVersion))
        qzWriteWarn(CQZLog::GetInstance(), "[CQrySQL::Connect]数据库的客户端版本为:%s", szClientVersion.c_str());
    else
        qzWriteWarn(CQZLog::GetInstance(),
                    "[CQrySQL::Connect]无法获取数据库的客户端版本可能没装sqlplus或未以管理员权限启动套利服服务器 %s",
                    szProbe);

    if (TrimBlanks(szServerVersion) == szClientVersion)
        qzWriteWarn(CQZLog::GetInstance(), "[CQrySQL::Connect]数据库前后台版本一致");
    else
        qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]重要：数据库前后台版本不一致，继续运行会产生风险");

    // The privileged account, its password stored encrypted with the key in use.
    szResult.clear();
    if (FetchSql(kPrivilegedSql, szResult) != 0 || !LoadFirstRow(szResult, rs, szResult)) {
        qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]无法获取数据库大权限用户名和密码:%s!", szResult.c_str());
        return -1;
    }
    std::string szUser = rs.GetString("vc_user_name");
    std::string szPassword = DecryptedPassword(rs.GetString("vc_password"), g_szEncryptKey);

    Close();
    Open(g_szDbName, szUser, szPassword, szError);
    return 0;
}

int32_t CQrySQL::FetchSql(const char* szSql, std::string& szResult) {
    if (!g_bProcsReady || !szSql) return -1;
    std::lock_guard<std::mutex> guard(*g_csQrySQL);
    char* pText = nullptr;
    int iCode = FetchSqlProc()(m_iContext, szSql, &pText);
    if (iCode != 0) {
        if (ReLink(iCode) != 0) {
            if (pText) {
                szResult.assign(pText);
                DeletePProc()(pText);
            }
            return -1;
        }
        // Re-linked: the first error is dropped and the statement runs once more.
        if (pText) DeletePProc()(pText);
        pText = nullptr;
        iCode = FetchSqlProc()(m_iContext, szSql, &pText);
    }
    if (iCode == 0 && !pText)
        szResult.clear();
    else if (pText)
        szResult.assign(pText);
    if (pText) DeletePProc()(pText);
    return iCode == 0 ? 0 : -1;
}

int32_t CQrySQL::ReLink(int32_t iErrorCode) {
    switch (iErrorCode) {
        case -28:     // the session was killed
        case -1012:   // not logged on
        case -3113:   // end-of-file on the communication channel
        case -3114:   // not connected
        case -28500:  // error from a non-Oracle system through a gateway
            break;
        default:
            return -1;
    }
    if (!g_bProcsReady) return -1;
    qzWriteDebug(CQZLog::GetInstance(), "通讯错误，错误代码, 重新连接DB\n");
    char szErr[256];
    memset(szErr, 0, sizeof szErr);
    int iResult = ReLinkDbProc()(m_iContext, szErr, (int)sizeof szErr);
    if (iResult == 0) {
        qzWriteDebug(CQZLog::GetInstance(), "重新连接数据库已成功!");
        return 0;
    }
    szErr[sizeof szErr - 1] = '\0';
    qzWriteDebug(CQZLog::GetInstance(),
                 " 重试后仍然无法连接到数据库,错误信息：%s，请检查数据库连接配置、网络连接或数据库状态", szErr);
    return -1;
}

int32_t CQrySQL::ReadDbConfig(const std::string& szPath) {
    // The read and the write-back are one step under the file's lock. Logging under it
    // is safe: the logger re-reads its level before it takes its own lock.
    std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
    std::unique_ptr<ConfigDocument> cfg(new ConfigDocument);
    rapidxml::xml_node<>* db = nullptr;
    if (ReadConfigDocument(szPath, *cfg)) {
        rapidxml::xml_node<>* root = cfg->doc.first_node();
        db = root ? root->first_node("db") : nullptr;
    }
    if (!db) {
        qzWriteFatal(CQZLog::GetInstance(), "[CQrySQL::Connect]打开配置文件if-config.xml错误！");
        return -1;
    }
    rapidxml::xml_node<>* pPassword = db->first_node("password");
    rapidxml::xml_node<>* pKey = db->first_node("encryptkey");
    g_szDbName = NodeText(db->first_node("dbname"));
    g_szDbUser = NodeText(db->first_node("username"));
    g_szDbPassword = NodeText(pPassword);
    g_szEncryptKey = NodeText(pKey);
    bool bKeyWasEmpty = g_szEncryptKey.empty();
    if (bKeyWasEmpty) g_szEncryptKey = BuiltInEncryptKey();

    char szCipher[CIPHER_TEXT_LEN + 1];
    if (!ConfigPasswordStep(g_szDbPassword, g_szEncryptKey, szCipher)) return 0;
    if (!pPassword) return 0;  // no plain password stands in the file

    qzWriteDebug(CQZLog::GetInstance(), "[CQrySQL::Connect]回填密文密码");
    ReplaceWithLastChild(cfg->doc, db, pPassword, "password", szCipher);
    if (bKeyWasEmpty) {
        qzWriteDebug(CQZLog::GetInstance(), "[CQrySQL::Connect]回填密钥");
        ReplaceWithLastChild(cfg->doc, db, pKey, "encryptkey", g_szEncryptKey);
    }
    if (!RewriteConfigDocument(szPath, cfg->doc)) {
        qzWriteDebug(CQZLog::GetInstance(), "[CQrySQL::Connect]打开文件流错误");
        return -1;
    }
    return 0;
}
