// check's group of the Tuxedo workstation client the plug-in loads at its start, with
// the listener and the application OnStart joins (the market-data library's group is
// CheckQuotes.cpp).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "CheckGroups.h"
#include "SessionClock.h"
#include "HostOs.h"
#include "WsNet.h"
#include "atmi.h"
#include "deploy/Deployment.h"
#include "deploy/LibraryFile.h"
#include "text/SqlText.h"

namespace morelhost {

namespace {

// The functions of the workstation client the join calls, by their published names.
struct JoinFunctions {
    decltype(&::tpinit) tpinit = nullptr;
    decltype(&::tpterm) tpterm = nullptr;
    decltype(&::tpalloc) tpalloc = nullptr;
    decltype(&::tpfree) tpfree = nullptr;
    decltype(&::gettperrno) gettperrno = nullptr;
    decltype(&::tpstrerror) tpstrerror = nullptr;
    decltype(&::tuxputenv) tuxputenv = nullptr;

    bool Resolve(void* lib) {
        tpinit = (decltype(tpinit))os::FindSymbol(lib, "tpinit");
        tpterm = (decltype(tpterm))os::FindSymbol(lib, "tpterm");
        tpalloc = (decltype(tpalloc))os::FindSymbol(lib, "tpalloc");
        tpfree = (decltype(tpfree))os::FindSymbol(lib, "tpfree");
        gettperrno = (decltype(gettperrno))os::FindSymbol(lib, "gettperrno");
        tpstrerror = (decltype(tpstrerror))os::FindSymbol(lib, "tpstrerror");
        tuxputenv = (decltype(tuxputenv))os::FindSymbol(lib, "tuxputenv");
        return tpinit && tpterm && tpalloc && tpfree && gettperrno && tpstrerror && tuxputenv;
    }
};

// The one action check takes: it joins the application as OnStart does (the listener's
// address as WSNADDR, the password cut to its 31 characters, one attempt) and leaves
// it at once.
void Join(CheckState& s, Group& g, void* lib, const std::string& at) {
    JoinFunctions api;
    if (!api.Resolve(lib)) return g.Skip("tuxedo.join", "the Tuxedo library lacks a function (tuxedo.library)");
    api.tpterm();
    char type[] = "TPINIT";
    TPINIT* init = reinterpret_cast<TPINIT*>(api.tpalloc(type, nullptr, 256));
    auto why = [&api]() {
        const int err = api.gettperrno();
        const char* text = api.tpstrerror(err);
        return "error " + std::to_string(err) + " = " + U(text ? text : "");
    };
    if (!init) {
        g.Fail("tuxedo.join", at + ": no TPINIT record (" + why() + ")", "check the Tuxedo workstation client");
        return;
    }
    // The library keeps the text it is given: it lives until the process ends.
    static char address[100];
    snprintf(address, sizeof address, "WSNADDR=//%s", s.tuxAddress.c_str());
    api.tuxputenv(address);
    const size_t n = strnlen(s.tuxPassword.c_str(), sizeof init->passwd - 1);
    memcpy(init->passwd, s.tuxPassword.data(), n);
    init->passwd[n] = '\0';
    init->flags = TPMULTICONTEXTS;
    const bool joined = api.tpinit(init) >= 0;
    const int err = joined ? 0 : api.gettperrno();
    const std::string reason = joined ? std::string() : why();
    api.tpfree(reinterpret_cast<char*>(init));
    if (joined) {
        api.tpterm();
        g.Ok("tuxedo.join", at + ": joined the application with Q9AppServer/TuxedoPassword, and left it");
    } else if (err == TPEPERM) {
        g.Fail("tuxedo.join", at + ": the application refused the password (" + reason + ")",
               "write the application's password in Q9AppServer/TuxedoPassword: OnStart answers -1");
    } else {
        g.Fail("tuxedo.join", at + ": the join failed (" + reason + ")",
               "check the listener and Q9AppServer/TuxedoIp: OnStart answers -1");
    }
}

}  // namespace

// A platform library that did not load: why, and the server's own library to put there.
void NotLoadedBeside(Group& g, const char* check, const std::string& where, const std::string& error,
                     const char* library, const char* without) {
    bool wrong = false;
    const std::string found = NotLoaded(where, error, &wrong);
    g.Fail(check, found,
           std::string("put the server's own ") + (wrong ? std::to_string(OwnMachine().iBits) + "-bit " : "") +
               library + " beside the plug-in: " + without);
}


// ---- Tuxedo --------------------------------------------------------------------
void CheckTuxedoGroup(CheckState& s, CheckReport& r) {
    Group g(r, "tuxedo", {"tuxedo.library", "tuxedo.servertype", "tuxedo.listener", "tuxedo.join"});
    std::string where, error;
    void* lib = LoadBeside(s.options.pluginPath, TUXEDO_MODULE_NAME, &where, &error);
    if (!lib) {
        NotLoadedBeside(g, "tuxedo.library", where, error, "Tuxedo workstation client",
                        "OnStart answers -1 without it");
    } else {
        std::vector<std::string> missing;
        for (int i = 0; i < TUXEDO_FUNCTION_COUNT; ++i)
            if (TuxedoFunctionRequired(i) && !os::FindSymbol(lib, kTuxedoFunctions[i]))
                missing.push_back(kTuxedoFunctions[i]);
        if (missing.empty())
            g.Ok("tuxedo.library", where + ": loads, the functions OnStart needs");
        else
            g.Fail("tuxedo.library", where + ": lacks " + Joined(missing), "install the Tuxedo workstation client");
    }
    // The back end the start-up reads the listener address for.
    const std::string type = ServerTypeWord(ServerTypeOf(platform::GetCurrentDir()));
    const std::string probe = U(ServerTypeProbePath(platform::GetCurrentDir()));
    if (ServerTypeIsTuxedo())
        g.Ok("tuxedo.servertype", type + ": " + probe + " is absent, TuxedoIp is used up to its first \";\"");
    else
        g.Ok("tuxedo.servertype", type + ": " + probe + " is present, TuxedoIp is used whole");
    if (s.tuxPort.empty()) return g.SkipRest("no listener address (config.Q9AppServer/TuxedoIp)");
    wsnet::Startup();
    const wsnet::Socket socket = wsnet::Connect(s.tuxHost, s.tuxPort, 3000);
    const std::string at = "listener " + U(s.tuxHost) + ":" + s.tuxPort + " (server type " + type + ")";
    if (socket == wsnet::kNoSocket) {
        g.Fail("tuxedo.listener", at + ": no connection",
               "start the workstation listener or correct Q9AppServer/TuxedoIp: OnStart answers -1");
        return;
    }
    wsnet::Close(socket);
    g.Ok("tuxedo.listener", at + ": accepts a connection");
    if (!lib) return g.SkipRest("no Tuxedo library (tuxedo.library)");
    if (!s.options.join) return g.Skip("tuxedo.join", "not asked (--no-join)");
    Join(s, g, lib, at);
}

}  // namespace morelhost
