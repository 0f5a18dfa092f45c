// tickport: look-up, record layout, reload of a changed snapshot file, lifetime of
// records handed out (within a call and outside one), reads while a feed rewrites the
// file, the limits of a reading, fields that are not numbers, files that are not regular,
// and whole readings (feeds that write in place, clocks that disagree) on a hand clock.
#include "tickport.h"
#include "tickport_test_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "host/HostInterfaces.h"

namespace fs = std::filesystem;

namespace {

double D(const void* rec, size_t off) {
    double v;
    std::memcpy(&v, static_cast<const unsigned char*>(rec) + off, sizeof v);
    return v;
}
int32_t I(const void* rec, size_t off) {
    int32_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(rec) + off, sizeof v);
    return v;
}

// The host's log component as the library finds it through the registry handed to init.
class Log : public IKnown, public IDLog {
public:
    struct Rec final : ILogRecord {
        std::string text;
        void SetText(const char* t) override { text = t; }
        void SetContext(uint32_t) override {}
        void Release() override { delete this; }
    };
    int32_t Lookup(const char* name, void** out) override {
        if (std::string(name) == "cloud.dlog") *out = static_cast<IDLog*>(this);
        return 0;
    }
    ILogRecord* NewRecord() override { return new Rec; }
    void Write(int32_t, int32_t, ILogRecord* r) override {
        std::lock_guard<std::mutex> g(mutex_);
        lines_.push_back(static_cast<Rec*>(r)->text);
    }
    // The lines written so far that hold text.
    std::vector<std::string> With(const std::string& text) {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<std::string> found;
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) found.push_back(l);
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The steady clock, driven by hand: a waiting fetch's pause moves it on and runs the
// feed's next step on cue.
struct HandClock {
    std::atomic<long long> ms{1LL << 40};  // ahead of any real clock reading of the process
    std::function<void(long long)> onPause;
    static long long Now(void* c) { return static_cast<HandClock*>(c)->ms.load(); }
    static void Pause(void* c, long long ms) {
        HandClock* h = static_cast<HandClock*>(c);
        h->ms += ms;
        if (h->onPause) h->onPause(h->ms.load());
    }
};

// Each test reads its own snapshot file, checked on every call unless it says otherwise,
// and logs through a host log of its own.
class TickportTest : public ::testing::Test {
protected:
    void SetUp() override {
        init(static_cast<IKnown*>(&log_));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("tickport-test-" + std::to_string(::getpid())) / info->name();
        fs::create_directories(dir_);
        path_ = (dir_ / "quotes.csv").string();
        setenv("TICKPORT_QUOTES", path_.c_str(), 1);
        setenv("TICKPORT_CHECK_MS", "0", 1);
        setenv("TICKPORT_RETAIN_MS", "3600000", 1);  // records handed out outlive the test
        setenv("TICKPORT_SETTLE_MS", "0", 1);        // every reading taken at once
        tickportReadSettings();
    }
    void TearDown() override {
        tickportSetTestClock(nullptr, nullptr, nullptr);
        unsetenv("TICKPORT_WAIT_MS");
        unsetenv("TICKPORT_UNSETTLED_MS");
        init(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes the file in place (the same file, truncated and written again), its
    // modification time the wall clock's moved by skew and on by one millisecond a write,
    // so that every write is a change.
    void WriteInPlace(const std::string& text, std::chrono::milliseconds skew = std::chrono::milliseconds(0)) {
        {
            std::ofstream out(path_, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
            out << text;
        }
        fs::last_write_time(path_, fs::file_time_type::clock::now() + skew + std::chrono::milliseconds(++generation_));
    }
    Log log_;
    // Writes a new file renamed over the old one, its modification time an hour behind
    // the wall clock and on by one millisecond a write, so that a rewrite within the
    // clock's resolution still counts as a change.
    void Write(const std::string& text) {
        std::string tmp = path_ + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << text;
        }
        fs::last_write_time(tmp, fs::file_time_type::clock::now() - std::chrono::hours(1) +
                                     std::chrono::milliseconds(++generation_));
        fs::rename(tmp, path_);
    }
    // Whole readings as in production, on the hand clock: settling 1 s, fetches of a
    // process without a reading waiting at most 3 s, a file that gives no whole reading
    // for 10 s warned about.
    void SettleOnTheHandClock() {
        setenv("TICKPORT_SETTLE_MS", "1000", 1);
        setenv("TICKPORT_WAIT_MS", "3000", 1);
        setenv("TICKPORT_UNSETTLED_MS", "10000", 1);
        tickportSetTestClock(&HandClock::Now, &HandClock::Pause, &clock_);
        tickportReadSettings();
    }
    // Version v of a file of kSecurities securities, each at last price v.
    static constexpr int kSecurities = 40;
    static std::string Version(int v) {
        std::string text;
        for (int c = 0; c < kSecurities; ++c) text += "1," + std::to_string(600000 + c) + "," + std::to_string(v) + "\n";
        return text;
    }
    // The first half of a version, cut at a line end (the worst cut: it looks whole).
    static std::string Half(int v) {
        const std::string t = Version(v);
        return t.substr(0, t.find('\n', t.size() / 2) + 1);
    }
    // The version a call reads: -1 when a security is missing (a partial reading served),
    // -2 when prices of two versions mix, 0 when none is served.
    static int Served() {
        tickportBeginCall();
        int version = 0;
        for (int c = 0; c < kSecurities && version >= 0; ++c) {
            const void* r = tickFetch('1', std::to_string(600000 + c).c_str());
            if (!r) {
                version = c == 0 ? 0 : -1;
                if (c == 0)
                    for (int d = 1; d < kSecurities; ++d)
                        if (tickFetch('1', std::to_string(600000 + d).c_str())) version = -1;
                break;
            }
            const int v = (int)D(r, 182);
            if (c == 0) version = v;
            else if (v != version) version = -2;
        }
        tickportEndCall();
        return version;
    }
    std::string Status() {
        char buf[4096];
        const int n = tickStatus(buf, sizeof buf);
        EXPECT_EQ(n, (int)std::strlen(buf));
        return n < 0 ? "" : std::string(buf, (size_t)n);
    }
    static std::string Value(const std::string& status, const std::string& key) {
        const size_t at = status.find("\n" + key + "=");
        if (at == std::string::npos) return status.compare(0, key.size() + 1, key + "=") == 0
                                                 ? status.substr(key.size() + 1, status.find('\n') - key.size() - 1)
                                                 : "(absent)";
        const size_t from = at + key.size() + 2;
        return status.substr(from, status.find('\n', from) - from);
    }
    fs::path dir_;
    std::string path_;
    int generation_ = 0;
    HandClock clock_;
};

// One line with a distinct value in every field: last 9.5, bid prices 10.k, bid
// volumes 100+k, ask prices 20.k, ask volumes 200+k (k = level).
std::string FullLine(const std::string& market, const std::string& code) {
    std::string s = market + "," + code + ",9.5";
    for (int k = 1; k <= 10; ++k) s += "," + std::to_string(10 + k / 100.0);
    for (int k = 1; k <= 10; ++k) s += "," + std::to_string(100 + k);
    for (int k = 1; k <= 10; ++k) s += "," + std::to_string(20 + k / 100.0);
    for (int k = 1; k <= 10; ++k) s += "," + std::to_string(200 + k);
    return s + "\n";
}

TEST_F(TickportTest, RecordHoldsBothLaddersAtTheirOffsets) {
    Write("# market,code,last,...\n\n" + FullLine("1", "600000") + " 2 , 000001 , 3.25 , 3.24\r\n");
    const void* rec = tickFetch('1', "600000");
    ASSERT_NE(rec, nullptr);
    EXPECT_DOUBLE_EQ(D(rec, TICKPORT_OFF_LAST), 9.5);
    EXPECT_EQ(TICKPORT_OFF_LAST, 182);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_DOUBLE_EQ(D(rec, 274 + 8 * k), 10 + (k + 1) / 100.0);
        EXPECT_DOUBLE_EQ(D(rec, 354 + 8 * k), 20 + (k + 1) / 100.0);
        EXPECT_EQ(I(rec, 434 + 4 * k), 101 + k);
        EXPECT_EQ(I(rec, 474 + 4 * k), 201 + k);
    }
    // Outside the fields the block is zero up to its last byte.
    const unsigned char* b = static_cast<const unsigned char*>(rec);
    for (size_t i = 0; i < 182; ++i) ASSERT_EQ(b[i], 0) << i;
    for (size_t i = 514; i < TICKPORT_RECORD_SIZE; ++i) ASSERT_EQ(b[i], 0) << i;

    // Blanks and a CR line end are trimmed; missing trailing fields read as 0.
    const void* shortRec = tickFetch('2', "000001");
    ASSERT_NE(shortRec, nullptr);
    EXPECT_DOUBLE_EQ(D(shortRec, 182), 3.25);
    EXPECT_DOUBLE_EQ(D(shortRec, 274), 3.24);
    EXPECT_DOUBLE_EQ(D(shortRec, 282), 0.0);
    EXPECT_EQ(I(shortRec, 434), 0);
    EXPECT_DOUBLE_EQ(D(shortRec, 354), 0.0);
}

TEST_F(TickportTest, LooksUpByMarketAndCode) {
    Write("1,510050,2.5\n2,510050,7.5\n1,600000,bad\n");  // a price that is no number: no quote
    const void* sh = tickFetch('1', "510050");
    const void* sz = tickFetch('2', "510050");
    ASSERT_NE(sh, nullptr);
    ASSERT_NE(sz, nullptr);
    EXPECT_DOUBLE_EQ(D(sh, 182), 2.5);
    EXPECT_DOUBLE_EQ(D(sz, 182), 7.5);
    EXPECT_EQ(tickFetchGz('1', "510050"), sh);
    EXPECT_EQ(tickFetch('1', "600000"), nullptr);

    EXPECT_EQ(tickFetch('1', "999999"), nullptr);
    EXPECT_EQ(tickFetch('3', "510050"), nullptr);
    EXPECT_EQ(tickFetch(1, "510050"), nullptr);  // the market character, not its digit
    EXPECT_EQ(tickFetch('1', "51005"), nullptr);
    EXPECT_EQ(tickFetch('1', ""), nullptr);
    EXPECT_EQ(tickFetch('1', nullptr), nullptr);
}

TEST_F(TickportTest, MissingFileServesNothingUntilItAppears) {
    EXPECT_EQ(tickFetch('1', "600000"), nullptr);
    Write("1,600000,4.0\n");
    const void* rec = tickFetch('1', "600000");
    ASSERT_NE(rec, nullptr);
    EXPECT_DOUBLE_EQ(D(rec, 182), 4.0);
    fs::remove(path_);
    EXPECT_EQ(tickFetch('1', "600000"), nullptr);
    EXPECT_DOUBLE_EQ(D(rec, 182), 4.0);  // still readable
}

TEST_F(TickportTest, ChangedFileIsReadAgainAndOldRecordsStayValid) {
    Write("1,600000,1.0\n1,600001,5.0\n");
    const void* v1 = tickFetch('1', "600000");
    const void* same1 = tickFetch('1', "600001");
    ASSERT_NE(v1, nullptr);

    Write("1,600000,2.0\n1,600001,5.0\n");
    const void* v2 = tickFetch('1', "600000");
    ASSERT_NE(v2, nullptr);
    EXPECT_NE(v2, v1);
    EXPECT_DOUBLE_EQ(D(v2, 182), 2.0);
    EXPECT_DOUBLE_EQ(D(v1, 182), 1.0);              // the record handed out is unchanged
    EXPECT_EQ(tickFetch('1', "600001"), same1);     // an unchanged quote keeps its record

    // Within the check interval a change is not seen; once it has passed, it is.
    setenv("TICKPORT_CHECK_MS", "3600000", 1);
    Write("1,600000,3.0\n");
    EXPECT_EQ(tickFetch('1', "600000"), v2);
    setenv("TICKPORT_CHECK_MS", "0", 1);
    tickportReadSettings();
    const void* v3 = tickFetch('1', "600000");
    EXPECT_DOUBLE_EQ(D(v3, 182), 3.0);
    EXPECT_EQ(tickFetch('1', "600001"), nullptr);   // gone from the new snapshot
    EXPECT_DOUBLE_EQ(D(same1, 182), 5.0);
    EXPECT_DOUBLE_EQ(D(v1, 182), 1.0);
}

// The settings are read when a check is due, not on every fetch: within a long
// interval a new TICKPORT_QUOTES is not followed until they are read again.
TEST_F(TickportTest, SettingsAreReadWhenACheckIsDue) {
    Write("1,600000,1.0\n");
    ASSERT_NE(tickFetch('1', "600000"), nullptr);
    std::string other = (dir_ / "other.csv").string();
    {
        std::ofstream out(other, std::ios::binary);
        out << "1,600000,7.0\n";
    }
    setenv("TICKPORT_CHECK_MS", "3600000", 1);
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600000"), 182), 1.0);  // the longer interval is read
    setenv("TICKPORT_QUOTES", other.c_str(), 1);
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600000"), 182), 1.0);  // not read within it
    setenv("TICKPORT_CHECK_MS", "0", 1);
    tickportReadSettings();
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600000"), 182), 7.0);
}

// Readers never see a torn record: every line of every version has last price,
// bid 1 and ask 1 equal to the version number.
TEST_F(TickportTest, ReadsStayConsistentWhileTheFileIsRewritten) {
    auto version = [](int v) {
        std::string text;
        for (int c = 0; c < 50; ++c) {
            std::string p = std::to_string(v);
            text += "1," + std::to_string(600000 + c) + "," + p + "," + p;
            for (int k = 0; k < 19; ++k) text += ",0";
            text += "," + p + "\n";
        }
        return text;
    };
    Write(version(0));
    ASSERT_NE(tickFetch('1', "600000"), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    std::vector<const void*> seen[4];
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 20000 && !stop; ++i) {
                const void* r = tickFetch('1', std::to_string(600000 + i % 50).c_str());
                if (!r) continue;
                double last = D(r, 182);
                if (D(r, 274) != last || D(r, 354) != last) ++bad;
                if (i % 97 == 0) seen[t].push_back(r);
            }
        });
    }
    for (int v = 1; v <= 30; ++v) Write(version(v));
    stop = true;
    for (auto& th : readers) th.join();
    EXPECT_EQ(bad.load(), 0);
    for (auto& list : seen)
        for (const void* r : list) EXPECT_EQ(D(r, 274), D(r, 182));
}

