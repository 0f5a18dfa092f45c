// Many batches of the Windows build under Wine, each four threads on four database
// sessions of the sample's SQLite database: every batch answers the calls made alone and
// the process ends, within a time limit each. A process that finished its calls and then
// never ended (its last thread waiting in the plug-in's unloading) was once the rare
// outcome of such a batch; the loop gives it many chances to show.
// Skipped when Wine or the Windows build is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

const int kBatches = 100;
const int kLimitSeconds = 60;   // a batch takes one to three seconds
const int kBudgetSeconds = 180;  // no batch starts after this, whatever the count reached

TEST(BatchLoopWine, FourThreadsOnFourSessionsEndEveryTime) {
    const std::string wine = harness::FindWine();
    if (wine.empty()) GTEST_SKIP() << "wine is not installed";
    for (const char* f : {"morel-host.exe", "morel_data.dll", "sqlbridge.dll", "tickport.dll"})
        if (!fs::exists(std::string(MOREL_WIN32_BIN) + "/" + f))
            GTEST_SKIP() << "no " << f << " in " << MOREL_WIN32_BIN << ": build the win32 preset";

    const std::string calls = harness::SourceDir() + "/tests/parity/calls.txt";
    const std::string dir = harness::SampleWorkdir("batch-loop-wine");
    harness::Config cfg;
    cfg.dbname = "sample.db";
    cfg.sessions = "4";
    harness::WriteConfig(dir, cfg);
    fs::copy_file(calls, dir + "/calls.txt", fs::copy_options::overwrite_existing);
    const std::vector<std::string> argv = {wine, std::string(MOREL_WIN32_BIN) + "/morel-host.exe", "--raw",
                                           "--log-stderr", "none", "batch", "calls.txt", "--threads", "4",
                                           "--repeat", "2", "--check", "--quiet"};
    const std::map<std::string, std::string> env = {{"WINEPREFIX", harness::SourceDir() + "/build/wineprefix"},
                                                    {"WINEDEBUG", "-all"}};
    int hung = 0, failed = 0, ran = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 1; k <= kBatches; ++k) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(kBudgetSeconds)) break;
        ++ran;
        harness::RunResult r = harness::RunProgram(argv, dir, env, kLimitSeconds);
        const bool finished = r.err.find("batch: ") != std::string::npos;
        if (r.exitCode == -1) {
            ++hung;
            ADD_FAILURE() << "batch " << k << " still running after " << kLimitSeconds << " s"
                          << (finished ? ", its calls all made" : "") << ": " << r.err.substr(0, 2000);
        } else if (r.exitCode != 0) {
            ++failed;
            ADD_FAILURE() << "batch " << k << " exit " << r.exitCode << ": " << r.err.substr(0, 2000);
        }
        if (hung + failed >= 3) break;  // the cause shows in the first few
    }
    EXPECT_EQ(0, hung) << "of " << ran << " batches";
    EXPECT_EQ(0, failed) << "of " << ran << " batches";
    RecordProperty("batches", ran);
}

}  // namespace
