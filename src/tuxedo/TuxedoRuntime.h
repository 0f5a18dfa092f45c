// The Tuxedo workstation client start-up run by OnStart (the server-type probe it
// starts from is data/ServerType.h).
// Runs on the host's start-up thread; nothing here is locked.
// Folder rule: tuxedo/ includes platform/, log/, data/ and deploy/ only.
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