// Superseded records handed out are kept for the retention time, then freed: a file
// that changes on every fetch keeps memory bounded, and the record a caller holds is
// never changed while it is kept.
TEST_F(TickportTest, SupersededRecordsAreFreedAfterTheRetentionTime) {
    std::vector<const void*> held;
    unsigned long before = 0;  // counted once this test's file has replaced the last test's
    for (int v = 1; v <= 20; ++v) {
        Write("1,600000," + std::to_string(v) + "\n1,600001,5.0\n");
        held.push_back(tickFetch('1', "600000"));
        tickFetch('1', "600001");
        if (v == 1) before = tickportRetainedRecords();
    }
    // Nineteen superseded records of 600000 kept; 600001 never changed.
    EXPECT_EQ(before + 19, tickportRetainedRecords());
    for (int v = 1; v <= 20; ++v) EXPECT_DOUBLE_EQ(D(held[v - 1], 182), v);

    setenv("TICKPORT_RETAIN_MS", "0", 1);
    tickportReadSettings();
    for (int v = 21; v <= 200; ++v) {
        Write("1,600000," + std::to_string(v) + "\n1,600001,5.0\n");
        const void* r = tickFetch('1', "600000");
        ASSERT_DOUBLE_EQ(D(r, 182), v);
        EXPECT_EQ(0u, tickportRetainedRecords()) << "version " << v;
    }
}

