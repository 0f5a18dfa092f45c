// The server-type probe and the Tuxedo workstation client start-up: loads wtuxws32.dll,
// points it at the configured listener (WSNADDR) and joins the application with tpinit.
#include "tuxedo/TuxedoRuntime.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "data/ConfigInfo.h"
#include "deploy/Deployment.h"
#include "log/QZLog.h"

std::string g_szTuxedoIp;
char g_szTuxedoPwd[32];

namespace {

typedef int (*PFN_tpinit)(TPINIT*);
typedef int (*PFN_tpterm)();
typedef int (*PFN_tpchkauth)();
typedef void (*PFN_tpfree)(char*);
typedef char* (*PFN_tpalloc)(char*, char*, long);
typedef int (*PFN_tpcall)(char*, char*, long, char**, long*, long);
typedef int (*PFN_tpacall)(char*, char*, long, long);
typedef int (*PFN_tpgetrply)(int*, char**, long*, long);
typedef int (*PFN_gettperrno)();
typedef char* (*PFN_tpstrerror)(int);
typedef long (*PFN_gettpurcode)();
typedef int (*PFN_tuxputenv)(char*);

platform::ModuleHandle g_hTuxedo = nullptr;
PFN_tpinit g_pfnTpinit = nullptr;
PFN_tpterm g_pfnTpterm = nullptr;
PFN_tpchkauth g_pfnTpchkauth = nullptr;
PFN_tpfree g_pfnTpfree = nullptr;
PFN_tpalloc g_pfnTpalloc = nullptr;
PFN_tpcall g_pfnTpcall = nullptr;
PFN_tpacall g_pfnTpacall = nullptr;
PFN_tpgetrply g_pfnTpgetrply = nullptr;
PFN_gettperrno g_pfnGettperrno = nullptr;
PFN_tpstrerror g_pfnTpstrerror = nullptr;
PFN_gettpurcode g_pfnGettpurcode = nullptr;
PFN_tuxputenv g_pfnTuxputenv = nullptr;

// The WSNADDR text handed to tuxputenv. Static: a putenv-style environment may keep
// the pointer rather than a copy.
char g_szWsnAddr[100];

const int TPINIT_ATTEMPTS = 10;
const uint32_t TPINIT_RETRY_WAIT_MS = 50;


// The error text Tuxedo gives for a number (never null).
const char* TuxedoErrorText(int iErr) {
    const char* sz = g_pfnTpstrerror(iErr);
    return sz ? sz : "";
}

}  // namespace

platform::ModuleHandle GetTuxedoModule() {
    if (g_hTuxedo) return g_hTuxedo;
    platform::ModuleHandle h = platform::GetLoadedModule(TUXEDO_MODULE_NAME);
    if (!h) h = platform::LoadModule(TUXEDO_MODULE_NAME);
    g_hTuxedo = h;
    return h;
}

int32_t loadTuxedoFunctions() {
    void* pProcs[TUXEDO_FUNCTION_COUNT];
    try {
        platform::ModuleHandle h = GetTuxedoModule();
        for (int i = 0; i < TUXEDO_FUNCTION_COUNT; ++i) pProcs[i] = platform::GetSymbol(h, kTuxedoFunctions[i]);
    } catch (const std::exception& e) {
        printf("loadTuxedoFunctions:%s\n", e.what());
        fflush(stdout);
        return -1;
    }
    g_pfnTpinit = reinterpret_cast<PFN_tpinit>(pProcs[TUXEDO_TPINIT]);
    g_pfnTpterm = reinterpret_cast<PFN_tpterm>(pProcs[TUXEDO_TPTERM]);
    g_pfnTpchkauth = reinterpret_cast<PFN_tpchkauth>(pProcs[TUXEDO_TPCHKAUTH]);
    g_pfnTpfree = reinterpret_cast<PFN_tpfree>(pProcs[TUXEDO_TPFREE]);
    g_pfnTpalloc = reinterpret_cast<PFN_tpalloc>(pProcs[TUXEDO_TPALLOC]);
    g_pfnTpcall = reinterpret_cast<PFN_tpcall>(pProcs[TUXEDO_TPCALL]);
    g_pfnTpacall = reinterpret_cast<PFN_tpacall>(pProcs[TUXEDO_TPACALL]);
    g_pfnTpgetrply = reinterpret_cast<PFN_tpgetrply>(pProcs[TUXEDO_TPGETRPLY]);
    g_pfnGettperrno = reinterpret_cast<PFN_gettperrno>(pProcs[TUXEDO_GETTPERRNO]);
    g_pfnTpstrerror = reinterpret_cast<PFN_tpstrerror>(pProcs[TUXEDO_TPSTRERROR]);
    g_pfnGettpurcode = reinterpret_cast<PFN_gettpurcode>(pProcs[TUXEDO_GETTPURCODE]);
    g_pfnTuxputenv = reinterpret_cast<PFN_tuxputenv>(pProcs[TUXEDO_TUXPUTENV]);
    for (int i = 0; i < TUXEDO_FUNCTION_COUNT; ++i)
        if (TuxedoFunctionRequired(i) && !pProcs[i]) return -1;
    return 0;
}

