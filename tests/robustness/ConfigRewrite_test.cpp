// if-config.xml rewritten by each of the library's two writers (the database settings
// and the configuration record, both replacing a plain password by its encrypted
// form) in a child process that the test kills after each step of the replacement:
// the file is whole every time, the old one before the rename and the new one after,
// and a later rewrite completes and removes what the killed one left. Then the
// rewrite among hostile or unusual files: links planted at temporary names, a
// configuration that is a link, kept permission bits and owner, a file the writer may
// not write, a folder where it may not create a file, temporary files of dead runs.
// The cases that need a writer other than the file's owner run it as "nobody" in a
// child process (the suite runs as root, where permission checks do not apply). Then a
// second user racing links in the working folder it owns, a full file system, a sticky
// folder, a configuration that is not a regular file and a working folder of more than
// 260 characters.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include "data/ConfigInfo.h"
#include "data/QrySQL.h"
#include "platform/Platform.h"
#include "support/Harness.h"
#include "platform/TestSeams.h"

namespace fs = std::filesystem;

namespace {

// The names in a folder that are not the configuration itself.
std::set<std::string> OtherEntries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "if-config.xml") names.insert(e.path().filename().string());
    return names;
}

const int kSteps = 5;  // the steps ReplaceFileAtomically reports to its hook

struct Writer {
    const char* name;
    void (*write)(const std::string& path);
};
const Writer kWriters[] = {
    {"database settings", [](const std::string& path) { CQrySQL::ReadDbConfig(path); }},
    {"configuration record",
     [](const std::string& path) {
         CConfigInfo info(path, 2);
         info.Load();
     }},
};

int g_stopAt = 0;
int g_toParent = -1;

// In the child: at the chosen step, tell the parent and wait to be killed.
void StopAtStep(int step) {
    if (step != g_stopAt) return;
    char c = (char)step;
    if (write(g_toParent, &c, 1) != 1) _exit(3);
    for (;;) pause();
}

// Runs the writer in a child that is killed when it reaches step stopAt (0: never).
// Answers the step at which it was killed, 0 when it finished.
int RunWriter(const Writer& w, const std::string& path, int stopAt) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The log service reads its level from the working folder's file too.
        if (chdir(path.substr(0, path.rfind('/')).c_str()) != 0) _exit(4);
        g_stopAt = stopAt;
        g_toParent = fds[1];
        platform::SetReplaceStepHook(StopAtStep);
        w.write(path);
        _exit(0);
    }
    close(fds[1]);
    char step = 0;
    bool stopped = read(fds[0], &step, 1) == 1;
    close(fds[0]);
    if (stopped) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (stopped) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? step : -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

TEST(ConfigRewrite, AKilledWriterLeavesTheOldFileOrTheNewOne) {
    harness::Config cfg;
    cfg.dbname = "/nowhere/trading.db";
    const std::string dir = harness::MakeWorkdir("rewrite");
    harness::WriteConfig(dir, cfg);
    const std::string path = dir + "/if-config.xml";
    const std::string old = harness::ReadFile(path);

    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        harness::WriteFile(path, old);
        ASSERT_EQ(0, RunWriter(w, path, 0));
        const std::string renewed = harness::ReadFile(path);
        ASSERT_NE(old, renewed) << "the writer should replace the plain password";
        for (int step = 1; step <= kSteps; ++step) {
            SCOPED_TRACE("killed after step " + std::to_string(step));
            harness::WriteFile(path, old);
            ASSERT_EQ(step, RunWriter(w, path, step));
            EXPECT_EQ(step < kSteps ? old : renewed, harness::ReadFile(path));
            ASSERT_EQ(0, RunWriter(w, path, 0)) << "a rewrite after the killed one";
            EXPECT_EQ(renewed, harness::ReadFile(path));
            EXPECT_EQ(OtherEntries(dir), std::set<std::string>()) << "a temporary file was left behind";
        }
    }
}

const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