// A call reads the file's reading current at its first fetch to its end: its records stay
// readable with a retention of 0 while the file changes under it, other callers get the
// new readings meanwhile, and the reading is let go at the call's end, so memory stays
// bounded however long the churn lasts.
TEST_F(TickportTest, ACallReadsOneReadingToItsEndWhateverTheRetention) {
    setenv("TICKPORT_RETAIN_MS", "0", 1);
    tickportReadSettings();
    auto version = [](int v) {
        return "1,600000," + std::to_string(v) + "\n1,600001," + std::to_string(10 * v) + "\n";
    };
    auto lastOf = [](const char* code) {
        double d = -1;
        std::thread([&] { d = D(tickFetch('1', code), 182); }).join();  // outside any call
        return d;
    };
    Write(version(1));
    const unsigned long long superseded = tickportSupersededWhileHeld();
    tickportBeginCall();
    const void* first = tickFetch('1', "600000");
    ASSERT_NE(first, nullptr);
    for (int v = 2; v <= 100; ++v) {
        Write(version(v));
        ASSERT_DOUBLE_EQ(lastOf("600000"), v);  // others get each new reading
        tickportBeginCall();  // an inner pair is part of the call
        EXPECT_DOUBLE_EQ(D(tickFetch('1', "600001"), 182), 10.0);
        tickportEndCall();
        EXPECT_DOUBLE_EQ(D(first, 182), 1.0);
        // Only the call's reading is held; the readings between were freed.
        ASSERT_EQ(1u, tickportHeldVersions());
        ASSERT_EQ(0u, tickportRetainedRecords());
    }
    EXPECT_EQ(superseded + 1, tickportSupersededWhileHeld());
    tickportEndCall();
    EXPECT_EQ(0u, tickportHeldVersions());
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600001"), 182), 1000.0);
}

