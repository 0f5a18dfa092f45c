// morel-host check against the library itself, deployment by deployment: the host, the
// plug-in and the platform libraries copied into a folder of their own (one of them
// left out where the deployment lacks it), a working folder beside it, and ../bin of
// the working folder holding the Tuxedo library where the server is an ELMA one. In
// each, check's lines must say what the library then does: which libraries it could
// use (its log lines at OnStart and at a call) and which server type it logged.
// Built twice, like Check_test.cpp: the Linux build, and the Windows build under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Deployment.h"
#include "Listener.h"
#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

using deploytest::Deployment;
using deploytest::Made;
using deploytest::MakeDeployment;
using deploytest::RunCopiedHost;

// What one side says of the deployment.
struct Verdicts {
    bool database = false;  // the database library is usable
    bool quotes = false;    // the market-data library is usable
    bool tuxedo = false;    // the Tuxedo library is usable
    std::string serverType; // "ELMA", "TUXEDO", or "" when not said
};

std::ostream& operator<<(std::ostream& os, const Verdicts& v) {
    return os << "database " << v.database << ", quotes " << v.quotes << ", tuxedo " << v.tuxedo << ", server type \""
              << v.serverType << "\"";
}

// check's lines: "STATUS NAME: FOUND[ -> TODO]".
Verdicts FromCheck(const std::string& out) {
    Verdicts v;
    for (const std::string& line : harness::SplitAt(out, '\n')) {
        const bool fail = line.compare(0, 4, "fail") == 0;
        size_t name = line.find_first_not_of(' ', 6);
        if (name == std::string::npos) continue;
        std::string rest = line.substr(name);
        if (rest.compare(0, 11, "db.library:") == 0) v.database = !fail;
        if (rest.compare(0, 15, "quotes.library:") == 0) v.quotes = !fail;
        if (rest.compare(0, 15, "tuxedo.library:") == 0) v.tuxedo = !fail;
        if (rest.compare(0, 18, "tuxedo.servertype:") == 0) {
            size_t b = rest.find_first_not_of(' ', 18), e = rest.find(':', 18);
            v.serverType = rest.substr(b, e - b);
        }
    }
    return v;
}

// The library's log of OnStart and one call (GBK lines).
Verdicts FromLibrary(const std::string& log) {
    auto has = [&](const std::string& gbk) { return log.find(gbk) != std::string::npos; };
    Verdicts v;
    v.database = !has("InitImpProcs ERROR!");
    v.quotes = !has("Load TickFetch.dll ERROR!") && !has("Get HQFUNC ERROR!");
    v.tuxedo = has("[TuxedoInit]Enter: ip=");
    if (has("[GetServerType]后台模式：ELMA")) v.serverType = "ELMA";
    if (has("[GetServerType]后台模式：TUXEDO")) v.serverType = "TUXEDO";
    return v;
}

TEST(CheckVerdicts, CheckSaysWhatTheLibraryDoesInEachDeployment) {
#ifdef CHECK_UNDER_WINE
    if (harness::FindWine().empty()) GTEST_SKIP() << "wine is not installed";
#endif
    tuxtest::Listener wsl;
    ASSERT_TRUE(wsl.Start(harness::BinDir() + "/morel-wsl", {"--password", "app-secret"}));
    const struct {
        Deployment d;
        Verdicts expected;
    } cases[] = {
        {{"tuxedo", false, nullptr}, {true, true, true, "TUXEDO"}},
        {{"elma", true, nullptr}, {true, true, true, "ELMA"}},
        {{"no-database-library", false, "sqlbridge.dll"}, {false, true, true, "TUXEDO"}},
        {{"no-quote-library", true, "tickport.dll"}, {true, false, true, "ELMA"}},
        {{"no-tuxedo-library", true, "wtuxws32.dll"}, {true, true, false, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d.name);
        std::string why;
        Made m = MakeDeployment(c.d, wsl.Address(), &why);
        if (!why.empty()) GTEST_SKIP() << why;

        harness::RunResult checked = RunCopiedHost(m, {"check"});
        Verdicts byCheck = FromCheck(checked.out);

        harness::RunResult ran = RunCopiedHost(m, {"--start", "--raw", "call", "get_pcf_info", "510050|1001"});
        ASSERT_NE(std::string::npos, ran.err.find("morel-host: OnStart answered ")) << ran.err;
        Verdicts byLibrary = FromLibrary(harness::HostLog(m.run));

        std::ostringstream both;
        both << "check: " << byCheck << "\nlibrary: " << byLibrary << "\n" << checked.out;
        EXPECT_EQ(byLibrary.database, byCheck.database) << both.str();
        EXPECT_EQ(byLibrary.quotes, byCheck.quotes) << both.str();
        EXPECT_EQ(byLibrary.tuxedo, byCheck.tuxedo) << both.str();
        // The library names its server type only when the Tuxedo library let it start.
        if (!byLibrary.serverType.empty()) {
            EXPECT_EQ(byLibrary.serverType, byCheck.serverType) << both.str();
        }
        EXPECT_EQ(c.expected.serverType, byLibrary.serverType);
        EXPECT_EQ(c.expected.database, byLibrary.database);
        EXPECT_EQ(c.expected.quotes, byLibrary.quotes);
        EXPECT_EQ(c.expected.tuxedo, byLibrary.tuxedo);

        // A deployment that lacks nothing passes check; OnStart joins wherever the Tuxedo
        // library is, and the call answers wherever the database library is.
        EXPECT_EQ(c.d.missing ? 1 : 0, checked.exitCode) << checked.out << checked.err;
        EXPECT_EQ(byLibrary.tuxedo, ran.err.find("OnStart answered 0") != std::string::npos) << ran.err;
        EXPECT_EQ(byLibrary.database, ran.out.find("<ErrorMsg code=\"0\"") != std::string::npos)
            << ran.out.substr(0, 200);
    }
}

}  // namespace
