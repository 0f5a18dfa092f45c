// The Windows build's platform under Wine: its file primitives (morel-platform-check.exe:
// a replacement tied to the file read, a folder refused, paths of more than 260
// characters), and the programs it starts: the Oracle client's version probe
// runs the command interpreter of the system folder and the sqlplus of ORACLE_HOME, each
// by its full path. Copies of morel-planted.exe named Cmd.exe and sqlplus.exe in the
// working folder (which Windows searches first for a bare program name) never run, and
// without a sqlplus under ORACLE_HOME the probe is skipped with a warning. Then cycles of
// loading and freeing the DLL (morel-load-cycles.exe).
// Skipped when Wine or the Windows build is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

const char kEnvironmentKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::string WindowsPath(const std::string& unixPath) {
    std::string p = "Z:" + unixPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

class ProgramsWine : public ::testing::Test {
protected:
    void SetUp() override {
        wine_ = harness::FindWine();
        if (wine_.empty()) GTEST_SKIP() << "wine is not installed";
        for (const char* f : {"morel-host.exe", "morel_data.dll", "sqlbridge.dll", "morel-planted.exe"})
            if (!fs::exists(bin_ + "/" + f)) GTEST_SKIP() << "no " << f << " in " << bin_ << ": build the win32 preset";
        dir_ = harness::SampleWorkdir("programs-wine", 0);
        // A prefix of the test's own, so that the ORACLE_HOME it sets reaches no other
        // test: the shared one's registry copied, its drive linked file by file.
        const std::string shared = harness::SourceDir() + "/build/wineprefix";
        prefix_ = dir_ + "/wineprefix";
        fs::create_directories(prefix_);
        for (const char* f : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"})
            fs::copy_file(shared + "/" + f, prefix_ + "/" + f);
        for (const char* sub : {"dosdevices", "drive_c"}) LinkTree(shared + "/" + sub, prefix_ + "/" + sub);
        harness::Config cfg;
        cfg.dbname = "sample.db";
        harness::WriteConfig(dir_, cfg);
        for (const char* name : {"Cmd.exe", "cmd.exe", "sqlplus.exe"}) Plant(dir_ + "/" + name);
    }
    // The folders of `from` made again at `to`, each file a link to its original and each
    // link copied as it is.
    static void LinkTree(const std::string& from, const std::string& to) {
        fs::create_directories(to);
        for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path target = to / it->path().lexically_relative(from);
            if (it->is_symlink())
                fs::copy_symlink(it->path(), target);
            else if (it->is_directory())
                fs::create_directories(target);
            else
                fs::create_symlink(it->path(), target);
        }
    }
    void TearDown() override {
        // The prefix's own server, started by this test, ended with it.
        const std::string server = wine_.substr(0, wine_.rfind('/') + 1) + "wineserver";
        if (!prefix_.empty() && fs::exists(server)) harness::RunProgram({server, "-k"}, dir_, {{"WINEPREFIX", prefix_}}, 60);
    }
    void Plant(const std::string& path) {
        fs::copy_file(bin_ + "/morel-planted.exe", path, fs::copy_options::overwrite_existing);
    }
    int Wine(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {wine_};
        argv.insert(argv.end(), args.begin(), args.end());
        last_ = harness::RunProgram(argv, dir_, {{"WINEPREFIX", prefix_}, {"WINEDEBUG", "-all"}}, 300);
        return last_.exitCode;
    }
    // One call in a fresh process: its connection runs the version probe.
    void Call() {
        harness::WriteFile(dir_ + "/morel-host.log", "");
        ASSERT_EQ(0, Wine({bin_ + "/morel-host.exe", "--raw", "call", "get_pcf_info", "510050|1001"})) << last_.err;
        EXPECT_EQ(0u, last_.out.find("<out><ErrorMsg code=\"0\"")) << last_.out.substr(0, 200);
    }
    bool LogHas(const std::string& gbk) const { return harness::HostLog(dir_).find(gbk) != std::string::npos; }

    const std::string bin_ = MOREL_WIN32_BIN;
    std::string wine_, dir_, prefix_;
    harness::RunResult last_;
};

TEST_F(ProgramsWine, ProgramsPlantedInTheWorkingFolderNeverRun) {
    // No ORACLE_HOME in the registry: nothing is started.
    Call();
    EXPECT_FALSE(fs::exists(dir_ + "/ran.txt")) << harness::ReadFile(dir_ + "/ran.txt");
    EXPECT_TRUE(LogHas("[CQrySQL::GetClientVersion]ORACLE_HOME下没有sqlplus")) << harness::ToUtf8(harness::HostLog(dir_));

    // An Oracle home whose BIN holds sqlplus.exe: that one runs, through the system's
    // command interpreter, and answers the client version.
    const std::string home = dir_ + "/oracle";
    fs::create_directories(home + "/BIN");
    Plant(home + "/BIN/sqlplus.exe");
    ASSERT_EQ(0, Wine({"reg", "add", kEnvironmentKey, "/v", "ORACLE_HOME", "/d", WindowsPath(home), "/f"}))
        << last_.err;
    Call();
    EXPECT_FALSE(fs::exists(dir_ + "/ran.txt")) << harness::ReadFile(dir_ + "/ran.txt");
    EXPECT_EQ(WindowsPath(home + "/BIN/sqlplus.exe") + "\n", harness::ReadFile(home + "/BIN/ran.txt"));
    EXPECT_TRUE(LogHas("[CQrySQL::Connect]数据库的客户端版本为:10.2.0.1")) << harness::ToUtf8(harness::HostLog(dir_));
}

// A relative ORACLE_HOME names a folder below the working folder: it is refused with a
// warning, no sqlplus.exe planted below the working folder runs (neither ora\BIN nor the
// folder the home would make of itself again below it), and no client library planted
// there is copied.
TEST_F(ProgramsWine, ARelativeOracleHomeIsRefused) {
    for (const char* planted : {"/ora/BIN/sqlplus.exe", "/ora/BIN/ora/BIN/sqlplus.exe"}) {
        fs::create_directories(fs::path(dir_ + planted).parent_path());
        Plant(dir_ + planted);
    }
    harness::WriteFile(dir_ + "/ora/BIN/orasql9.dll", "planted");
    ASSERT_EQ(0, Wine({"reg", "add", kEnvironmentKey, "/v", "ORACLE_HOME", "/d", "ora", "/f"})) << last_.err;
    Call();
    for (const char* ran : {"/ran.txt", "/ora/BIN/ran.txt", "/ora/BIN/ora/BIN/ran.txt"})
        EXPECT_FALSE(fs::exists(dir_ + ran)) << ran << ": " << harness::ReadFile(dir_ + ran);
    EXPECT_FALSE(fs::exists(dir_ + "/ora/BIN/orasql10.dll"));
    EXPECT_TRUE(LogHas("ORACLE_HOME环境变量不是绝对路径，不使用:[ora]"))
        << harness::ToUtf8(harness::HostLog(dir_));
    EXPECT_TRUE(LogHas("[CQrySQL::GetClientVersion]ORACLE_HOME不是绝对路径，不检查客户端版本:[ora]"))
        << harness::ToUtf8(harness::HostLog(dir_));
}

TEST(PlatformWine, FilePrimitivesOfTheWindowsBuild) {
    const std::string wine = harness::FindWine();
    const std::string program = std::string(MOREL_WIN32_BIN) + "/morel-platform-check.exe";
    if (wine.empty()) GTEST_SKIP() << "wine is not installed";
    if (!fs::exists(program)) GTEST_SKIP() << "no " << program << ": build the win32 preset";
    const std::string dir = harness::MakeWorkdir("platform-wine");
    harness::RunResult r = harness::RunProgram(
        {wine, program, WindowsPath(dir)}, dir,
        {{"WINEPREFIX", harness::SourceDir() + "/build/wineprefix"}, {"WINEDEBUG", "-all"}}, 300);
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(" passed, 0 failed")) << r.out;
}

