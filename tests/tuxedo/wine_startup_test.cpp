// The Windows build's start-up under Wine: morel-host.exe with morel_data.dll and
// wtuxws32.dll joining a Linux morel-wsl on loopback. Skipped when Wine or the Windows
// build is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Listener.h"
#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

TEST(TuxedoWineTest, WindowsBuildJoinsAListenerOnLoopback) {
    const std::string wine = harness::FindWine();
    const std::string winBin = MOREL_WIN32_BIN;
    if (wine.empty()) GTEST_SKIP() << "wine is not installed";
    // Skipping returns from the test at once, before any listener or working folder exists.
    for (const char* f : {"morel-host.exe", "morel_data.dll", "wtuxws32.dll"})
        if (!fs::exists(winBin + "/" + f)) GTEST_SKIP() << "no " << f << " in " << winBin << ": build the win32 preset";

    struct Case {
        const char* name;
        const char* password;
        const char* out;
        int accepted, refused;
    };
    // The refused case expects ten refusals, one for each tpinit attempt of the start-up, and a
    // printed -1.
    const Case cases[] = {
        {"wine-join", "app-secret", "0\n", 1, 0},
        {"wine-refused", "wrong", "-1\n", 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tuxtest::Listener wsl;
        ASSERT_TRUE(wsl.Start(harness::BinDir() + "/morel-wsl", {"--password", "app-secret"}));
        // Working folder HOME\run with HOME\bin\wtuxws32.dll: the server type is ELMA.
        std::string home = harness::MakeWorkdir(c.name);
        std::string run = home + "/run";
        fs::create_directories(run);
        fs::create_directories(home + "/bin");
        // Only its presence counts, so it can be empty.
        harness::WriteFile(home + "/bin/wtuxws32.dll", "");
        harness::Config cfg;
        cfg.dbname = "none.db";
        cfg.tuxedoIp = wsl.Address();
        cfg.tuxedoPassword = c.password;
        harness::WriteConfig(run, cfg);

        // The prefix under build/ keeps Wine's registry and drives apart from the user's default
        // prefix. WINEDEBUG=-all turns off Wine's debug messages, which would otherwise fill the
        // error output shown on failure.
        harness::RunResult r = harness::RunProgram(
            {wine, winBin + "/morel-host.exe", "start"}, run,
            {{"WINEPREFIX", harness::SourceDir() + "/build/wineprefix"}, {"WINEDEBUG", "-all"}}, 300);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The exit code is 0 in both cases, so this printed answer tells a join from a refusal.
        EXPECT_EQ(r.out, c.out);
        std::string log = harness::HostLog(run);
        EXPECT_NE(log.find("[GetServerType]后台模式：ELMA"), std::string::npos) << harness::ToUtf8(log);
        EXPECT_NE(log.find("[TuxedoInit]Enter: ip=" + wsl.Address()), std::string::npos) << harness::ToUtf8(log);
        EXPECT_EQ(log.find("app-secret"), std::string::npos);
        // Stop() reads the remaining output, so the two counts below are complete only after it.
        // It also returns the listener's own exit status, which must be 0.
        EXPECT_EQ(wsl.Stop(), 0);
        EXPECT_EQ(wsl.Count("accepted"), c.accepted) << wsl.Output();
        EXPECT_EQ(wsl.Count("refused"), c.refused) << wsl.Output();
    }
}

}  // namespace
