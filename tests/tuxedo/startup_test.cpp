// OnStart's Tuxedo start-up, each run in a fresh process: with a library that fails on
// cue (what reaches tpinit, how often, the waits between), and through morel-host with
// the real workstation client joining a real morel-wsl.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Listener.h"
#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

// The tests that use this address load the fault library or none at all. Its tpinit only records
// the call and counts it, so nothing has to listen on port 7000.
const std::string kAddress = "127.0.0.1:7000";

// A server home with the working folder run/ below it (the library probe looks in the
// sibling bin/), and an if-config.xml whose plain database password the configuration
// record encrypts in place: the file shows whether the record was created.
struct Server {
    std::string home, run;
    explicit Server(const std::string& name) {
        home = harness::MakeWorkdir(name);
        run = home + "/run";
        fs::create_directories(run);
    }
    // Has to run before the start-up and before ConfigText(), since it writes the if-config.xml
    // both read. Fields not set here keep the defaults of harness::Config.
    void Config(const std::string& ip, const std::string& password) const {
        harness::Config cfg;
        cfg.dbname = run + "/none.db";
        cfg.tuxedoIp = ip;
        cfg.tuxedoPassword = password;
        harness::WriteConfig(run, cfg);
    }
    // An empty file is enough, because it only has to be found. The library that gets loaded is
    // the one named on the driver's command line.
    void PlaceBinLibrary() const {
        fs::create_directories(home + "/bin");
        harness::WriteFile(home + "/bin/libwtuxws32.so", "");
    }
    std::string ConfigText() const { return harness::ReadFile(run + "/if-config.xml"); }
    std::string Log() const { return harness::HostLog(run); }
};

struct Outcome {
    // Keeps 99 when the driver prints nothing, so an empty output cannot pass for the 0 or -1 a
    // case expects.
    int result = 99;
    std::vector<unsigned> waits;
    std::vector<std::string> calls;  // what the library saw, one line per call
    std::string out;
};

// The variant goes between the name and ".so": "_no_tpacall" gives libtuxfault_no_tpacall.so, and
// the empty default gives the complete library.
std::string FaultLib(const std::string& variant = "") { return harness::BinDir() + "/libtuxfault" + variant + ".so"; }

