// check's groups of the platform libraries the plug-in loads at its start: the
// market-data library with the quote file it reads, and the Tuxedo workstation client
// with the listener and the application OnStart joins.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "CheckGroups.h"
#include "HostOs.h"
#include "WsNet.h"
#include "atmi.h"
#include "deploy/Deployment.h"
#include "deploy/LibraryFile.h"
#include "text/SqlText.h"

namespace morelhost {

namespace {

// The market goes in as an int holding a character such as '1'. Only whether the returned pointer
// is null is looked at here: null counts as no quote.
typedef const void* (*PFN_tickFetch)(int, const char*);
typedef void (*PFN_init)(void*);

// The sessions of the exchanges, local time: Monday to Friday, 09:15 to 15:00.
const int kSessionOpen = 9 * 3600 + 15 * 60, kSessionClose = 15 * 3600;

// Seconds the quote file lags behind the feed it should follow: in a session, since it
// was written; outside, since the last session closed (a file written after that is
// not late). Negative: not late.
long QuoteLag(time_t now, time_t written) {
    // All the arithmetic below is on local clock time, so the answer follows the time zone of the
    // machine that runs check.
    struct tm t;
    platform::LocalTime(now, t);
    const int second = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    const bool weekday = t.tm_wday >= 1 && t.tm_wday <= 5;
    // The opening second belongs to the session and the closing second does not: at 15:00:00
    // exactly the code below takes over, with today's close equal to now. In a session a file
    // written at 10:00:00 and looked at 40 seconds later lags 40.
    if (weekday && second >= kSessionOpen && second < kSessionClose) return (long)(now - written);
    // The last close: today's when it has passed, else the last weekday's before today.
    time_t close = now - second + kSessionClose;
    int wday = t.tm_wday;
    // Today's close does not serve on a weekend or before 15:00, so at least one day is stepped
    // back. On Monday at 08:00 the loop passes Sunday (0) and Saturday (6) and stops at Friday
    // (5); on Saturday it stops after one step.
    if (!weekday || second < kSessionClose) {
        do {
            close -= 24 * 3600;
            // Adding 6 modulo 7 is one day back without going below zero: Sunday 0 becomes
            // Saturday 6.
            wday = (wday + 6) % 7;
        } while (wday == 0 || wday == 6);
    }
    // On a Saturday, a file written Friday at 14:59:30 gives 30, and one written Friday at
    // 15:00:05 gives -5, which is not late.
    return (long)(close - written);
}


// The functions of the workstation client the join calls, by their published names.
struct JoinFunctions {
    // decltype takes only the signature from atmi.h and never uses the function itself, so check
    // needs no link to the Tuxedo library. Each pointer is filled at run time from the library
    // that was loaded.
    decltype(&::tpinit) tpinit = nullptr;
    decltype(&::tpterm) tpterm = nullptr;
    decltype(&::tpalloc) tpalloc = nullptr;
    decltype(&::tpfree) tpfree = nullptr;
    decltype(&::gettperrno) gettperrno = nullptr;
    decltype(&::tpstrerror) tpstrerror = nullptr;
    decltype(&::tuxputenv) tuxputenv = nullptr;

