// Loading the database library: the Oracle client's library copy, the load by name and
// the resolution of its functions.
#include "data/SqlBridge.h"

#include "deploy/Deployment.h"
#include "deploy/LibraryFile.h"
#include "log/QZLog.h"
#include "util/NoDestructor.h"

namespace {

platform::ModuleHandle g_hSqlBridge = nullptr;
SqlBridgeApi g_api;
bool g_bProcsReady = false;  // the library and all its functions are available
util::NoDestructor<std::string> s_szUnavailable;
std::string& g_szUnavailable = *s_szUnavailable;  // why not, once a load has failed (GBK)

}  // namespace

int32_t ResolveSqlBridge(platform::ModuleHandle hModule, SqlBridgeApi& api, const char** pszMissing) {
    void* pProcs[SQLBRIDGE_FUNCTION_COUNT];
    for (size_t i = 0; i < SQLBRIDGE_FUNCTION_COUNT; ++i) {
        pProcs[i] = platform::GetSymbol(hModule, kSqlBridgeFunctions[i]);
        if (!pProcs[i]) {
            if (pszMissing) *pszMissing = kSqlBridgeFunctions[i];
            return -1;
        }
    }
    api.connectDb = reinterpret_cast<PFN_connectDb>(pProcs[SQLBRIDGE_CONNECTDB]);
    api.fetchSql = reinterpret_cast<PFN_fetchSql>(pProcs[SQLBRIDGE_FETCHSQL]);
    api.disConnectDb = reinterpret_cast<PFN_disConnectDb>(pProcs[SQLBRIDGE_DISCONNECTDB]);
    api.deleteP = reinterpret_cast<PFN_deleteP>(pProcs[SQLBRIDGE_DELETEP]);
    api.reLinkDb = reinterpret_cast<PFN_reLinkDb>(pProcs[SQLBRIDGE_RELINKDB]);
    return 0;
}

std::string GetOracleHome(bool* pRefused) {
    if (pRefused) *pRefused = false;
    bool bKeyOpened = false, bFound = false;
    std::string szHome = ReadOracleHome(bKeyOpened, bFound);
    if (!bKeyOpened) return std::string();
    if (bFound)
        qzWriteDebug(CQZLog::GetInstance(), "ORACLE_HOME环境变量=%s", szHome.c_str());
    else
        qzWriteDebug(CQZLog::GetInstance(), "未配置ORACLE_HOME环境变量");
    if (!szHome.empty() && !OracleHomeAbsolute(szHome)) {
        // A relative home names a folder below the working folder, which anyone may fill.
        qzWriteWarn(CQZLog::GetInstance(), "ORACLE_HOME环境变量不是绝对路径，不使用:[%s]", szHome.c_str());
        if (pRefused) *pRefused = true;
        return std::string();
    }
    return szHome;
}

int32_t InitImpProcs() {
    if (g_bProcsReady) return 0;

    // The database library looks for orasql10.dll; an installed client of another
    // version is copied to that name. The copy's outcome is not examined.
    // A refused home copies nothing (an absent one looks at the root of the drive).
    bool bRefused = false;
    const std::string szHome = GetOracleHome(&bRefused);
    const std::string szFrom = bRefused ? std::string() : OracleClientCopySource(szHome);
    if (!szFrom.empty()) platform::CopyFile(szFrom, OracleClientTarget(szHome));

    if (!g_hSqlBridge) g_hSqlBridge = platform::LoadModule(SQLBRIDGE_MODULE_NAME);
    if (!g_hSqlBridge) {
        // Taken before anything else can overwrite the system's reason.
        const LoadFailure failure = DiagnoseLoadFailure(SQLBRIDGE_MODULE_NAME);
        g_szUnavailable = LoadFailureText(SQLBRIDGE_MODULE_NAME, failure);
        qzWriteError(CQZLog::GetInstance(), "Load sqlbridge.dll ERROR!");
        qzWriteError(CQZLog::GetInstance(), "[InitImpProcs]sqlbridge.dll无法加载:%s", g_szUnavailable.c_str());
        return -1;
    }
    const char* szMissing = nullptr;
    if (ResolveSqlBridge(g_hSqlBridge, g_api, &szMissing) != 0) {
        g_szUnavailable = std::string("[") + platform::ModuleFileName(SQLBRIDGE_MODULE_NAME) + "]缺少函数" + szMissing;
        qzWriteError(CQZLog::GetInstance(), "Get %s ERROR!", szMissing);
        return -1;
    }
    g_bProcsReady = true;
    return 0;
}

const SqlBridgeApi* LoadedSqlBridge() { return g_bProcsReady ? &g_api : nullptr; }

std::string SqlBridgeUnavailableText() {
    return "数据库访问库sqlbridge.dll未加载:" + (g_szUnavailable.empty() ? std::string("[InitImpProcs]未运行") : g_szUnavailable);
}
