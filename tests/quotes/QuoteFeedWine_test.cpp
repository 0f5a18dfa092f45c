// The Windows build under Wine against quote files that the Linux build survives: a line
// of 60 MiB (the DLL of a 32-bit host must not run out of memory on it, nor let anything
// thrown cross into the host), a FIFO in the quote file's place (nothing waits), a price
// with a decimal comma (its line refused, as on Linux), a file whose last line never ends
// (the first call waits a bounded time, then goes without quotes) and files renamed over
// the quote file while calls run (read by the library's reader thread).
// Skipped when Wine or the Windows build is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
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

// Calls that run while a feed renames a new file over the quote file every 50 ms: after
// the first reading (in the first call) the checks are made by the library's reader
// thread, whose readings reach the replies; every reply has its quotes.
TEST_F(QuoteFeedWine, ReaderThreadTakesFilesRenamedOverWhileCallsRun) {
    const std::string dir = Workdir("quote-reader-wine");
    const std::string quotes = dir + "/quotes.csv";
    const std::string sample = harness::ReadFile(quotes);
    const size_t at = sample.find("\n1,600000,5.43,");
    ASSERT_NE(std::string::npos, at);
    std::string batch;
    for (int i = 0; i < 600; ++i) batch += "get_pcf_info\t510050|1001\n";
    harness::WriteFile(dir + "/calls.txt", batch);
    std::atomic<bool> stop{false};
    std::thread feed([&] {
        for (int v = 1; !stop; ++v) {
            std::string text = sample;
            text.replace(at + 10, 4, "7." + std::to_string(100 + v % 900));
            harness::WriteFile(quotes + ".new", text);
            // The file replaced stays linked, so that the next new file cannot get its
            // inode number (the Windows build tells files apart by their index alone).
            std::error_code ec;
            fs::create_hard_link(quotes, quotes + "." + std::to_string(v), ec);
            fs::rename(quotes + ".new", quotes);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    harness::RunResult r = Host(dir, {"--raw", "--print0", "batch", "calls.txt", "--threads", "2"},
                                {{"TICKPORT_CHECK_MS", "100"}});
    stop = true;
    feed.join();
    ASSERT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    const std::vector<std::string> replies = harness::SplitAt(r.out, '\0');
    ASSERT_EQ(1200u, replies.size());
    std::set<std::string> prices;
    for (const std::string& reply : replies) {
        const size_t stock = reply.find("<stock sc=\"600000\"");
        ASSERT_NE(std::string::npos, stock) << reply.substr(0, 300);
        const size_t lp = reply.find(" lp=\"", stock);
        ASSERT_NE(std::string::npos, lp);
        const std::string price = reply.substr(lp + 5, reply.find('"', lp + 5) - lp - 5);
        ASSERT_EQ(0u, price.find("7.")) << "a reply without the feed's price: " << price;
        prices.insert(price);
    }
    EXPECT_GT(prices.size(), 3u) << "the readings after the first did not reach the replies";
}

}  // namespace