// Runs CQrySQL::ReadDbConfig on path in a child process, as "nobody" when asked (after
// prepare, run as root). Answers its result (0 or -1), or 99 when the child failed.
int ReadDbConfigInChild(const std::string& path, bool asNobody, const std::function<void()>& prepare = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        if (prepare) prepare();
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0)) _exit(98);
        if (chdir(path.substr(0, path.rfind('/')).c_str()) != 0) _exit(97);
        _exit(CQrySQL::ReadDbConfig(path) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return 99;
    int code = WEXITSTATUS(status);
    return code == 0 ? 0 : code == 1 ? -1 : 99;
}

// The id of a process that has ended.
pid_t DeadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st;
}

class ConfigRewriteFiles : public ::testing::Test {
protected:
    void SetUp() override {
        harness::Config cfg;
        cfg.dbname = "/nowhere/trading.db";
        // What the rewrite writes, made once in a plain folder.
        const std::string plain = harness::MakeWorkdir("rewrite-plain");
        harness::WriteConfig(plain, cfg);
        old_ = harness::ReadFile(plain + "/if-config.xml");
        ASSERT_EQ(0, ReadDbConfigInChild(plain + "/if-config.xml", false));
        renewed_ = harness::ReadFile(plain + "/if-config.xml");
        ASSERT_NE(old_, renewed_);
        ASSERT_EQ(renewed_.find("ro_pass"), std::string::npos);
        // Below /tmp, so that a writer run as "nobody" reaches it wherever the build is.
        char base[] = "/tmp/morel-rewrite-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(base));
        base_ = base;
        ASSERT_EQ(0, chmod(base, 0755));
        dir_ = base_ + "/run";
        fs::create_directories(dir_);
        path_ = dir_ + "/if-config.xml";
        harness::WriteFile(path_, old_);
    }
    void TearDown() override {
        if (base_.empty()) return;
        chmod(dir_.c_str(), 0755);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    static bool Root() { return geteuid() == 0; }
    std::string old_, renewed_, base_, dir_, path_;
};

// Links planted at every name the writer's temporary file once took (the name and its
// process id): the file they point at is never written, and the planted links of a dead
// run are removed.
TEST_F(ConfigRewriteFiles, PlantedLinksAtTemporaryNamesAreNotFollowed) {
    const std::string victim = harness::MakeWorkdir("rewrite-victim") + "/victim";
    harness::WriteFile(victim, "untouched");
    const std::string deadLink = path_ + ".tmp." + std::to_string(DeadPid());
    ASSERT_EQ(0, symlink(victim.c_str(), deadLink.c_str()));
    ASSERT_EQ(0, ReadDbConfigInChild(path_, false, [&] {
        // The old name of the writer's own process, planted before it writes.
        std::string own = path_ + ".tmp." + std::to_string(getpid());
        if (symlink(victim.c_str(), own.c_str()) != 0) _exit(96);
    }));
    EXPECT_EQ("untouched", harness::ReadFile(victim));
    EXPECT_TRUE(S_ISREG(StatOf(path_).st_mode));
    EXPECT_EQ(renewed_, harness::ReadFile(path_));
    EXPECT_EQ(OtherEntries(dir_), std::set<std::string>());
}

// A configuration that is a link: the file it names gets the new text, the link stays.
TEST_F(ConfigRewriteFiles, ALinkIsFollowedAndStays) {
    const std::string realDir = harness::MakeWorkdir("rewrite-real");
    const std::string real = realDir + "/shared-config.xml";
    harness::WriteFile(real, old_);
    fs::remove(path_);
    const std::string linkText = fs::relative(real, dir_).string();
    ASSERT_EQ(0, symlink(linkText.c_str(), path_.c_str()));
    ASSERT_EQ(0, ReadDbConfigInChild(path_, false));
    EXPECT_TRUE(S_ISLNK(StatOf(path_).st_mode));
    EXPECT_EQ(linkText, fs::read_symlink(path_).string());
    EXPECT_EQ(renewed_, harness::ReadFile(real));
    EXPECT_EQ(OtherEntries(dir_), std::set<std::string>());
    EXPECT_EQ(OtherEntries(realDir), std::set<std::string>{"shared-config.xml"});
}

// Permission bits are kept, narrow or read-only; the owner too where the writer may set
// it (root may).
TEST_F(ConfigRewriteFiles, PermissionBitsAndOwnerAreKept) {
    struct Case {
        mode_t mode;
        bool otherOwner;
    };
    const Case cases[] = {{0600, false}, {0640, false}, {0444, false}, {0604, false}, {0640, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.otherOwner ? " owned by nobody" : ""));
        if (c.otherOwner && !Root()) continue;
        ASSERT_EQ(0, chmod(path_.c_str(), 0644));
        harness::WriteFile(path_, old_);
        ASSERT_EQ(0, chmod(path_.c_str(), c.mode));
        if (c.otherOwner) {
            ASSERT_EQ(0, chown(path_.c_str(), kNobody, kNogroup));
        }
        const struct stat before = StatOf(path_);
        ASSERT_EQ(0, ReadDbConfigInChild(path_, false));
        const struct stat after = StatOf(path_);
        EXPECT_EQ(renewed_, harness::ReadFile(path_));
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_uid, after.st_uid);
        EXPECT_EQ(before.st_gid, after.st_gid);
        EXPECT_NE(before.st_ino, after.st_ino) << "replaced through a new file";
        if (c.otherOwner) {
            ASSERT_EQ(0, chown(path_.c_str(), 0, 0));
        }
    }
}