// The limits of a reading: a line over 64 KB is skipped (however long: nothing of it is
// kept), a market or code over 64 bytes makes its line name no security, a number over
// 64 bytes is still read whole, fields after the 43rd are not looked at; the other lines
// are served, and the reading writes one log line about the long lines.
TEST_F(TickportTest, LinesOverTheLimitsAreSkippedWithOneLogLine) {
    const std::string atLimit = "1,600003,3.5" + std::string(65536 - 12, ',');  // 65536 bytes
    const std::string overLimit = "1,600004,4.5" + std::string(65537 - 12, ',');
    std::string fields50 = "1,600005,5.5";
    for (int k = 1; k <= 47; ++k) fields50 += "," + std::to_string(k);  // last price + 47
    Write("1,600000,1.5\n" + std::string(20 * 1024 * 1024, ',') + "\n1,600002,2.5\n" + atLimit + "\n" + overLimit +
          "\n1," + std::string(65, '7') + ",6.5\n1,600006," + std::string(65, '1') + ",9\n" + fields50 + "\n");
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600000"), 182), 1.5);
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600002"), 182), 2.5);
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600003"), 182), 3.5);
    EXPECT_EQ(tickFetch('1', "600004"), nullptr);
    EXPECT_EQ(tickFetch('1', std::string(65, '7').c_str()), nullptr);
    EXPECT_EQ(tickFetch('1', std::string(64, '7').c_str()), nullptr);
    const void* longNumber = tickFetch('1', "600006");
    ASSERT_NE(longNumber, nullptr);
    EXPECT_DOUBLE_EQ(D(longNumber, 182), std::strtod(std::string(65, '1').c_str(), nullptr));
    EXPECT_DOUBLE_EQ(D(longNumber, 274), 9.0);
    const void* wide = tickFetch('1', "600005");
    ASSERT_NE(wide, nullptr);
    EXPECT_DOUBLE_EQ(D(wide, 354 + 8 * 9), 30.0);  // field 43: the tenth ask price
    EXPECT_EQ(I(wide, 474 + 4 * 9), 40);           // field 43 is the last: the tenth ask volume
    for (int i = 0; i < 5; ++i) tickFetch('1', "600000");
    const auto lines = log_.With("longer than 65536 bytes");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("2 line(s) longer than 65536 bytes skipped (the first is line 2)"))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(path_)) << lines[0];
}