int32_t TuxedoInit() {
    g_pfnTpterm();

    char szType[] = "TPINIT";
    TPINIT* pInit = reinterpret_cast<TPINIT*>(g_pfnTpalloc(szType, nullptr, 256));
    if (!pInit) {
        int iErr = g_pfnGettperrno();
        qzWriteError(CQZLog::GetInstance(), "tpalloc分配TPINIT buffer失败！错误号:%d=%s", iErr, TuxedoErrorText(iErr));
        return -1;
    }

    // Room for 99 characters: an address longer than 89 is cut, never overrun.
    snprintf(g_szWsnAddr, sizeof g_szWsnAddr, "WSNADDR=//%s", g_szTuxedoIp.c_str());
    g_pfnTuxputenv(g_szWsnAddr);

    pInit->usrname[0] = '\0';
    pInit->cltname[0] = '\0';
    size_t nPwd = strnlen(g_szTuxedoPwd, sizeof g_szTuxedoPwd);
    if (nPwd > sizeof pInit->passwd - 1) nPwd = sizeof pInit->passwd - 1;
    memcpy(pInit->passwd, g_szTuxedoPwd, nPwd);
    pInit->passwd[nPwd] = '\0';
    pInit->flags = TPMULTICONTEXTS;

    int32_t iRet = -1;
    for (int i = 0; i < TPINIT_ATTEMPTS; ++i) {
        if (i > 0) platform::SleepMs(TPINIT_RETRY_WAIT_MS);
        if (g_pfnTpinit(pInit) >= 0) {
            iRet = 0;
            break;
        }
    }
    if (iRet != 0) {
        int iErr = g_pfnGettperrno();
        qzWriteError(CQZLog::GetInstance(), "Tuxedo初始化失败！错误号:%d=%s", iErr, TuxedoErrorText(iErr));
    }
    g_pfnTpfree(reinterpret_cast<char*>(pInit));
    return iRet;
}

int32_t initTuxedoRuntimeEnviroment() {
    qzWriteDebug(CQZLog::GetInstance(), "[initTuxedoRuntimeEnviroment]Enter");
    int32_t iRet = loadTuxedoFunctions();
    if (iRet == 0) {
        CConfigInfo* pConfig = CConfigInfo::GetInstance();
        // The password is never logged.
        qzWriteDebug(CQZLog::GetInstance(), "[TuxedoInit]Enter: ip=%s", pConfig->m_szTuxedoIp.c_str());
        g_szTuxedoIp = pConfig->m_szTuxedoIp;
        memset(g_szTuxedoPwd, 0, sizeof g_szTuxedoPwd);
        memcpy(g_szTuxedoPwd, pConfig->m_szTuxedoPassword.data(),
               pConfig->m_szTuxedoPassword.size() < sizeof g_szTuxedoPwd ? pConfig->m_szTuxedoPassword.size()
                                                                          : sizeof g_szTuxedoPwd);
        iRet = TuxedoInit();
    }
    qzWriteDebug(CQZLog::GetInstance(), "[initTuxedoRuntimeEnviroment]Leave");
    return iRet;
}