// tuxedo-startup-driver in the working folder with the given library.
Outcome RunStartup(const Server& s, const std::string& library, const std::map<std::string, std::string>& extraEnv = {}) {
    std::map<std::string, std::string> env = extraEnv;
    // Set after the copy, so the record lands in this server's folder even if extraEnv names
    // another one.
    env["TUXFAULT_RECORD"] = s.run + "/calls.txt";
    harness::RunResult r = harness::RunProgram({harness::BinDir() + "/tuxedo-startup-driver", library}, s.run, env, 60);
    Outcome o;
    o.out = r.out;
    // EXPECT rather than ASSERT here and below: a fatal assertion returns without a value, which a
    // function returning Outcome cannot do.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    // For "result 0 waits 50 50" the word is read twice, first as "result" and then as "waits".
    // What is left on the line is the list of waits.
    std::string word;
    in >> word >> o.result >> word;
    EXPECT_EQ(word, "waits") << r.out;
    unsigned w;
    while (in >> w) o.waits.push_back(w);
    std::istringstream rec(harness::ReadFile(s.run + "/calls.txt"));
    // The library appends to calls.txt, so use a new Server for each run: a second run in the same
    // folder would also return the calls of the first.
    for (std::string line; std::getline(rec, line);) o.calls.push_back(line);
    return o;
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    // A line shorter than the prefix compares unequal and is not counted. The bool adds 0 or 1.
    for (const auto& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// Compares bytes, so a Chinese text is found only if the literal is compiled in the encoding the
// log is written in. ToUtf8 in the tests serves only the failure messages.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TuxedoStartupTest, TriesTpinitUpToTenTimesWaiting50msBeforeEachRetry) {
    struct Case {
        const char* name;
        std::string ip;
        const char* succeedAt;
        int result;
        int attempts;
    };
    const Case cases[] = {
        {"first-succeeds", kAddress, "1", 0, 1},
        {"third-succeeds", kAddress, "3", 0, 3},
        // An empty address still makes every attempt, with "WSNADDR=//" alone.
        {"never-succeeds", "", nullptr, -1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s(c.name);
        s.Config(c.ip, "pw");
        std::map<std::string, std::string> env;
        // Without the variable the fault library fails each tpinit. With "3", calls 1 and 2 return
        // -1 and call 3 returns 0.
        if (c.succeedAt) env["TUXFAULT_SUCCEED_AT"] = c.succeedAt;
        Outcome o = RunStartup(s, FaultLib(), env);

        EXPECT_EQ(o.result, c.result);
        // The waits lie between attempts, so there is one fewer: none for 1 attempt, {50, 50} for
        // 3 and nine for 10. A wait after the last failure would make the list too long.
        EXPECT_EQ(o.waits, std::vector<unsigned>(c.attempts - 1, 50));
        // The whole list is compared, so order and number both count: one tpterm first, one buffer
        // and one WSNADDR shared by all the attempts, and one tpfree at the end.
        std::vector<std::string> expected = {"tpterm", "tpalloc TPINIT 256", "tuxputenv WSNADDR=//" + c.ip};
        // The fault library fills the buffer with 'x'. The empty usr and clt and the exact flags
        // therefore appear only if the start-up sets these fields itself.
        for (int i = 0; i < c.attempts; ++i) expected.push_back("tpinit usr= clt= pwd=pw flags=32");
        expected.push_back("tpfree ok");
        EXPECT_EQ(o.calls, expected);
        // One comparison covers both directions: the error line must be there after a failure and
        // must be missing after a success, even when earlier attempts failed.
        EXPECT_EQ(Has(s.Log(), "Tuxedo初始化失败！错误号:12=fault text 12"), c.result != 0);
    }
}

TEST(TuxedoStartupTest, ServerTypeDecidesWhetherBothAddressesReachWsnaddr) {
    struct Case {
        bool libraryInBin;
        const char* logLine;
        const char* wsnaddr;
    };
    const Case cases[] = {
        {true, "[GetServerType]后台模式：ELMA", "tuxputenv WSNADDR=//10.0.0.1:7000;10.0.0.2:7000"},
        {false, "[GetServerType]后台模式：TUXEDO", "tuxputenv WSNADDR=//10.0.0.1:7000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        Server s(c.libraryInBin ? "elma" : "tuxedo");
        s.Config("10.0.0.1:7000;10.0.0.2:7000", "pw");
        if (c.libraryInBin) s.PlaceBinLibrary();
        // A bin folder inside the working folder is not the one probed.
        fs::create_directories(s.run + "/bin");
        // Present in both cases: if the probe looked here, the second case would log ELMA as well.
        harness::WriteFile(s.run + "/bin/libwtuxws32.so", "");

        Outcome o = RunStartup(s, FaultLib(), {{"TUXFAULT_SUCCEED_AT", "1"}});
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(CountPrefix(o.calls, c.wsnaddr), 1) << ::testing::PrintToString(o.calls);
        EXPECT_TRUE(Has(s.Log(), c.logLine)) << harness::ToUtf8(s.Log());
    }
}

TEST(TuxedoStartupTest, PasswordIsCutTo31CharactersAndNeverLogged) {
    // The 31 characters expected to arrive are "0123456789abcdefghij0123456789A". With the closing
    // zero byte they fill the 32 bytes of the passwd field.
    const std::string password = "0123456789abcdefghij0123456789ABCDEFGHIJ";  // 40
    Server s("long-password");
    s.Config(kAddress, password);
    Outcome o = RunStartup(s, FaultLib(), {{"TUXFAULT_SUCCEED_AT", "1"}});
    EXPECT_EQ(o.result, 0);
    // The " flags=32" right after the password pins its end, so a 32nd character would break the
    // match.
    EXPECT_EQ(CountPrefix(o.calls, "tpinit usr= clt= pwd=" + password.substr(0, 31) + " flags=32"), 1)
        << ::testing::PrintToString(o.calls);
    std::string log = s.Log();
    EXPECT_TRUE(Has(log, "[TuxedoInit]Enter: ip=" + kAddress)) << log;
    // Looks for the first 8 characters only, so a shortened password in the log is caught too.
    EXPECT_FALSE(Has(log, password.substr(0, 8))) << log;
}

TEST(TuxedoStartupTest, MissingLibraryOrRequiredFunctionFailsBeforeTheConfigurationIsRead) {
    struct Case {
        const char* name;
        std::string library;
        int result;
        bool configRead;
    };
    const Case cases[] = {
        {"no-library", harness::BinDir() + "/no-such-dir/libwtuxws32.so", -1, false},
        {"no-tpgetrply", FaultLib("_no_tpgetrply"), -1, false},
        // tpacall is optional.
        {"no-tpacall", FaultLib("_no_tpacall"), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s(c.name);
        s.Config(kAddress, "pw");
        const std::string before = s.ConfigText();
        // The comparison with this text further down means something only if the password is still
        // plain at the start, hence the fatal check.
        ASSERT_TRUE(Has(before, "<password>ro_pass</password>"));

        Outcome o = RunStartup(s, c.library, {{"TUXFAULT_SUCCEED_AT", "1"}});
        EXPECT_EQ(o.result, c.result);
        std::string log = s.Log();
        EXPECT_TRUE(Has(log, "[initTuxedoRuntimeEnviroment]Enter")) << log;
        EXPECT_TRUE(Has(log, "[initTuxedoRuntimeEnviroment]Leave")) << log;
        EXPECT_EQ(Has(log, "[GetServerType]"), c.configRead) << log;
        EXPECT_EQ(Has(log, "[TuxedoInit]Enter"), c.configRead) << log;
        // Loading the configuration record encrypts the plain database password.
        EXPECT_EQ(s.ConfigText() == before, !c.configRead);
        EXPECT_EQ(CountPrefix(o.calls, "tpinit"), c.configRead ? 1 : 0);
        // A load failure has to show in the result and not as a message on standard output, where
        // the driver prints its result line.
        EXPECT_FALSE(Has(o.out, "loadTuxedoFunctions:")) << o.out;
    }
}

TEST(TuxedoStartupTest, FailedTpallocIsReportedWithTuxedosErrorAndNothingIsFreed) {
    Server s("tpalloc-fails");
    s.Config(kAddress, "pw");
    // tpinit is set to succeed at once, so a start-up that went on without a buffer would not end
    // in the expected -1.
    Outcome o = RunStartup(s, FaultLib(), {{"TUXFAULT_TPALLOC_FAIL", "1"}, {"TUXFAULT_SUCCEED_AT", "1"}});
    EXPECT_EQ(o.result, -1);
    // The list ends at tpalloc: no WSNADDR is set, no tpinit is tried, and there is no tpfree, as
    // no buffer was handed out.
    EXPECT_EQ(o.calls, (std::vector<std::string>{"tpterm", "tpalloc TPINIT 256"}));
    EXPECT_TRUE(Has(s.Log(), "tpalloc分配TPINIT buffer失败！错误号:7=fault text 7")) << harness::ToUtf8(s.Log());
}

// ---- the real workstation client through the host -------------------------

std::string WslPath() { return harness::BinDir() + "/morel-wsl"; }

TEST(TuxedoHostTest, OnStartJoinsARunningListener) {
    tuxtest::Listener wsl;
    ASSERT_TRUE(wsl.Start(WslPath(), {"--password", "app-secret"}));
    Server s("host-join");
    s.Config(wsl.Address(), "app-secret");

    harness::RunResult r = harness::RunHost(s.run, {"start"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The answer of OnStart is read from standard output. The exit code does not show it: the
    // failing starts below also expect exit code 0, with "-1" printed.
    EXPECT_EQ(r.out, "0\n");
    std::string log = s.Log();
    EXPECT_TRUE(Has(log, "[TuxedoInit]Enter: ip=" + wsl.Address())) << log;
    EXPECT_FALSE(Has(log, "app-secret")) << log;
    EXPECT_FALSE(Has(log, "Tuxedo初始化失败"));
    // Stop() comes before Count(): Start() reads only the first line of the listener's output, and
    // Stop() collects the rest.
    EXPECT_EQ(wsl.Stop(), 0);
    EXPECT_EQ(wsl.Count("accepted"), 1) << wsl.Output();
}

// A listener that takes the connection and never answers: OnStart answers -1 after its ten
// attempts, each given up at the client's time limit (WTUXWS32_TIMEOUT_MS, 1 s by default;
// 100 ms here, so the ten attempts take about a second), where each once waited for its
// reply for 5 s (51 s in all).
TEST(TuxedoHostTest, OnStartGivesUpASilentListener) {
    int port = 0;
    const int silent = harness::SilentListener(&port);
    ASSERT_GE(silent, 0);
    Server s("host-silent");
    s.Config("127.0.0.1:" + std::to_string(port), "pw");
    harness::RunResult r = harness::RunProgram({harness::BinDir() + "/morel-host", "--workdir", s.run, "start"},
                                               s.run, {{"WTUXWS32_TIMEOUT_MS", "100"}}, 30);
    close(silent);
    EXPECT_EQ(r.exitCode, 0) << "OnStart did not answer within 30 s";
    EXPECT_EQ(r.out, "-1\n");
    EXPECT_TRUE(Has(s.Log(), "Tuxedo初始化失败！错误号:12=TPESYSTEM - internal system error")) << harness::ToUtf8(s.Log());
}

TEST(TuxedoHostTest, OnStartFailsAfterTenAttemptsWithTuxedosErrorNumberAndText) {
    struct Case {
        const char* name;
        bool listenerRunning;
        const char* errorLine;
        int refused;
    };
    // A refusal is expected for each of the ten attempts, so a wrong password is retried just like
    // an unreachable listener.
    const Case cases[] = {
        {"listener-stopped", false, "Tuxedo初始化失败！错误号:12=TPESYSTEM - internal system error", 0},
        {"wrong-password", true, "Tuxedo初始化失败！错误号:8=TPEPERM - bad permissions", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tuxtest::Listener wsl;
        ASSERT_TRUE(wsl.Start(WslPath(), {"--password", "app-secret"}));
        std::string address = wsl.Address();
        // Started and then stopped, so the address is well formed but has no listener behind it.
        // The address was taken while the listener ran.
        if (!c.listenerRunning) wsl.Stop();
        Server s(c.name);
        s.Config(address, "not-the-secret");

        harness::RunResult r = harness::RunHost(s.run, {"start"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "-1\n");
        EXPECT_TRUE(Has(s.Log(), c.errorLine)) << harness::ToUtf8(s.Log());
        // Left out for the stopped listener, as a second Stop() returns -1 and would fail the
        // check.
        if (c.listenerRunning) {
            EXPECT_EQ(wsl.Stop(), 0);
            EXPECT_EQ(wsl.Count("refused"), c.refused) << wsl.Output();
            EXPECT_EQ(wsl.Count("accepted"), 0);
        }
    }
}

}  // namespace
