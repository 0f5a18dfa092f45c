// The log service: level filter, loglevel parsing, timed re-read, delivery, cut, fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/ConfigFile.h"
#include "log/QZLog.h"
#include "platform/Platform.h"
#include "host/HostGlobals.h"
#include "unit/FakeHost.h"
#include "platform/TestSeams.h"
#include "log/TestSeams.h"

namespace {

// The tests move this clock by hand, so the logger's ten-second interval passes without real
// waiting.
uint32_t g_now = 100000;
uint32_t Now() { return g_now; }

// The temporary stream truncates an existing file and closes at the end of its statement, so the
// whole text can be read back once the path is returned.
std::string WriteConfig(const std::string& name, const std::string& body) {
    std::string path = name;
    std::ofstream(path, std::ios::binary) << body;
    return path;
}

std::string LevelConfig(const std::string& level) {
    return "<?xml version=\"1.0\"?><!-- c --><if-config><log><loglevel>" + level + "</loglevel></log></if-config>";
}

// Gives a test a fresh fake host, an empty line list and a clock at 100000. A logger is built
// inside the test, after the clock hook is in place, because its constructor already stores the
// tick count.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakehost::Install();
        // The component pointer is shared by the whole process, not held per CQZLog, so one found
        // in an earlier test would otherwise still be used.
        qzForgetHostLog();
        fakehost::Host().log.Take();
        g_now = 100000;
        platform::SetTickCountHook(Now);
    }
    void TearDown() override {
        platform::SetTickCountHook(nullptr);
        fakehost::Host().log.failNewRecord = false;
        // Some tests point the host globals at their own local objects or at null; these must be
        // replaced before the next test.
        fakehost::Install();
        qzForgetHostLog();
    }
    // Levels delivered by one write at each level 0..4.
    std::vector<int> Delivered(CQZLog& log) {
        qzWriteDebug(&log, "d");
        qzWriteInfo(&log, "i");
        qzWriteWarn(&log, "w");
        qzWriteError(&log, "e");
        qzWriteFatal(&log, "f");
        std::vector<int> levels;
        // Take also empties the fake's list, so a second call of Delivered sees its own lines
        // only.
        for (auto& l : fakehost::Host().log.Take()) levels.push_back(l.level);
        return levels;
    }
};

TEST_F(LogTest, LevelSettingFiltersLines) {
    // A line passes when its level is not below the setting: "3" drops 0, 1 and 2. Text without a
    // leading number counts as 0 and lets everything through, unlike a missing file, which gives
    // 3.
    struct Case {
        const char* setting;
        std::vector<int> delivered;
    } cases[] = {
        {"0", {0, 1, 2, 3, 4}}, {"3", {3, 4}}, {"4", {4}}, {"5", {}},
        {"-1", {0, 1, 2, 3, 4}}, {"abc", {0, 1, 2, 3, 4}}, {"", {0, 1, 2, 3, 4}}, {" 2x", {2, 3, 4}},
    };
    for (const Case& c : cases) {
        CQZLog log(WriteConfig("level.xml", LevelConfig(c.setting)));
        EXPECT_EQ(c.delivered, Delivered(log)) << "loglevel '" << c.setting << "'";
    }
}

TEST_F(LogTest, MissingFileMeansLevelThreeAndTwoMessages) {
    ::testing::internal::CaptureStdout();
    // Construction must happen while standard output is captured: the switch and the test path are
    // read there, and each failed read prints the message once, without a line end.
    CQZLog log("no-such-dir/if-config.xml");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ("[CQZLog::GetPerfomConfig]出现严重异常！[CQZLog::GetPerfomConfig]出现严重异常！", out);
    EXPECT_EQ(3, log.GetLogLevel());
    EXPECT_EQ((std::vector<int>{3, 4}), Delivered(log));
}

TEST_F(LogTest, WithoutIfConfigRootTheLevelStays) {
    // The file's 0 is not taken; the default set before the read remains.
    CQZLog log(WriteConfig("other-root.xml", "<config><log><loglevel>0</loglevel></log></config>"));
    EXPECT_EQ(3, log.GetLogLevel());
}

