// The Windows build under Wine against quote files that the Linux build survives: a line
// of 60 MiB (the DLL of a 32-bit host must not run out of memory on it, nor let anything
// thrown cross into the host), a FIFO in the quote file's place (nothing waits), a price
// with a decimal comma (its line refused, as on Linux) and a file whose last line never
// ends (the first call waits a bounded time, then goes without quotes).
// Skipped when Wine or the Windows build is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

class QuoteFeedWine : public ::testing::Test {
protected:
    void SetUp() override {
        wine_ = harness::FindWine();
        if (wine_.empty()) GTEST_SKIP() << "wine is not installed";
        for (const char* f : {"morel-host.exe", "morel_data.dll", "sqlbridge.dll", "tickport.dll"})
            if (!fs::exists(std::string(MOREL_WIN32_BIN) + "/" + f))
                GTEST_SKIP() << "no " << f << " in " << MOREL_WIN32_BIN << ": build the win32 preset";
    }
    // A sample working folder whose configuration names the database relative to it
    // (Wine maps the folder to a drive).
    std::string Workdir(const std::string& name) {
        const std::string dir = harness::SampleWorkdir(name, 3);
        harness::Config cfg;
        cfg.dbname = "sample.db";
        cfg.loglevel = 3;
        harness::WriteConfig(dir, cfg);
        return dir;
    }
    harness::RunResult Host(const std::string& dir, const std::vector<std::string>& args,
                            std::map<std::string, std::string> env = {}) {
        std::vector<std::string> argv = {wine_, std::string(MOREL_WIN32_BIN) + "/morel-host.exe"};
        argv.insert(argv.end(), args.begin(), args.end());
        env["WINEPREFIX"] = harness::SourceDir() + "/build/wineprefix";
        env["WINEDEBUG"] = "-all";
        return harness::RunProgram(argv, dir, env, 300);
    }
    std::string wine_;
};

// The reply is the Linux build's reply to the same call with the sample quotes alone: the
// long line is skipped, with one log line, and every other line is served.
TEST_F(QuoteFeedWine, LineOf60MiBIsSkippedAndTheHostLives) {
    const std::string dir = Workdir("quote-long-line-wine");
    const std::string sample = harness::ReadFile(dir + "/quotes.csv");
    const size_t cut = sample.find("\n1,600010,") + 1;
    harness::WriteFile(dir + "/quotes.csv",
                       sample.substr(0, cut) + std::string(60 * 1024 * 1024, ',') + "\n" + sample.substr(cut));
    harness::RunResult r = Host(dir, {"--raw", "call", "get_pcf_info", "510050|1001"});
    ASSERT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    const std::string expected = harness::Call(harness::SampleWorkdir("quote-long-line-linux"), "get_pcf_info",
                                               "510050|1001");
    EXPECT_EQ(expected + "\n", r.out);
    const std::string log = harness::HostLog(dir);
    EXPECT_NE(std::string::npos, log.find("1 line(s) longer than 65536 bytes skipped (the first is line ")) << log;
}

// A FIFO as the quote file: the call answers at once without quotes, and check answers
// at once with the quote file failed. (Wine shows a FIFO to Windows programs as no file
// at all, so both take it for a missing one.)
TEST_F(QuoteFeedWine, FifoAsTheQuoteFileMakesNothingWait) {
    const std::string dir = Workdir("quote-fifo-wine");
    fs::remove(dir + "/quotes.csv");
    ASSERT_EQ(0, mkfifo((dir + "/quotes.csv").c_str(), 0600));
    harness::RunResult r = Host(dir, {"--raw", "call", "get_pcf_info", "510050|1001"});
    ASSERT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    EXPECT_NE(std::string::npos, r.out.find("lp=\"5.570\" sa=\"10800\" st=\"0\"")) << r.out.substr(0, 400);

    harness::RunResult check = Host(dir, {"check"});
    EXPECT_EQ(1, check.exitCode) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("fail  quotes.file: ")) << check.out;
}

// A last price written with a decimal comma, as a spreadsheet in such a locale quotes it:
// the line is refused with one log line naming it, that stock is valued at its previous
// close, and the reply is the Linux build's to the same file, byte for byte.
TEST_F(QuoteFeedWine, DecimalCommaRefusesItsLineAsOnLinux) {
    const std::string dir = Workdir("quote-decimal-comma-wine");
    std::string sample = harness::ReadFile(dir + "/quotes.csv");
    const size_t at = sample.find("\n1,600000,5.43,");
    ASSERT_NE(std::string::npos, at);
    sample.replace(at + 10, 4, "\"5,43\"");
    harness::WriteFile(dir + "/quotes.csv", sample);
    const std::map<std::string, std::string> env = {{"TICKPORT_SETTLE_MS", "100"}};
    harness::RunResult r = Host(dir, {"--raw", "call", "get_pcf_info", "510050|1001"}, env);
    ASSERT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    EXPECT_NE(std::string::npos, r.out.find("lp=\"5.570\"")) << r.out.substr(0, 600);  // the previous close

    const std::string onLinux = harness::SampleWorkdir("quote-decimal-comma-linux");
    harness::WriteFile(onLinux + "/quotes.csv", sample);
    EXPECT_EQ(harness::Call(onLinux, "get_pcf_info", "510050|1001", env) + "\n", r.out);
    const std::string log = harness::HostLog(dir);
    const size_t line = (size_t)std::count(sample.begin(), sample.begin() + (std::ptrdiff_t)at + 1, '\n') + 1;
    EXPECT_NE(std::string::npos, log.find("1 line(s) refused, a price or volume that is not a number (the first is line " +
                                          std::to_string(line) + ": field 3 (last price) is not a number)"))
        << log;
}

// A quote file whose last line never gets its line end: the first call waits for a whole
// reading no longer than TICKPORT_WAIT_MS, then answers without quotes, with one log line.
TEST_F(QuoteFeedWine, FileThatNeverEndsItsLastLineIsWaitedForABoundedTime) {
    const std::string dir = Workdir("quote-open-line-wine");
    std::string sample = harness::ReadFile(dir + "/quotes.csv");
    sample.pop_back();
    harness::WriteFile(dir + "/quotes.csv", sample);
    harness::RunResult r = Host(dir, {"--raw", "call", "get_pcf_info", "510050|1001"},
                                {{"TICKPORT_SETTLE_MS", "100"}, {"TICKPORT_WAIT_MS", "400"}});
    ASSERT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    EXPECT_NE(std::string::npos, r.out.find("lp=\"5.570\" sa=\"10800\" st=\"0\"")) << r.out.substr(0, 400);
    const std::string log = harness::HostLog(dir);
    EXPECT_NE(std::string::npos, log.find("no whole reading within 400 ms (TICKPORT_WAIT_MS)")) << log;
}

}  // namespace