// A file over 64 MiB is not read: the quotes read before stay, with one log line.
TEST_F(TickportTest, FileOverTheLimitIsNotRead) {
    Write("1,600000,1.5\n");
    ASSERT_DOUBLE_EQ(D(tickFetch('1', "600000"), 182), 1.5);
    {
        std::ofstream out(path_ + ".big", std::ios::binary);
        out << "1,600000,2.5\n";
    }
    fs::resize_file(path_ + ".big", 64ull * 1024 * 1024 + 1);  // sparse: nothing written
    fs::rename(path_ + ".big", path_);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(D(tickFetch('1', "600000"), 182), 1.5);
    EXPECT_EQ(1u, log_.With("more than the limit of 67108864").size());
    Write("1,600000,3.5\n");
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600000"), 182), 3.5);
}

// A FIFO or a folder where the file should be is refused at once, with one log line
// however often it is looked at, and serves no quotes; a regular file there again is read.
TEST_F(TickportTest, FileThatIsNoRegularFileIsRefusedWithoutWaiting) {
    struct Case {
        const char* name;
        bool fifo;
    } cases[] = {{"fifo", true}, {"folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("1,600000,1.5\n");
        ASSERT_NE(tickFetch('1', "600000"), nullptr);
        fs::remove(path_);
        if (c.fifo)
            ASSERT_EQ(0, mkfifo(path_.c_str(), 0600));
        else
            fs::create_directory(path_);
        const size_t before = log_.With("is not a regular file").size();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(tickFetch('1', "600000"), nullptr);
        EXPECT_EQ(before + 1, log_.With("is not a regular file").size());
        fs::remove(path_);
    }
    Write("1,600000,2.5\n");
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600000"), 182), 2.5);
}

// A process that starts while a feed rewrites the file in place never serves a partial
// reading: its first fetch waits until the file has stayed unchanged for the settle
// time, and every later in-place rewrite is taken only once it has settled too. The feed:
// the first half (cut at a line end), 400 ms later the whole, then 1.5 s of quiet.
TEST_F(TickportTest, FreshProcessUnderAnInPlaceFeedNeverServesAPartialReading) {
    SettleOnTheHandClock();
    int version = 1;
    long long cycleStart = clock_.ms;
    bool halfWritten = true;
    auto feed = [&](long long now) {
        if (halfWritten && now - cycleStart >= 400) {
            WriteInPlace(Version(version));
            halfWritten = false;
        } else if (!halfWritten && now - cycleStart >= 1900) {
            ++version;
            cycleStart = now;
            WriteInPlace(Half(version));
            halfWritten = true;
        }
    };
    Write(Version(0));  // an earlier process's file...
    WriteInPlace(Half(version));  // ...being rewritten as this one starts
    clock_.onPause = feed;
    EXPECT_EQ(1, Served());  // waited for the whole of version 1
    EXPECT_GE(clock_.ms - cycleStart, 1400);
    std::set<int> seen;
    for (int step = 0; step < 400; ++step) {  // 20 feed cycles, a look every 100 ms
        clock_.ms += 100;
        feed(clock_.ms);
        const int v = Served();
        ASSERT_GT(v, 0) << "step " << step << ": " << (v == -1 ? "a partial reading" : "mixed or no quotes");
        seen.insert(v);
    }
    EXPECT_GE(seen.size(), 15u);  // the versions do reach the callers
    EXPECT_TRUE(log_.With("no whole reading").empty());
}

// A feed that rewrites the file in place without ever pausing for the settle time: the
// last whole reading stays served (never one of the rewrites), one warning names the
// cause however long it goes on, and the status says so; once the feed stops, its last
// version is taken. A fresh process under such a feed waits the bounded time, then
// serves no quotes until a whole reading is taken.
TEST_F(TickportTest, FeedThatNeverPausesKeepsTheLastWholeReadingAndWarnsOnce) {
    SettleOnTheHandClock();
    Write(Version(1));
    WriteInPlace(Version(1));
    clock_.ms += 1000;
    ASSERT_EQ(1, Served());
    int version = 1;
    for (int step = 0; step < 300; ++step) {  // 60 s, a rewrite every 200 ms, some cut short
        clock_.ms += 200;
        ++version;
        WriteInPlace(step % 3 == 0 ? Half(version) : Version(version));
        ASSERT_EQ(1, Served()) << "step " << step;
    }
    const auto warnings = log_.With("rewritten in place without pause: write a new file and rename it over");
    ASSERT_EQ(1u, warnings.size());
    EXPECT_NE(std::string::npos, warnings[0].find(path_)) << warnings[0];
    EXPECT_NE(std::string::npos, warnings[0].find("the last whole reading is kept")) << warnings[0];
    std::string status = Status();
    EXPECT_EQ("whole", Value(status, "reading")) << status;
    EXPECT_EQ("no", Value(status, "settled")) << status;
    EXPECT_EQ("rewritten in place without pause: write a new file and rename it over", Value(status, "warning"));
    EXPECT_EQ(std::to_string(300 * 200), Value(status, "age_ms")) << status;

    clock_.ms += 1000;  // the feed stopped on a whole version
    EXPECT_EQ(version, Served());
    status = Status();
    EXPECT_EQ("", Value(status, "warning")) << status;
    EXPECT_EQ("yes", Value(status, "settled")) << status;
    EXPECT_EQ("0", Value(status, "age_ms")) << status;

    // Another file named (as a fresh process sees it), under the same feed.
    path_ = (dir_ / "other.csv").string();
    setenv("TICKPORT_QUOTES", path_.c_str(), 1);
    tickportReadSettings();
    WriteInPlace(Version(1));
    clock_.onPause = [&](long long) { WriteInPlace(Version(++version)); };
    EXPECT_EQ(0, Served());  // waited 3 s for a whole reading, then none
    EXPECT_GE(clock_.ms, (1LL << 40) + 300 * 200 + 1000 + 3000);
    EXPECT_EQ(1u, log_.With("no whole reading within 3000 ms").size());
    const long long waitedUntil = clock_.ms;
    EXPECT_EQ(0, Served());  // the bound has passed: no second wait
    EXPECT_EQ(waitedUntil, clock_.ms);
    EXPECT_EQ("none", Value(Status(), "reading"));
    clock_.ms += 1000;
    EXPECT_EQ(version, Served());
}

// The settle decision reads the steady clock only: a file whose time lies an hour behind
// the wall clock (a clock stepped forward, a feed on another machine) is not taken half
// written, nor one an hour ahead; each is taken once unchanged for the settle time. A
// file time ahead of the wall clock is reported, never trusted. A file renamed over the
// old one is whole at once.
TEST_F(TickportTest, SkewedFileTimeDoesNotMakeAHalfWrittenFileBeTaken) {
    SettleOnTheHandClock();
    using std::chrono::milliseconds;
    const milliseconds behind(-3600000), ahead(3600000);
    Write(Version(1));
    clock_.ms += 1000;
    ASSERT_EQ(1, Served());
    struct Step {
        const char* what;
        std::string text;
        milliseconds skew;
        long long advanceMs;  // on the steady clock before the look
        int served;
    } steps[] = {
        {"half, file time behind", Half(2), behind, 0, 1},
        {"half, 700 ms on", Half(2), behind, 700, 1},
        {"last line without its end, time behind", Version(2).substr(0, Version(2).size() - 1), behind, 0, 1},
        {"still open 2 s on", "", behind, 2000, 1},
        {"ended, time behind", Version(2), behind, 0, 1},
        {"settled", "", behind, 1000, 2},
        {"half, file time ahead", Half(3), ahead, 0, 2},
        {"whole, file time ahead", Version(3), ahead, 0, 2},
        {"999 ms on", "", ahead, 999, 2},
        {"settled", "", ahead, 1, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (!s.text.empty()) WriteInPlace(s.text, s.skew);
        clock_.ms += s.advanceMs;
        EXPECT_EQ(s.served, Served());
    }
    const long long aheadMs = std::atoll(Value(Status(), "file_time_ahead_ms").c_str());
    EXPECT_GT(aheadMs, 3600000 - 60000);
    EXPECT_LE(aheadMs, 3600000 + 60000);

    Write(Version(4));  // renamed over: taken without settling
    EXPECT_EQ(4, Served());
    EXPECT_EQ("0", Value(Status(), "file_time_ahead_ms"));
}

// With a check interval, the checks after the first are made by the library's reader
// thread: the fetch that finds one due is answered from the current reading, and the new
// reading arrives without another fetch reading the file. Many threads fetching while
// the reader swaps readings in see whole readings only.
TEST_F(TickportTest, ChecksAfterTheFirstAreMadeByTheReader) {
    SettleOnTheHandClock();
    setenv("TICKPORT_CHECK_MS", "100", 1);
    tickportReadSettings();
    Write(Version(1));
    clock_.ms += 1000;
    ASSERT_EQ(1, Served());  // the first check: in the fetch
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            while (!stop)
                if (Served() <= 0) ++bad;
        });
    for (int v = 2; v <= 20; ++v) {
        Write(Version(v));
        clock_.ms += 100;
        int served = Served();
        for (int i = 0; i < 4000 && served != v; ++i) {  // the reader's check, bounded
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            served = Served();
        }
        ASSERT_EQ(v, served);
    }
    stop = true;
    for (auto& th : callers) th.join();
    EXPECT_EQ(0, bad.load());
    setenv("TICKPORT_CHECK_MS", "0", 1);
}