// A file the writer may not write, in a folder it may write: not replaced, and the
// settings read are used all the same (the connection goes on).
TEST_F(ConfigRewriteFiles, AFileTheWriterMayNotWriteIsLeftAlone) {
    if (!Root()) GTEST_SKIP() << "needs root to run the writer as another user";
    ASSERT_EQ(0, chmod(dir_.c_str(), 0777));
    ASSERT_EQ(0, chmod(path_.c_str(), 0444));  // root's, read by everyone
    const struct stat before = StatOf(path_);
    EXPECT_EQ(0, ReadDbConfigInChild(path_, true));
    const struct stat after = StatOf(path_);
    EXPECT_EQ(old_, harness::ReadFile(path_));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(0u, after.st_uid);
    EXPECT_EQ(OtherEntries(dir_), std::set<std::string>());
}

// A folder where the writer may not create a file, with a configuration it may write:
// the file is written in place (same file, same bits).
TEST_F(ConfigRewriteFiles, AReadOnlyFolderGetsTheFileWrittenInPlace) {
    if (!Root()) GTEST_SKIP() << "needs root to run the writer as another user";
    ASSERT_EQ(0, chmod(path_.c_str(), 0600));
    ASSERT_EQ(0, chown(path_.c_str(), kNobody, kNogroup));
    ASSERT_EQ(0, chmod(dir_.c_str(), 0555));
    const struct stat before = StatOf(path_);
    EXPECT_EQ(0, ReadDbConfigInChild(path_, true));
    const struct stat after = StatOf(path_);
    EXPECT_EQ(renewed_, harness::ReadFile(path_));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(OtherEntries(dir_), std::set<std::string>());
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
}

// Temporary files of runs that died are removed at the next rewrite; those of a running
// process and every other name are kept.
TEST_F(ConfigRewriteFiles, TemporaryFilesOfDeadRunsAreRemoved) {
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(getpid());
    const std::set<std::string> removed = {"if-config.xml.tmp." + dead,
                                           "if-config.xml.tmp." + dead + "-0123456789abcdef"};
    const std::set<std::string> kept = {"if-config.xml.tmp." + live + "-00000000000000ff",
                                        "if-config.xml.tmp." + dead + "-0123",
                                        "if-config.xml.tmp.notes",
                                        "if-config.xml.tmp." + dead + "-0123456789ABCDEF",
                                        "if-config.xml.bak",
                                        "other.xml.tmp." + dead};
    for (const auto& n : removed) harness::WriteFile(dir_ + "/" + n, old_);
    for (const auto& n : kept) harness::WriteFile(dir_ + "/" + n, old_);
    ASSERT_EQ(0, ReadDbConfigInChild(path_, false));
    EXPECT_EQ(renewed_, harness::ReadFile(path_));
    EXPECT_EQ(OtherEntries(dir_), kept);
}

