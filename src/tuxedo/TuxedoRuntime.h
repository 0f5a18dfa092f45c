// The Tuxedo workstation client start-up run by OnStart (the server-type probe it
// starts from is data/ServerType.h).
// Runs on the host's start-up thread; nothing here is locked.
#ifndef MOREL_TUXEDO_TUXEDORUNTIME_H
#define MOREL_TUXEDO_TUXEDORUNTIME_H

#include <cstdint>
#include <string>

#include "data/ServerType.h"
#include "platform/Platform.h"

// The initialisation record as Tuxedo publishes it (allocated by tpalloc "TPINIT").
struct tpinfo_t {
    char usrname[32];
    char cltname[32];
    char passwd[32];
    char grpname[32];
    long flags;
    long datalen;
    long data;
};
typedef struct tpinfo_t TPINIT;
#define TPMULTICONTEXTS 0x00000020

// Tuxedo's error number for an application that refused the client (a wrong password).
#define TUXEDO_TPEPERM 8

extern "C" {
typedef int (*PFN_tpinit)(TPINIT*);
typedef int (*PFN_tpterm)();
typedef void (*PFN_tpfree)(char*);
typedef char* (*PFN_tpalloc)(char*, char*, long);
typedef int (*PFN_gettperrno)();
typedef char* (*PFN_tpstrerror)(int);
typedef int (*PFN_tuxputenv)(char*);
}

// The functions the library calls of a Tuxedo library, as resolved from one module; the
// others must exist (all but tpacall) but are not called.
struct TuxedoApi {
    PFN_tpinit tpinit = nullptr;
    PFN_tpterm tpterm = nullptr;
    PFN_tpfree tpfree = nullptr;
    PFN_tpalloc tpalloc = nullptr;
    PFN_gettperrno gettperrno = nullptr;
    PFN_tpstrerror tpstrerror = nullptr;
    PFN_tuxputenv tuxputenv = nullptr;
};
// Resolves the twelve functions of a module (null resolves nothing): 0 when all the
// required ones (all but tpacall) exist, else -1.
int32_t ResolveTuxedoFunctions(platform::ModuleHandle hModule, TuxedoApi& api);

// How one join of the application went.
struct TuxedoJoin {
    int32_t iResult = -1;       // 0 joined
    bool bAllocFailed = false;  // tpalloc gave no TPINIT record
    int iErrno = 0;             // gettperrno after the last failure
    std::string szError;        // tpstrerror of it
};
// The join of the start-up: tpterm, the TPINIT record, WSNADDR=//szIp, the password cut
// to 31 characters and TPMULTICONTEXTS, then up to iAttempts tpinit calls 50 ms apart,
// the record freed. Logs nothing; the client stays joined on success.
TuxedoJoin JoinTuxedoApplication(const TuxedoApi& api, const std::string& szIp, const std::string& szPassword,
                                 int iAttempts);

// The Tuxedo library: found among the loaded modules or loaded from the search path
// once, then kept; null when it is not available (a later call tries again).
platform::ModuleHandle GetTuxedoModule();
// Resolves the twelve functions; 0 when all required ones (all but tpacall) exist.
int32_t loadTuxedoFunctions();
// The whole work of OnStart: 0 when the client joined the application, else -1.
int32_t initTuxedoRuntimeEnviroment();
// Joins the application named by g_szTuxedoIp with g_szTuxedoPwd: 0 or -1. Runs only
// after loadTuxedoFunctions succeeded.
int32_t TuxedoInit();

// Copied from the configuration record by initTuxedoRuntimeEnviroment.
extern std::string g_szTuxedoIp;
extern char g_szTuxedoPwd[32];  // not NUL-terminated when the password fills it

#endif