// A price or volume field must read to its end as a number: a decimal comma (as a
// spreadsheet quotes it), a unit or a stray byte refuses the whole line, the other lines
// are served, and the reading writes one log line with the count and the first line.
TEST_F(TickportTest, FieldThatIsNoNumberRefusesItsLine) {
    struct Case {
        const char* fields;  // from the last price on
        double last;         // -1: the line is refused
    } cases[] = {
        {"\"5,43\",5.42", -1},  // decimal comma
        {"5,43", 5},            // unquoted, the comma is a separator: 43 is the bid price
        {"5.43元", -1},
        {"5.43 x", -1},
        {"5.4.3", -1},
        {"0x1p3", -1},
        {"5.43,nan,-INF", 5.43},  // prices that are not finite, kept as written
        {"1e999", -1},
        {"5.43,5.42\x01", -1},          // a stray byte in the bid price
        {"5.43,,,,,,,,,,,100股", -1},   // a unit on the first bid volume
        {"5.43,,,,,,,,,,,1e999", -1},   // a volume beyond a double
        {"+5.43", 5.43},
        {"5.", 5},
        {".5", 0.5},
        {"5e-1", 0.5},
        {"", 0},                             // empty: a missing value
        {"5.43,,,,,,,,,,,1200.0", 5.43},     // a real volume
        {"5.43,,,,,,,,,,,99999999999", 5.43},  // a volume held at the 32-bit limit
    };
    std::string text = "# quotes\n";
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        text += "1," + std::to_string(600000 + i) + "," + cases[i].fields + "\n";
    Write(text);
    size_t refused = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].fields);
        const void* r = tickFetch('1', std::to_string(600000 + i).c_str());
        if (cases[i].last < 0) {
            EXPECT_EQ(r, nullptr);
            ++refused;
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_DOUBLE_EQ(D(r, 182), cases[i].last);
        }
    }
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600001"), 274), 43.0);
    EXPECT_EQ(I(tickFetch('1', "600017"), 434), 2147483647);
    EXPECT_EQ(I(tickFetch('1', "600016"), 434), 1200);
    for (int i = 0; i < 3; ++i) tickFetch('1', "600011");
    const auto lines = log_.With("refused");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos,
              lines[0].find(std::to_string(refused) + " line(s) refused, a price or volume that is not a number "
                            "(the first is line 2: field 3 (last price) is not a number)"))
        << lines[0];

    char buf[2048];
    const int n = tickStatus(buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string status(buf, (size_t)n);
    EXPECT_NE(std::string::npos, status.find("\nrefused=" + std::to_string(refused) + "\nfirst_refused=2\n"
                                             "first_refused_reason=field 3 (last price) is not a number\n"))
        << status;
}

