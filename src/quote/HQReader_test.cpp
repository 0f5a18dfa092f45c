// The quote reader against the real market-data library, and the record accessors.
#include "quote/HQReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "host/HostGlobals.h"
#include "platform/TestSeams.h"

namespace {

// The unit tests load the tickport library built beside the test program, named by its
// path: a sanitizer runtime that intercepts dlopen hides the program's own folder from
// the loader's search. Applies to the whole unit-test program.
const bool g_tickportBesideProgram = [] {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) platform::OverrideModulePath("tickport.dll", (exe.parent_path() / "libtickport.so").c_str());
    return !ec;
}();

TEST(HqRecordTest, AccessorsReadEveryFieldAtItsOffsetWithoutAlignment) {
    unsigned char buf[HQ_RECORD_SIZE + 8] = {};
    unsigned char* rec = buf + 3;  // deliberately misaligned
    auto putD = [&](size_t off, double v) { std::memcpy(rec + off, &v, 8); };
    auto putI = [&](size_t off, int32_t v) { std::memcpy(rec + off, &v, 4); };
    putD(182, 10.25);
    for (int k = 0; k < 10; ++k) {
        putD(274 + 8 * k, 1.0 + k);
        putD(354 + 8 * k, 20.0 + k);
        putI(434 + 4 * k, 100 + k);
        putI(474 + 4 * k, -200 - k);
    }
    const HqRecord* p = reinterpret_cast<const HqRecord*>(rec);
    EXPECT_DOUBLE_EQ(hq::LastPrice(p), 10.25);
    for (int level = 1; level <= 10; ++level) {
        SCOPED_TRACE(level);
        EXPECT_DOUBLE_EQ(hq::Price1(p, level), 1.0 + level - 1);
        EXPECT_DOUBLE_EQ(hq::Price2(p, level), 20.0 + level - 1);
        EXPECT_EQ(hq::Volume1(p, level), 100 + level - 1);
        EXPECT_EQ(hq::Volume2(p, level), -200 - (level - 1));
    }
    // Levels outside 1..10 and a null record read as 0 instead of outside the record.
    EXPECT_EQ(hq::Price1(p, 0), 0.0);
    EXPECT_EQ(hq::Price2(p, 11), 0.0);
    EXPECT_EQ(hq::Volume2(p, 11), 0);
    EXPECT_EQ(hq::LastPrice(nullptr), 0.0);
    // Ladder prices that are not finite numbers read as a missing quote's 0.
    putD(274, std::nan(""));
    putD(354 + 8 * 9, -HUGE_VAL);
    EXPECT_EQ(hq::Price1(p, 1), 0.0);
    EXPECT_EQ(hq::Price2(p, 10), 0.0);

    const HqRecord* zero = hq::ZeroRecord();
    EXPECT_EQ(zero, hq::ZeroRecord());
    const unsigned char* z = reinterpret_cast<const unsigned char*>(zero);
    for (uint32_t i = 0; i < HQ_RECORD_SIZE; ++i) ASSERT_EQ(z[i], 0) << i;
}

TEST(HQReaderTest, FirstRequestsFromManyThreadsShareOneReader) {
    std::vector<CHQReader*> got(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = CHQReader::GetInstance(); });
    for (auto& t : threads) t.join();
    std::set<CHQReader*> distinct(got.begin(), got.end());
    ASSERT_EQ(distinct.size(), 1u);
    CHQReader* reader = *distinct.begin();
    ASSERT_NE(reader->m_hModule, nullptr) << "tickport library not found beside the test program";
    EXPECT_NE(reader->m_pfnQuote, nullptr);
    EXPECT_NE(reader->m_pfnQuoteGz, nullptr);
    ASSERT_NE(reader->m_pfnInit, nullptr);
    // init was called with the host's registry.
    auto registry = reinterpret_cast<void* (*)()>(platform::GetSymbol(reader->m_hModule, "tickportRegistry"));
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry(), static_cast<void*>(g_pKnown));
}

TEST(HQReaderTest, ReadQuoteAsksWithTheMarketCharacter) {
    FILE* f = fopen("hqreader-quotes.csv", "wb");
    ASSERT_NE(f, nullptr);
    fputs("1,600000,11.5\n2,600000,22.5\n", f);
    fclose(f);
    setenv("TICKPORT_QUOTES", "hqreader-quotes.csv", 1);
    setenv("TICKPORT_CHECK_MS", "0", 1);

    struct Case {
        const char* market;
        const char* code;
        double last;  // 0: no quote
    } cases[] = {
        {"1", "600000", 11.5},
        {"2", "600000", 22.5},
        {"", "600000", 11.5},    // an empty market number asks Shanghai
        {"21", "600000", 22.5},  // only the first character counts
        {"1", "600001", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.market) + "/" + c.code);
        const HqRecord* rec = ReadQuote(c.market, c.code);
        if (c.last == 0) {
            EXPECT_EQ(rec, nullptr);
        } else {
            ASSERT_NE(rec, nullptr);
            EXPECT_DOUBLE_EQ(hq::LastPrice(rec), c.last);
        }
    }
    unsetenv("TICKPORT_QUOTES");
    unsetenv("TICKPORT_CHECK_MS");
}

// Within a call scope every quote comes from the reading of the file current at the
// call's first quote, and its records stay valid to the scope's end however the file
// changes; after the scope the new reading is served.
TEST(HQReaderTest, CallScopeKeepsTheCallsQuotesToItsEnd) {
    auto write = [](const char* text) {
        FILE* f = fopen("hqreader-scope.csv.new", "wb");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
        ASSERT_EQ(0, std::rename("hqreader-scope.csv.new", "hqreader-scope.csv"));
    };
    setenv("TICKPORT_QUOTES", "hqreader-scope.csv", 1);
    setenv("TICKPORT_CHECK_MS", "0", 1);
    setenv("TICKPORT_RETAIN_MS", "0", 1);
    write("1,600000,1.5\n1,600001,2.5\n");
    ASSERT_NE(CHQReader::GetInstance()->m_pfnBeginCall, nullptr);
    {
        CHQCallScope call;
        const HqRecord* first = ReadQuote("1", "600000");
        ASSERT_NE(first, nullptr);
        write("1,600000,3.5\n1,600001,4.5\n");
        {
            CHQCallScope inner;  // part of the outer call
            EXPECT_DOUBLE_EQ(hq::LastPrice(ReadQuote("1", "600001")), 2.5);
        }
        EXPECT_DOUBLE_EQ(hq::LastPrice(ReadQuote("1", "600001")), 2.5);
        EXPECT_DOUBLE_EQ(hq::LastPrice(first), 1.5);
    }
    EXPECT_DOUBLE_EQ(hq::LastPrice(ReadQuote("1", "600000")), 3.5);
    unsetenv("TICKPORT_QUOTES");
    unsetenv("TICKPORT_CHECK_MS");
    unsetenv("TICKPORT_RETAIN_MS");
}

}  // namespace