const uid_t kOtherUser = 65533;  // the owner of the working folder, a second user

// A second user who owns the working folder swaps if-config.xml, a link, between the
// real configuration and a file only the server's account may write, as fast as it can,
// while the server rewrites the configuration again and again: the foreign file is
// never written, and the real one is rewritten whenever the name led to it throughout.
TEST_F(ConfigRewriteFiles, ALinkSwappedByTheFoldersOwnerNeverGetsAForeignFileReplaced) {
    if (!Root()) GTEST_SKIP() << "needs root to run the folder's owner as another user";
    const std::string realDir = base_ + "/real", secretDir = base_ + "/secret";
    fs::create_directories(realDir);
    fs::create_directories(secretDir);
    ASSERT_EQ(0, chmod(secretDir.c_str(), 0700));
    const std::string real = realDir + "/if-config.xml", victim = secretDir + "/victim.xml";
    harness::WriteFile(victim, "<secret>only the server writes this</secret>");
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));
    fs::remove(path_);
    ASSERT_EQ(0, symlink(real.c_str(), path_.c_str()));
    ASSERT_EQ(0, chown(dir_.c_str(), kOtherUser, kOtherUser));
    ASSERT_EQ(0, lchown(path_.c_str(), kOtherUser, kOtherUser));

    pid_t swapper = fork();
    if (swapper == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(98);
        const std::string next = dir_ + "/next";
        for (;;)
            for (const std::string* target : {&victim, &real}) {
                unlink(next.c_str());
                if (symlink(target->c_str(), next.c_str()) == 0) rename(next.c_str(), path_.c_str());
            }
    }
    int rewrites = 0;
    const std::string original = harness::ReadFile(secretDir + "/victim.xml");
    for (int i = 0; i < 2000; ++i) {
        harness::WriteFile(real, old_);
        CQrySQL::ReadDbConfig(path_);
        if (harness::ReadFile(real) == renewed_) ++rewrites;
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_EQ(original, harness::ReadFile(victim)) << "the foreign file was replaced";
    EXPECT_EQ(OtherEntries(secretDir), std::set<std::string>{"victim.xml"});
    EXPECT_GT(rewrites, 0) << "the real configuration was never rewritten";
}