TEST_F(LogTest, SettingIsReReadAfterTenSeconds) {
    // The start lies 4096 ticks before the wrap. After 9999 more the counter shows 5903, yet the
    // unsigned difference is still 9999, one short of a re-read.
    g_now = 0xFFFFF000u;  // the ten seconds below cross the counter's wrap
    std::string path = WriteConfig("reread.xml", LevelConfig("3"));
    CQZLog log(path);
    WriteConfig("reread.xml", LevelConfig("0"));
    g_now += 9999;
    EXPECT_EQ((std::vector<int>{3, 4}), Delivered(log)) << "within ten seconds the old level holds";
    // The difference is now 10000. The debug line, written first, triggers the re-read and is then
    // filtered by the new level, so it is delivered too.
    g_now += 1;
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), Delivered(log));
    // an unreadable file falls back to 3 at the next re-read
    WriteConfig("reread.xml", "<if-config><log>");
    // The interval restarted at the last re-read, so this is only half of it and level 0 still
    // holds.
    g_now += 5000;
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), Delivered(log));
    g_now += 5000;
    EXPECT_EQ((std::vector<int>{3, 4}), Delivered(log));
}

// A thread that holds the file's lock may log while another thread's line waits to
// re-read the level: the re-read takes the file's lock before the logger's, never under it.
TEST_F(LogTest, LinesMayBeWrittenWhileTheFileLockIsHeld) {
    std::string path = WriteConfig("filelock.xml", LevelConfig("0"));
    CQZLog log(path);
    g_now += 10000;  // every line below re-reads the level
    std::atomic<bool> held{false}, holderDone{false};
    std::thread holder([&] {
        // The mutex is recursive, so this thread's own line can re-read the level while holding
        // it.
        std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the other line waits by now
        qzWriteError(&log, "under the file's lock");
        holderDone = true;
    });
    while (!held) std::this_thread::yield();
    std::thread other([&] { qzWriteError(&log, "waiting for the file"); });
    // Waits up to about ten real seconds (1000 times 10 ms); the fake clock plays no part here.
    for (int i = 0; i < 1000 && !holderDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!holderDone) {
        fprintf(stderr, "the two lines wait for each other's lock\n");
        std::abort();  // the threads cannot be joined
    }
    holder.join();
    other.join();
    EXPECT_EQ(2u, fakehost::Host().log.Take().size());
}

TEST_F(LogTest, FilteredCallsAlsoRefreshTheSetting) {
    std::string path = WriteConfig("refresh.xml", LevelConfig("4"));
    CQZLog log(path);
    WriteConfig("refresh.xml", LevelConfig("0"));
    g_now += 10000;
    // Write returns 0 for a filtered line and for a delivered one, so the level is checked
    // separately below.
    EXPECT_EQ(0, qzWriteDebug(&log, "filtered or not"));
    EXPECT_EQ(0, log.GetLogLevel());
}

TEST_F(LogTest, NoRegistryNoComponentNoRecordNoContext) {
    CQZLog log(WriteConfig("lvl0.xml", LevelConfig("0")));
    // SetUp dropped the component pointer, so the write has to ask the registry and fails there.
    g_pKnown = nullptr;
    EXPECT_EQ(-1, qzWriteError(&log, "x"));
    EXPECT_EQ(-1, qzWriteDebug(&log, "x")) << "also below the level";

    fakehost::Registry noLog;
    noLog.withLog = false;
    g_pKnown = &noLog;
    EXPECT_EQ(-1, qzWriteError(&log, "x"));
    EXPECT_EQ(-1, qzWriteError(&log, "x"));
    EXPECT_EQ(2, noLog.lookups["cloud.dlog"]) << "looked up on every call until found";

    fakehost::Install();
    fakehost::Host().log.failNewRecord = true;
    EXPECT_EQ(-1, qzWriteError(&log, "x"));
    fakehost::Host().log.failNewRecord = false;

    // The context is checked only after the record has been made and filled, so this path must
    // still release the record.
    g_pContext = nullptr;
    int released = fakehost::Host().log.released;
    EXPECT_EQ(-1, qzWriteError(&log, "x"));
    EXPECT_EQ(released + 1, fakehost::Host().log.released) << "the record is released";
    EXPECT_TRUE(fakehost::Host().log.Take().empty());
}