// Load/unload cycles of the Windows build (morel-load-cycles.exe): the DLL loaded,
// handed the registry, its functions enumerated and freed again, 200 times, with a
// configuration at level 0 (every line formatted) and with one far beyond the
// configuration's bound. Every cycle succeeds, no thread is left behind, and what the
// cycles leave in memory is far below what one logger and its formatting buffer hold.
TEST(LoadCyclesWine, CyclesLeaveNoThreadAndNoLoggerBehind) {
    const std::string wine = harness::FindWine();
    const std::string program = std::string(MOREL_WIN32_BIN) + "/morel-load-cycles.exe";
    if (wine.empty()) GTEST_SKIP() << "wine is not installed";
    if (!fs::exists(program)) GTEST_SKIP() << "no " << program << ": build the win32 preset";
    const char kConfig[] = "<if-config>\n<log><loglevel>0</loglevel></log>\n<db><dbname>none.db</dbname></db>\n</if-config>\n";
    for (uintmax_t size : {uintmax_t(0), uintmax_t(300) << 20}) {
        const std::string dir = harness::MakeWorkdir("load-cycles");
        harness::WriteFile(dir + "/if-config.xml", kConfig);
        if (size) fs::resize_file(dir + "/if-config.xml", size);
        harness::RunResult r = harness::RunProgram(
            {wine, program, WindowsPath(std::string(MOREL_WIN32_BIN) + "/morel_data.dll"), "200"}, dir,
            {{"WINEPREFIX", harness::SourceDir() + "/build/wineprefix"}, {"WINEDEBUG", "-all"}}, 300);
        ASSERT_EQ(0, r.exitCode) << r.err;
        // What the library prints of its own (an unreadable configuration) comes first.
        const size_t at = r.out.rfind("cycles: ");
        ASSERT_NE(std::string::npos, at) << r.err;
        const std::string line = r.out.substr(at);
        unsigned long handles0 = 0, handles1 = 0, threads0 = 0, threads1 = 0, kib0 = 0, kib1 = 0;
        ASSERT_EQ(6, sscanf(line.c_str(), "cycles: 200 handles %lu %lu threads %lu %lu memory %lu %lu", &handles0,
                            &handles1, &threads0, &threads1, &kib0, &kib1))
            << line;
        EXPECT_EQ(threads0, threads1) << line;
        // One logger's buffer alone is 1,536 KiB; 199 cycles that each kept one would leave
        // some 300 MiB.
        EXPECT_LT(kib1, kib0 + 16 * 1024) << line;
        RecordProperty(size ? "huge" : "plain", line);
    }
}

}  // namespace
