// The server-type probe and the Tuxedo workstation client start-up: loads wtuxws32.dll,
// points it at the configured listener (WSNADDR) and joins the application with tpinit.
#include "tuxedo/TuxedoRuntime.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "data/ConfigInfo.h"
#include "deploy/Deployment.h"
#include "deploy/LibraryFile.h"
#include "log/QZLog.h"

// Brings the workstation client up in a fixed order: the library's functions are resolved into
// g_api, the configured address and password are copied into the globals, and the join then runs
// from those. A missing function or failed join ends in -1. ResolveTuxedoFunctions and
// JoinTuxedoApplication take the function table as a parameter, while their callers pass g_api and
// log a failed join.
std::string g_szTuxedoIp;
char g_szTuxedoPwd[32];

namespace {

platform::ModuleHandle g_hTuxedo = nullptr;
// Pointers stay null until loadTuxedoFunctions fills them, and TuxedoInit calls through them
// unchecked.
TuxedoApi g_api;

// The WSNADDR text handed to tuxputenv. Static: a putenv-style environment may keep
// the pointer rather than a copy.
char g_szWsnAddr[100];

// With a wait before every try but the first, ten failures add 9 x 50 = 450 ms to the calls' own
// time.
const int TPINIT_ATTEMPTS = 10;
const uint32_t TPINIT_RETRY_WAIT_MS = 50;


// The error text Tuxedo gives for a number (never null).
const char* TuxedoErrorText(const TuxedoApi& api, int iErr) {
    const char* sz = api.tpstrerror(iErr);
    return sz ? sz : "";
}

}  // namespace

platform::ModuleHandle GetTuxedoModule() {
    if (g_hTuxedo) return g_hTuxedo;
    platform::ModuleHandle h = platform::GetLoadedModule(TUXEDO_MODULE_NAME);
    if (!h) h = platform::LoadModule(TUXEDO_MODULE_NAME);
    if (!h) {
        // OnStart then answers -1; the log says why the workstation client is not there.
        const LoadFailure failure = DiagnoseLoadFailure(TUXEDO_MODULE_NAME);
        qzWriteError(CQZLog::GetInstance(), "[GetTuxedoModule]wtuxws32.dll无法加载:%s",
                     LoadFailureText(TUXEDO_MODULE_NAME, failure).c_str());
    }
    g_hTuxedo = h;
    return h;
}

int32_t ResolveTuxedoFunctions(platform::ModuleHandle h, TuxedoApi& api) {
    // Slots follow the order of kTuxedoFunctions, so the TUXEDO_ indexes below must match that
    // table.
    void* pProcs[TUXEDO_FUNCTION_COUNT];
    for (int i = 0; i < TUXEDO_FUNCTION_COUNT; ++i) pProcs[i] = platform::GetSymbol(h, kTuxedoFunctions[i]);
    api.tpinit = reinterpret_cast<PFN_tpinit>(pProcs[TUXEDO_TPINIT]);
    api.tpterm = reinterpret_cast<PFN_tpterm>(pProcs[TUXEDO_TPTERM]);
    api.tpfree = reinterpret_cast<PFN_tpfree>(pProcs[TUXEDO_TPFREE]);
    api.tpalloc = reinterpret_cast<PFN_tpalloc>(pProcs[TUXEDO_TPALLOC]);
    api.gettperrno = reinterpret_cast<PFN_gettperrno>(pProcs[TUXEDO_GETTPERRNO]);
    api.tpstrerror = reinterpret_cast<PFN_tpstrerror>(pProcs[TUXEDO_TPSTRERROR]);
    api.tuxputenv = reinterpret_cast<PFN_tuxputenv>(pProcs[TUXEDO_TUXPUTENV]);
    // Checked after the assignments: on -1 the table is still filled, with null for whatever was
    // not found.
    for (int i = 0; i < TUXEDO_FUNCTION_COUNT; ++i)
        if (TuxedoFunctionRequired(i) && !pProcs[i]) return -1;
    return 0;
}

int32_t loadTuxedoFunctions() {
    try {
        return ResolveTuxedoFunctions(GetTuxedoModule(), g_api);
    } catch (const std::exception& e) {
        // An exception becomes the same -1 as a missing function, so the start-up ends normally.
        printf("loadTuxedoFunctions:%s\n", e.what());
        fflush(stdout);
        return -1;
    }
}