TEST_F(LogTest, DeliversFormattedTextWithContext) {
    CQZLog log(WriteConfig("fmt.xml", LevelConfig("0")));
    EXPECT_EQ(0, qzWriteWarn(&log, "[%s]%d=%.2f", "CX::Op", 7, 1.5));
    auto lines = fakehost::Host().log.Take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(2, lines[0].level);
    EXPECT_EQ("[CX::Op]7=1.50", lines[0].text);
    EXPECT_EQ(4242u, lines[0].context);
}

TEST_F(LogTest, LongLineIsCut) {
    CQZLog log(WriteConfig("cut.xml", LevelConfig("0")));
    // vsnprintf keeps one byte for the terminator: of 1,572,964 characters, 1,572,863 remain.
    std::string big(QZLOG_BUFFER_SIZE + 100, 'x');
    qzWriteError(&log, "%s", big.c_str());
    auto lines = fakehost::Host().log.Take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(QZLOG_BUFFER_SIZE - 1, lines[0].text.size());
}

// A log component whose delivery throws, to reach the entry functions' handlers.
class ThrowingLog : public fakehost::Log {
public:
    void Write(int32_t z, int32_t level, ILogRecord* rec) override {
        // With throwBelow at 4, levels 0 to 3 throw and a fatal line gets through; with 5, fatal
        // lines throw as well.
        if (level < throwBelow) throw std::runtime_error("host failed");
        fakehost::Log::Write(z, level, rec);
    }
    int throwBelow = 4;
};

class ThrowingRegistry : public IKnown {
public:
    int32_t Lookup(const char* name, void** out) override {
        // The cast to IDLog* comes before the conversion to void*, because the logger casts the
        // void* straight back to IDLog*.
        if (std::string(name) == "cloud.dlog") *out = static_cast<IDLog*>(&log);
        return 0;
    }
    ThrowingLog log;
};

TEST_F(LogTest, DeliveryExceptionBecomesFatalLineOrFallbackFile) {
    CQZLog log(WriteConfig("throw.xml", LevelConfig("0")));
    ThrowingRegistry reg;
    g_pKnown = &reg;
    qzForgetHostLog();
    // The debug delivery throws, Write releases the record and rethrows, and the entry function
    // sends a fatal line instead. It returns -1 even though that line arrives.
    EXPECT_EQ(-1, qzWriteDebug(&log, "x"));
    auto lines = reg.log.Take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(4, lines[0].level);
    EXPECT_EQ("[qzWriteDebug]发生错误！", lines[0].text);
    EXPECT_EQ(2, reg.log.released) << "the record whose delivery failed is released too";

    reg.log.throwBelow = 5;  // fatal delivery fails too
    // The fallback file is appended to and may hold lines of earlier runs, so its content is saved
    // for comparison.
    std::ifstream before(MOREL_FALLBACK_LOG, std::ios::binary);
    std::stringstream old;
    old << before.rdbuf();
    EXPECT_EQ(-1, qzWriteFatal(&log, "x"));
    std::ifstream after(MOREL_FALLBACK_LOG, std::ios::binary);
    std::stringstream now;
    now << after.rdbuf();
    ASSERT_GT(now.str().size(), old.str().size());
    EXPECT_EQ(old.str(), now.str().substr(0, old.str().size())) << "earlier content stays";
    std::string line = now.str().substr(old.str().size());
    // "0" + "YYYY-MM-DD hh:mm:ss " + two blanks + message + line end
    ASSERT_EQ(1 + 20 + 2 + std::string("写日志异常！").size() + 1, line.size());
    EXPECT_EQ('0', line[0]);
    // Offset 20 skips the "0" and 19 characters of the time; the three blanks are the stamp's own
    // last one and the two from the format.
    EXPECT_EQ("   写日志异常！\n", line.substr(20));
}

// The stamp comes from the real clock, not the tick hook, so only its length and separators are
// checked.
TEST(TimeStampTest, Form) {
    std::string s = MakeTimeStamp();
    ASSERT_EQ(20u, s.size());
    EXPECT_EQ('-', s[4]);
    EXPECT_EQ('-', s[7]);
    EXPECT_EQ(' ', s[10]);
    EXPECT_EQ(':', s[13]);
    EXPECT_EQ(':', s[16]);
    EXPECT_EQ(' ', s[19]);
}

}  // namespace