    // True only when all seven were found. A missing one stays null, so nothing may be called
    // through this struct until Resolve has returned true.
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
    // Leaves whatever context the thread may already have, so that the join below starts from
    // none. The result is ignored, since having nothing to leave is no problem.
    api.tpterm();
    char type[] = "TPINIT";
    TPINIT* init = reinterpret_cast<TPINIT*>(api.tpalloc(type, nullptr, 256));
    // Reads the library's error number at the moment it is called, so it has to run before another
    // call into the library can change that number.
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
    // This must be set before tpinit, which reads WSNADDR to find the listener. The prefix takes
    // 10 of the 100 bytes and the terminator one, so an address is cut after 89 characters.
    snprintf(address, sizeof address, "WSNADDR=//%s", s.tuxAddress.c_str());
    api.tuxputenv(address);
    // Leaves one byte of the field for the terminator written below: a shorter password is copied
    // whole, a longer one loses its tail.
    const size_t n = strnlen(s.tuxPassword.c_str(), sizeof init->passwd - 1);
    memcpy(init->passwd, s.tuxPassword.data(), n);
    init->passwd[n] = '\0';
    init->flags = TPMULTICONTEXTS;
    const bool joined = api.tpinit(init) >= 0;
    // The number and its text are both taken before tpfree, which is itself a library call and
    // could replace the error of the join.
    const int err = joined ? 0 : api.gettperrno();
    const std::string reason = joined ? std::string() : why();
    // The record is needed only during tpinit, so it is released here once for both outcomes.
    api.tpfree(reinterpret_cast<char*>(init));
    if (joined) {
        api.tpterm();
        g.Ok("tuxedo.join", at + ": joined the application with Q9AppServer/TuxedoPassword, and left it");
    } else if (err == TPEPERM) {
        // A refused password is told apart from other failures because its remedy lies in the
        // password setting, not in the address or the listener.
        g.Fail("tuxedo.join", at + ": the application refused the password (" + reason + ")",
               "write the application's password in Q9AppServer/TuxedoPassword: OnStart answers -1");
    } else {
        g.Fail("tuxedo.join", at + ": the join failed (" + reason + ")",
               "check the listener and Q9AppServer/TuxedoIp: OnStart answers -1");
    }
}

// A platform library that did not load: why, and the server's own library to put there.
void NotLoadedBeside(Group& g, const char* check, const std::string& where, const std::string& error,
                     const char* library, const char* without) {
    // Set by NotLoaded when the file is built for another machine. Only then does the advice name
    // the word size: with iBits at 64 it asks for the server's own "64-bit" library.
    bool wrong = false;
    const std::string found = NotLoaded(where, error, &wrong);
    g.Fail(check, found,
           std::string("put the server's own ") + (wrong ? std::to_string(OwnMachine().iBits) + "-bit " : "") + library +
               " beside the plug-in: " + without);
}

}  // namespace

// ---- quotes --------------------------------------------------------------------
void CheckQuotesGroup(CheckState& s, CheckReport& r) {
    Group g(r, "quotes", {"quotes.library", "quotes.file", "quotes.etf"});
    std::string where, error;
    void* lib = LoadBeside(s.options.pluginPath, "tickport.dll", &where, &error);
    if (!lib) return NotLoadedBeside(g, "quotes.library", where, error, "market-data library", "without it every price is missing");
    auto fetch = (PFN_tickFetch)os::FindSymbol(lib, "tickFetch");
    auto init = (PFN_init)os::FindSymbol(lib, "init");
    // Only tickFetch is indispensable. The lack of tickFetchGz or init is a warning further down,
    // and init is tested again before it is called.
    if (!fetch) {
        g.Fail("quotes.library", where + ": lacks tickFetch", "install the market-data library of the platform");
        return;
    }
    std::vector<std::string> missing;
    for (const char* f : {"tickFetchGz", "init"})
        if (!os::FindSymbol(lib, f)) missing.push_back(f);
    if (!missing.empty())
        g.Warn("quotes.library", where + ": lacks " + Joined(missing), "quotes are served; the library logs it once");
    else
        g.Ok("quotes.library", where + ": loads, tickFetch, tickFetchGz, init");

    const char* env = getenv("TICKPORT_QUOTES");
    std::string file = (env && *env) ? env : "quotes.csv";
    // Made absolute for the messages only; the file is opened by the name as given, relative to
    // the current folder.
    std::string shown = os::ResolvePath(os::CurrentDir(), file);
    struct stat st;
    std::vector<char> bytes;
    // Read once, never waiting: a FIFO, a folder or a device is refused.
    const platform::FileFault fault = platform::ReadRegularFile(file, bytes, nullptr);
    // The time of writing comes from a separate stat after the read. If the read worked but stat
    // fails, there is no fault to show, so the file is reported as missing.
    if (fault != platform::FileFault::kNone || stat(file.c_str(), &st) != 0) {
        g.Fail("quotes.file",
            shown + ": " + FaultText(fault == platform::FileFault::kNone ? platform::FileFault::kMissing : fault),
            "write the quote file (or point TICKPORT_QUOTES at it): without it every price is missing");
        return;
    }
    int securities = 0;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    // A line counts when it holds a comma and does not start with '#'. Blank lines are left out,
    // and so is "#code,price"; the fields themselves are not examined.
    while (std::getline(in, line))
        if (line.find(',') != std::string::npos && line[0] != '#') ++securities;
    const time_t now = time(nullptr);
    // The age is only shown, with a time of writing in the future shown as 0; the verdict rests on
    // the lag. On a Sunday a file written at Friday's close is almost two days old, yet its lag is
    // 0.
    long age = (long)(now - st.st_mtime);
    const std::string described =
        shown + ": " + std::to_string(securities) + " securities, written " + std::to_string(age < 0 ? 0 : age) + " s ago";
    const long lag = QuoteLag(now, st.st_mtime);
    // An empty file is reported before a late one. A quoteAge of 0 or less turns the lateness test
    // off; with 60, a lag of 60 passes and 61 warns.
    if (!securities)
        g.Warn("quotes.file", described, "the file holds no quote");
    else if (s.options.quoteAge > 0 && lag > s.options.quoteAge)
        g.Warn("quotes.file",
            described + ": " + std::to_string(lag) + " s behind the feed, more than " + std::to_string(s.options.quoteAge) +
                " s (--quote-age)",
            "the calls answer code 0 with stale prices: check the quote feed that writes the file");
    else
        g.Ok("quotes.file", described);

    if (s.options.etf.empty()) return g.Skip("quotes.etf", "no ETF named (--etf CODE)");
    // The handle is the one the database group leaves in the state, so that group has to run
    // before this one; otherwise it is still -1 and the constituents cannot be read.
    if (s.handle < 0) {
        g.Fail("quotes.etf", "ETF " + s.options.etf + ": the database is not open", "fix the database checks first");
        return;
    }
    std::string dataset;
    Dataset rows;
    // A failed query and an empty answer end alike, since neither leaves a constituent to look up.
    // The ordering also fixes the order in which codes without a quote are listed.
    if (!s.sql.Query(s.handle,
                          "select c_market_no, vc_stock_code from tetfstocklistinfo where vc_report_code = " +
                              text::SqlQuote(s.options.etf) + " order by c_market_no, vc_stock_code",
                          rows, &dataset) ||
        rows.Rows() == 0) {
        g.Fail("quotes.etf", "ETF " + s.options.etf + ": no constituent in tetfstocklistinfo", "check the report code");
        return;
    }
    // Called only now, just before the first fetch: without --etf the library is loaded and its
    // functions looked up, but none is called.
    if (init) init(nullptr);
    std::vector<std::string> unquoted;
    for (size_t i = 0; i < rows.Rows(); ++i) {
        const std::string market = rows.At(i, "c_market_no");
        const std::string code = rows.At(i, "vc_stock_code");
        // An empty market is asked for as '1', and of a longer one only the first character is
        // used. The list keeps the database's own text, so an empty market shows as ":" and the
        // code.
        if (!fetch(market.empty() ? '1' : market[0], code.c_str())) unquoted.push_back(market + ":" + code);
    }
    std::string found = "ETF " + s.options.etf + ": " + std::to_string(rows.Rows()) + " constituents, " +
                        std::to_string(unquoted.size()) + " without a quote";
    if (unquoted.empty())
        g.Ok("quotes.etf", found);
    else
        g.Warn("quotes.etf", found + " (" + Joined(unquoted, " ") + ")",
            "their replies go without a real-time price: check the quote feed for them");
}


// ---- Tuxedo --------------------------------------------------------------------
void CheckTuxedoGroup(CheckState& s, CheckReport& r) {
    Group g(r, "tuxedo", {"tuxedo.library", "tuxedo.servertype", "tuxedo.listener", "tuxedo.join"});
    std::string where, error;
    void* lib = LoadBeside(s.options.pluginPath, TUXEDO_MODULE_NAME, &where, &error);
    if (!lib) {
        // No return here, unlike in the quotes group: the server type and the listener can be
        // checked without the library, and only the join is skipped for it further down.
        NotLoadedBeside(g, "tuxedo.library", where, error, "Tuxedo workstation client", "OnStart answers -1 without it");
    } else {
        // Only functions marked as required count. A lack fails this check but does not stop the
        // group: Join looks up the seven it calls for itself.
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
    // Both outcomes are reported as Ok, because this check informs rather than judges: it tells
    // which reading of TuxedoIp applies. With "a:1;b:2" the first case uses "a:1", the second the
    // whole text.
    if (ServerTypeIsTuxedo())
        g.Ok("tuxedo.servertype", type + ": " + probe + " is absent, TuxedoIp is used up to its first \";\"");
    else
        g.Ok("tuxedo.servertype", type + ": " + probe + " is present, TuxedoIp is used whole");
    // An empty port means that no address was left in the state, so the listener and the join are
    // both skipped.
    if (s.tuxPort.empty()) return g.SkipRest("no listener address (config.Q9AppServer/TuxedoIp)");
    wsnet::Startup();
    const wsnet::Socket socket = wsnet::Connect(s.tuxHost, s.tuxPort, 3000);
    const std::string at = "listener " + U(s.tuxHost) + ":" + s.tuxPort + " (server type " + type + ")";
    if (socket == wsnet::kNoSocket) {
        g.Fail("tuxedo.listener", at + ": no connection",
            "start the workstation listener or correct Q9AppServer/TuxedoIp: OnStart answers -1");
        return;
    }
    // Connecting is the whole test: nothing is sent, and the socket is closed before the join,
    // which reaches the listener through the Tuxedo library instead.
    wsnet::Close(socket);
    g.Ok("tuxedo.listener", at + ": accepts a connection");
    // By now tuxedo.join is the only check left to skip. The missing library is named before
    // --no-join, so it is the reason shown when both hold.
    if (!lib) return g.SkipRest("no Tuxedo library (tuxedo.library)");
    if (!s.options.join) return g.Skip("tuxedo.join", "not asked (--no-join)");
    Join(s, g, lib, at);
}

}  // namespace morelhost