TuxedoJoin JoinTuxedoApplication(const TuxedoApi& api, const std::string& szIp, const std::string& szPassword,
                                 int iAttempts) {
    TuxedoJoin join;
    api.tpterm();

    char szType[] = "TPINIT";
    // The record takes at most 152 bytes (four 32-byte names and three longs of up to 8), within
    // the 256 asked for.
    TPINIT* pInit = reinterpret_cast<TPINIT*>(api.tpalloc(szType, nullptr, 256));
    if (!pInit) {
        join.bAllocFailed = true;
        join.iErrno = api.gettperrno();
        join.szError = TuxedoErrorText(api, join.iErrno);
        return join;
    }

    // Room for 99 characters: an address longer than 89 is cut, never overrun.
    snprintf(g_szWsnAddr, sizeof g_szWsnAddr, "WSNADDR=//%s", szIp.c_str());
    // Must come before tpinit, which reads WSNADDR to find the listener.
    api.tuxputenv(g_szWsnAddr);

    pInit->usrname[0] = '\0';
    pInit->cltname[0] = '\0';
    // A 40-character password gives 31 here, leaving passwd[31] for the terminator.
    size_t nPwd = strnlen(szPassword.c_str(), sizeof pInit->passwd - 1);
    memcpy(pInit->passwd, szPassword.data(), nPwd);
    pInit->passwd[nPwd] = '\0';
    pInit->flags = TPMULTICONTEXTS;

    for (int i = 0; i < iAttempts; ++i) {
        if (i > 0) platform::SleepMs(TPINIT_RETRY_WAIT_MS);
        if (api.tpinit(pInit) >= 0) {
            join.iResult = 0;
            break;
        }
    }
    if (join.iResult != 0) {
        // Read before tpfree, so that the number is still that of the last tpinit.
        join.iErrno = api.gettperrno();
        join.szError = TuxedoErrorText(api, join.iErrno);
    }
    api.tpfree(reinterpret_cast<char*>(pInit));
    return join;
}

int32_t TuxedoInit() {
    // The length is bounded because a full array has no terminator: 32 characters pass here and
    // the join keeps 31.
    const TuxedoJoin join = JoinTuxedoApplication(
        g_api, g_szTuxedoIp, std::string(g_szTuxedoPwd, strnlen(g_szTuxedoPwd, sizeof g_szTuxedoPwd)), TPINIT_ATTEMPTS);
    // Tested first, since iResult is -1 in this case too.
    if (join.bAllocFailed)
        qzWriteError(CQZLog::GetInstance(), "tpalloc分配TPINIT buffer失败！错误号:%d=%s", join.iErrno, join.szError.c_str());
    else if (join.iResult != 0)
        qzWriteError(CQZLog::GetInstance(), "Tuxedo初始化失败！错误号:%d=%s", join.iErrno, join.szError.c_str());
    return join.iResult;
}

int32_t initTuxedoRuntimeEnviroment() {
    qzWriteDebug(CQZLog::GetInstance(), "[initTuxedoRuntimeEnviroment]Enter");
    int32_t iRet = loadTuxedoFunctions();
    if (iRet == 0) {
        CConfigInfo* pConfig = CConfigInfo::GetInstance();
        // The password is never logged.
        qzWriteDebug(CQZLog::GetInstance(), "[TuxedoInit]Enter: ip=%s", pConfig->m_szTuxedoIp.c_str());
        g_szTuxedoIp = pConfig->m_szTuxedoIp;
        // Clearing first ends a shorter password with zeros and removes the rest of an earlier
        // one.
        memset(g_szTuxedoPwd, 0, sizeof g_szTuxedoPwd);
        memcpy(g_szTuxedoPwd, pConfig->m_szTuxedoPassword.data(),
               pConfig->m_szTuxedoPassword.size() < sizeof g_szTuxedoPwd ? pConfig->m_szTuxedoPassword.size()
                                                                          : sizeof g_szTuxedoPwd);
        iRet = TuxedoInit();
    }
    qzWriteDebug(CQZLog::GetInstance(), "[initTuxedoRuntimeEnviroment]Leave");
    return iRet;
}