// The status text: every key on its own line in its order, the count returned, -1 when
// the buffer is too small by one byte.
TEST_F(TickportTest, StatusListsEveryKeyInOrder) {
    Write("1,600000,1.5\n1,600001,2.5\n1,600002,x\n");
    char buf[2048];
    const int n = tickStatus(buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string expected = "file=" + path_ +
                                 "\nreading=whole\nsecurities=2\nrefused=1\nfirst_refused=3\n"
                                 "first_refused_reason=field 3 (last price) is not a number\nsettled=yes\nwarning=\n"
                                 "age_ms=0\nfile_time_ahead_ms=";
    const std::string status(buf, (size_t)n);
    EXPECT_EQ(expected, status.substr(0, expected.size()));
    EXPECT_EQ('\n', status.back());
    EXPECT_EQ((size_t)n, std::strlen(buf));
    EXPECT_EQ(n, tickStatus(buf, n + 1));
    EXPECT_EQ(-1, tickStatus(buf, n));
    EXPECT_EQ(-1, tickStatus(nullptr, 100));
    fs::remove(path_);
    ASSERT_GT(tickStatus(buf, sizeof buf), 0);
    EXPECT_NE(nullptr, std::strstr(buf, "\nreading=none\nsecurities=0\nrefused=0\nfirst_refused=0\n")) << buf;
}

TEST(TickportInit, KeepsTheRegistryPointer) {
    int registry = 0;
    init(&registry);
    EXPECT_EQ(tickportRegistry(), &registry);
    init(nullptr);
    EXPECT_EQ(tickportRegistry(), nullptr);
}

}  // namespace
