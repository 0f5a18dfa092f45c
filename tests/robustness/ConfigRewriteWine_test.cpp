// The configuration rewrite of the Windows build under Wine: morel-host.exe makes one
// call, whose connection rewrites if-config.xml (the plain password replaced by its
// encrypted form) before it fails on a database that is not there. Each case prepares
// the folder as a careless operator or an attacker would and checks the files after.
// What Wine does not model is left to the Linux tests of the same rewrite: Windows
// security descriptors (Wine draws a file's access list from its owner's and everyone's
// permission bits only, and gives a new file its own owner), and links opened as links
// (Wine follows a Unix link whatever the flags, so a link planted at a temporary name is
// left in place, never deleted through).
// Skipped when Wine or the Windows build is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

const char kOld[] =
    "<if-config>\n<log><loglevel>0</loglevel></log>\n<db><dbname>none.db</dbname><username>morel_ro</username>"
    "<password>ro_pass</password><encryptkey></encryptkey></db>\n</if-config>\n";

std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

bool Rewritten(const std::string& text) {
    return text.find("ro_pass") == std::string::npos && text.find("<password>") != std::string::npos;
}

class ConfigRewriteWine : public ::testing::Test {
protected:
    void SetUp() override {
        wine_ = harness::FindWine();
        if (wine_.empty()) GTEST_SKIP() << "wine is not installed";
        if (!fs::exists(std::string(MOREL_WIN32_BIN) + "/morel-host.exe"))
            GTEST_SKIP() << "no morel-host.exe in " << MOREL_WIN32_BIN << ": build the win32 preset";
        home_ = harness::MakeWorkdir("rewrite-wine");
        run_ = home_ + "/run";
        fs::create_directories(run_);
        path_ = run_ + "/if-config.xml";
        harness::WriteFile(path_, kOld);
    }
    // Runs a Windows program in the folder; its exit status.
    int Wine(const std::vector<std::string>& args, const std::string& cwd) {
        std::vector<std::string> argv = {wine_};
        argv.insert(argv.end(), args.begin(), args.end());
        last_ = harness::RunProgram(argv, cwd,
                                    {{"WINEPREFIX", harness::SourceDir() + "/build/wineprefix"}, {"WINEDEBUG", "-all"}},
                                    300);
        return last_.exitCode;
    }
    // One call whose first connection reads (and rewrites) the configuration. The host's
    // log is kept beside the folder, which a case may make read-only.
    void Call() {
        Wine({std::string(MOREL_WIN32_BIN) + "/morel-host.exe", "--log", "../host.log", "call", "get_pcf_info",
              "510050|1001"},
             run_);
    }
    std::string Log() const { return harness::ReadFile(home_ + "/host.log"); }

    std::string wine_, home_, run_, path_;
    harness::RunResult last_;
};

TEST_F(ConfigRewriteWine, PlainFileIsReplacedAndNothingIsLeftBeside) {
    Call();
    EXPECT_TRUE(Rewritten(harness::ReadFile(path_))) << last_.err;
    EXPECT_EQ(Entries(run_), std::set<std::string>{"if-config.xml"});
}

TEST_F(ConfigRewriteWine, ALinkIsFollowedAndStays) {
    fs::create_directories(home_ + "/real");
    harness::WriteFile(home_ + "/real/if-config.xml", kOld);
    fs::remove(path_);
    ASSERT_EQ(0, symlink("../real/if-config.xml", path_.c_str()));
    Call();
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_TRUE(Rewritten(harness::ReadFile(home_ + "/real/if-config.xml"))) << last_.err;
    EXPECT_EQ(Entries(home_ + "/real"), std::set<std::string>{"if-config.xml"});
}

// A read-only file is not replaced: the write-back fails, named as a write failure, and
// the connection is still attempted with the password read.
TEST_F(ConfigRewriteWine, AReadOnlyFileIsLeftAlone) {
    ASSERT_EQ(0, chmod(path_.c_str(), 0444));
    Call();
    EXPECT_EQ(kOld, harness::ReadFile(path_));
    EXPECT_NE(Log().find("[CQrySQL::Connect]回填密文密码失败，配置文件未改写"), std::string::npos)
        << harness::ToUtf8(Log());
    EXPECT_NE(Log().find("开始连接数据库!"), std::string::npos) << harness::ToUtf8(Log());
    EXPECT_EQ(Entries(run_), std::set<std::string>{"if-config.xml"});
}

// Temporary files of dead runs are removed; other names stay, and the file a link at
// such a name points to is never touched.
TEST_F(ConfigRewriteWine, TemporaryFilesOfDeadRunsAreRemoved) {
    const std::string victim = home_ + "/victim";
    harness::WriteFile(victim, "untouched");
    ASSERT_EQ(0, symlink(victim.c_str(), (path_ + ".tmp.4000000").c_str()));
    harness::WriteFile(path_ + ".tmp.4000001-0123456789abcdef", kOld);
    harness::WriteFile(path_ + ".tmp.4000002", kOld);
    harness::WriteFile(path_ + ".tmp.notes", kOld);
    harness::WriteFile(path_ + ".bak", kOld);
    Call();
    EXPECT_TRUE(Rewritten(harness::ReadFile(path_))) << last_.err;
    EXPECT_EQ("untouched", harness::ReadFile(victim));
    EXPECT_EQ(Entries(run_), (std::set<std::string>{"if-config.xml", "if-config.xml.tmp.4000000",
                                                    "if-config.xml.tmp.notes", "if-config.xml.bak"}));
}