// A file system full of blocks and of inodes: no temporary file can be made and the
// longer new text has no room, so the configuration stays byte for byte and readable,
// and the settings read are used (where the file was cut and left half-written).
TEST_F(ConfigRewriteFiles, AFullFileSystemLeavesTheConfigurationWhole) {
    if (!Root()) GTEST_SKIP() << "needs root to mount a small file system";
    const std::string full = base_ + "/full";
    fs::create_directories(full);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,nr_inodes=32,mode=0755") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{full};
    // Two whole pages without a blank, so that the printed text (one element a line) needs a third.
    std::string text = "<if-config><db><dbname>/nowhere/trading.db</dbname><username>morel_ro</username>"
                       "<password>ro_pass</password><encryptkey></encryptkey></db>";
    for (int i = 0; text.size() < 8192 - 40; ++i) text += "<k" + std::to_string(i) + ">v</k" + std::to_string(i) + ">";
    text += "<pad>" + std::string(8192 - text.size() - 23, 'x') + "</pad></if-config>";
    ASSERT_EQ(8192u, text.size());
    const std::string path = full + "/if-config.xml";
    harness::WriteFile(path, text);
    // Every block, then every inode.
    {
        int fd = open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'f');
        while (write(fd, page.data(), page.size()) > 0) {
        }
        close(fd);
        for (int i = 0;; ++i) {
            int e = open((full + "/inode" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (e < 0) break;
            close(e);
        }
    }
    EXPECT_EQ(0, ReadDbConfigInChild(path, false)) << "the settings read are not used";
    EXPECT_EQ(text, harness::ReadFile(path));
}

// A sticky folder (1777) holding another user's if-config.xml that everyone may write:
// the rename over it is refused, so the file is written in place and the settings are
// used (where every connection failed until a restart).
TEST_F(ConfigRewriteFiles, AStickyFolderGetsTheFileWrittenInPlace) {
    if (!Root()) GTEST_SKIP() << "needs root to run the writer as another user";
    ASSERT_EQ(0, chmod(dir_.c_str(), 01777));
    ASSERT_EQ(0, chown(path_.c_str(), kOtherUser, kOtherUser));
    ASSERT_EQ(0, chmod(path_.c_str(), 0666));
    const struct stat before = StatOf(path_);
    EXPECT_EQ(0, ReadDbConfigInChild(path_, true));
    const struct stat after = StatOf(path_);
    EXPECT_EQ(renewed_, harness::ReadFile(path_));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(kOtherUser, after.st_uid);
    EXPECT_EQ(OtherEntries(dir_), std::set<std::string>());
}

// A configuration that is a FIFO or a folder: every reader refuses it at once and says
// why, and the call answers (where a FIFO held the first call for ever).
TEST(ConfigNotARegularFile, IsRefusedWithItsReason) {
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a folder");
        const std::string dir = harness::SampleWorkdir(fifo ? "config-fifo" : "config-folder", 0);
        const std::string path = dir + "/if-config.xml";
        fs::remove(path);
        if (fifo)
            ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
        else
            fs::create_directory(path);
        harness::RunResult r = harness::RunProgram(
            {harness::BinDir() + "/morel-host", "--workdir", dir, "--raw", "call", "get_pcf_info", "510050|1001"}, dir, {},
            60);
        EXPECT_EQ(0, r.exitCode) << "the call did not answer: " << r.err;
        EXPECT_NE(std::string::npos, r.out.find("ORA-03114")) << r.out;
        EXPECT_TRUE(harness::LogHas(dir, "[CQrySQL::Connect]读取配置文件失败:[" + path + "],不是普通文件"))
            << harness::ToUtf8(harness::HostLog(dir));
    }
}

// A working folder of 350 characters, beside a folder named by its first 260 characters
// that holds a planted if-config.xml: the plug-in reads, rewrites and connects with the
// working folder's own file, and never touches the planted one.
TEST(LongWorkingFolder, ReadsItsOwnConfigurationOnly) {
    const std::string sample = harness::SampleWorkdir("long-sample", 0);
    std::string dir = harness::MakeWorkdir("long");
    char letter = 'a';
    while (350 - dir.size() > 62) dir += "/" + std::string(60, letter++);
    dir += "/" + std::string(350 - dir.size() - 1, letter);
    ASSERT_EQ(350u, dir.size());
    fs::create_directories(dir);
    const std::string cut = dir.substr(0, 260);
    fs::create_directories(cut);
    ASSERT_NE(cut, dir.substr(0, dir.rfind('/')));
    harness::Config planted;
    planted.dbname = "/nowhere/planted.db";
    harness::WriteConfig(cut, planted);
    const std::string plantedText = harness::ReadFile(cut + "/if-config.xml");
    harness::Config own;
    own.dbname = sample + "/sample.db";
    harness::WriteConfig(dir, own);
    harness::WriteQuotes(dir);

    harness::RunResult r = harness::RunHost(dir, {"--raw", "call", "get_pcf_info", "510050|1001"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(0u, r.out.find("<out><ErrorMsg code=\"0\"")) << r.out.substr(0, 300);
    EXPECT_EQ(plantedText, harness::ReadFile(cut + "/if-config.xml"));
    EXPECT_EQ(std::string::npos, harness::ReadFile(dir + "/if-config.xml").find("ro_pass")) << "not rewritten";
}

}  // namespace
