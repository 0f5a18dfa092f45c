// tickport: look-up, record layout, reload of a changed snapshot file, lifetime of
// records handed out, and reads while a feed rewrites the file.
#include "tickport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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

// Each test reads its own snapshot file, checked on every call unless it says otherwise.
class TickportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("tickport-test-" + std::to_string(::getpid())) / info->name();
        fs::create_directories(dir_);
        path_ = (dir_ / "quotes.csv").string();
        setenv("TICKPORT_QUOTES", path_.c_str(), 1);
        setenv("TICKPORT_CHECK_MS", "0", 1);
        setenv("TICKPORT_RETAIN_MS", "3600000", 1);  // records handed out outlive the test
        tickportReadSettings();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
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
    const unsigned long before = tickportRetainedRecords();
    std::vector<const void*> held;
    for (int v = 1; v <= 20; ++v) {
        Write("1,600000," + std::to_string(v) + "\n1,600001,5.0\n");
        held.push_back(tickFetch('1', "600000"));
        tickFetch('1', "600001");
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

TEST(TickportInit, KeepsTheRegistryPointer) {
    int registry = 0;
    init(&registry);
    EXPECT_EQ(tickportRegistry(), &registry);
    init(nullptr);
    EXPECT_EQ(tickportRegistry(), nullptr);
}

}  // namespace