// The file's attributes survive the replacement.
TEST_F(ConfigRewriteWine, AttributesAreKept) {
    ASSERT_EQ(0, Wine({"cmd", "/c", "attrib", "+h", "if-config.xml"}, run_)) << last_.err;
    Call();
    EXPECT_TRUE(Rewritten(harness::ReadFile(path_))) << last_.err;
    ASSERT_EQ(0, Wine({"cmd", "/c", "attrib", "if-config.xml"}, run_));
    EXPECT_NE(last_.out.find("H "), std::string::npos) << last_.out;
}

// A folder where no file can be made (immutable), with a writable file: written in place,
// a hidden one too.
TEST_F(ConfigRewriteWine, AFolderThatTakesNoNewFileGetsTheFileWrittenInPlace) {
    ASSERT_EQ(0, Wine({"cmd", "/c", "attrib", "+h", "if-config.xml"}, run_)) << last_.err;
    struct stat before {};
    ASSERT_EQ(0, stat(path_.c_str(), &before));
    const std::string chattr = fs::exists("/usr/bin/chattr") ? "/usr/bin/chattr" : "/bin/chattr";
    if (harness::RunProgram({chattr, "+i", run_}, home_).exitCode != 0)
        GTEST_SKIP() << "the file system or the user cannot make a folder immutable";
    Call();
    harness::RunProgram({chattr, "-i", run_}, home_);
    struct stat after {};
    ASSERT_EQ(0, stat(path_.c_str(), &after));
    EXPECT_TRUE(Rewritten(harness::ReadFile(path_))) << last_.err << harness::ToUtf8(Log());
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(Entries(run_), std::set<std::string>{"if-config.xml"});
    ASSERT_EQ(0, Wine({"cmd", "/c", "attrib", "if-config.xml"}, run_));
    EXPECT_NE(last_.out.find("H "), std::string::npos) << last_.out;
}

// The permission bits survive the replacement (Wine draws them from the access list the
// new file is created with).
TEST_F(ConfigRewriteWine, PermissionBitsAreKept) {
    for (mode_t mode : {0644, 0640}) {
        harness::WriteFile(path_, kOld);
        ASSERT_EQ(0, chmod(path_.c_str(), mode));
        Call();
        EXPECT_TRUE(Rewritten(harness::ReadFile(path_))) << last_.err;
        struct stat st {};
        ASSERT_EQ(0, stat(path_.c_str(), &st));
        EXPECT_EQ(mode, st.st_mode & 07777) << std::oct << mode;
    }
}

// A file another host holds open while it writes it in place (as eight hosts starting
// at once on one folder do): the write-back's line names the holder, not a right the
// process lacks, and the call goes on with the password read.
TEST_F(ConfigRewriteWine, AFileHeldByAnotherProcessIsNamedSo) {
    const std::string script =
        "\"$0\" \"$1\" --hold if-config.xml & "
        "for i in $(seq 400); do [ -s if-config.xml.held ] && break; sleep 0.05; done; "
        "\"$0\" \"$2\" --log ../host.log call get_pcf_info '510050|1001'; rc=$?; "
        "touch if-config.xml.release; wait; rm -f if-config.xml.held if-config.xml.release; exit $rc";
    last_ = harness::RunProgram({"/bin/sh", "-c", script, wine_, std::string(MOREL_WIN32_BIN) + "/morel-platform-check.exe",
                                 std::string(MOREL_WIN32_BIN) + "/morel-host.exe"},
                                run_, {{"WINEPREFIX", harness::SourceDir() + "/build/wineprefix"}, {"WINEDEBUG", "-all"}},
                                300);
    EXPECT_EQ(kOld, harness::ReadFile(path_));
    EXPECT_NE(Log().find("[CQrySQL::Connect]回填密文密码失败，配置文件未改写:[Z:"), std::string::npos)
        << harness::ToUtf8(Log());
    EXPECT_NE(Log().find("if-config.xml],文件正被其他进程占用"), std::string::npos) << harness::ToUtf8(Log());
    EXPECT_EQ(Log().find("没有读写权限"), std::string::npos) << harness::ToUtf8(Log());
    EXPECT_NE(Log().find("开始连接数据库!"), std::string::npos) << harness::ToUtf8(Log());
    EXPECT_EQ(Entries(run_), std::set<std::string>{"if-config.xml"});
}

// A configuration far beyond any real one (the good file followed by NUL bytes, sparse)
// is refused by its size, in the logger's creation and the connection's read alike: the
// host goes on, the file is left as it is.
TEST_F(ConfigRewriteWine, AHugeConfigurationIsRefusedAndTheHostGoesOn) {
    fs::resize_file(path_, 300u * 1024 * 1024);
    Call();
    EXPECT_EQ(0, last_.exitCode) << last_.err;
    EXPECT_EQ(0u, last_.out.find("<out><ErrorMsg code=\"-1\"")) << last_.out;
    EXPECT_NE(Log().find("if-config.xml],文件超过1MiB上限，未读取"), std::string::npos) << harness::ToUtf8(Log());
    EXPECT_EQ(300u * 1024 * 1024, fs::file_size(path_));
}

}  // namespace
