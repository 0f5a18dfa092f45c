// tickport: look-up, record layout, reload of a changed snapshot file, lifetime of
// records handed out (within a call and outside one), reads while a feed rewrites the
// file, the limits of a reading, files caught mid-write and files that are not regular.
#include "tickport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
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
        init(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes the file in place with the given age of its modification time.
    void WriteInPlace(const std::string& text, std::chrono::seconds age) {
        {
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out << text;
        }
        fs::last_write_time(path_, fs::file_time_type::clock::now() - age);
    }
    Log log_;
    // Writes the file and moves its modification time on, so that a rewrite within
    // the clock's resolution still counts as a change.
    void Write(const std::string& text) {
        std::string tmp = path_ + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << text;
        }
        fs::last_write_time(tmp, fs::file_time_type::clock::now() + std::chrono::seconds(++generation_));
        fs::rename(tmp, path_);
    }
    fs::path dir_;
    std::string path_;
    int generation_ = 0;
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
    Write("1,510050,2.5\n2,510050,7.5\n1,600000,bad\n");
    const void* sh = tickFetch('1', "510050");
    const void* sz = tickFetch('2', "510050");
    ASSERT_NE(sh, nullptr);
    ASSERT_NE(sz, nullptr);
    EXPECT_DOUBLE_EQ(D(sh, 182), 2.5);
    EXPECT_DOUBLE_EQ(D(sz, 182), 7.5);
    EXPECT_EQ(tickFetchGz('1', "510050"), sh);
    EXPECT_DOUBLE_EQ(D(tickFetch('1', "600000"), 182), 0.0);  // not a number: 0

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
// 64 bytes reads as 0, fields after the 43rd are not looked at; the other lines are
// served, and the reading writes one log line about the long lines.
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
    EXPECT_DOUBLE_EQ(D(longNumber, 182), 0.0);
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

// A reading that may have caught a writer mid-write (last line without a line end, or a
// security of the previous reading missing) is taken only once the file has settled: the
// previous reading is served meanwhile. A file whose modification time lies further back
// than the settle time has settled; a whole reading is taken at once.
TEST_F(TickportTest, FileCaughtMidWriteIsTakenOnlyOnceItHasSettled) {
    setenv("TICKPORT_SETTLE_MS", "3600000", 1);  // settled by the file's time only
    tickportReadSettings();
    const auto fresh = std::chrono::seconds(0), old = std::chrono::seconds(7200);
    Write("1,600000,1\n1,600001,10\n");
    ASSERT_DOUBLE_EQ(D(tickFetch('1', "600000"), 182), 1.0);
    struct Step {
        const char* text;
        std::chrono::seconds age;
        double last600000;  // -1: no quote
        double last600001;
    } steps[] = {
        {"1,600000,2\n1,600001,20", fresh, 1, 10},  // last line without its line end
        {"1,600000,2\n1,600001,20", old, 2, 20},
        {"1,600000,3\n", fresh, 2, 20},              // 600001 missing: cut at a line end
        {"", fresh, 2, 20},                          // truncated
        {"1,600000,3\n", old, 3, -1},
        {"1,600000,4\n", fresh, 4, -1},              // whole: taken at once
        {"1,600000,5\n2,600001,50\n", fresh, 5, -1},
        {"", old, -1, -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.text) + (s.age == old ? " (old)" : " (fresh)"));
        WriteInPlace(s.text, s.age);
        const void* a = tickFetch('1', "600000");
        const void* b = tickFetch('1', "600001");
        EXPECT_DOUBLE_EQ(a ? D(a, 182) : -1, s.last600000);
        EXPECT_DOUBLE_EQ(b ? D(b, 182) : -1, s.last600001);
    }
}

TEST(TickportInit, KeepsTheRegistryPointer) {
    int registry = 0;
    init(&registry);
    EXPECT_EQ(tickportRegistry(), &registry);
    init(nullptr);
    EXPECT_EQ(tickportRegistry(), nullptr);
}

}  // namespace
