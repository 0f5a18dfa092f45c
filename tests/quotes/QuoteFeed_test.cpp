// The quote file as feeds and careless operators leave it, through morel-host and the
// built plug-in on the sample database: records a call reads while the file changes every
// millisecond (and superseded records are freed at once), a feed that rewrites the file
// in place, and quote files that are not regular files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

// The sample's quote lines, split into fields.
struct QuoteLine {
    std::string market, code;
    std::vector<std::string> values;  // from the last price on
};

std::vector<QuoteLine> SampleQuotes() {
    std::vector<QuoteLine> lines;
    std::istringstream in(harness::ReadFile(harness::SourceDir() + "/db/sample/quotes.csv"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = harness::SplitAt(line + ",", ',');
        if (f.size() < 3) continue;
        lines.push_back({f[0], f[1], std::vector<std::string>(f.begin() + 2, f.end())});
    }
    return lines;
}

// Field index (0 = last price) of a quote line: prices are 0-10 and 21-30, volumes
// 11-20 and 31-40.
bool IsVolume(size_t i) { return (i >= 11 && i <= 20) || (i >= 31 && i <= 40); }

// The quote file of version k (0..999): every price the sample has (times scale) moved
// up by k thousandths and every volume by k, so that each field tells its version.
std::string QuotesOfVersion(const std::vector<QuoteLine>& lines, int k, int scale = 1) {
    std::string text = "# version " + std::to_string(k) + "\n";
    char buf[64];
    for (const QuoteLine& l : lines) {
        text += l.market + "," + l.code;
        for (size_t i = 0; i < l.values.size(); ++i) {
            if (IsVolume(i))
                snprintf(buf, sizeof buf, ",%ld", std::atol(l.values[i].c_str()) + k);
            else
                snprintf(buf, sizeof buf, ",%.3f", std::atof(l.values[i].c_str()) * scale + k / 1000.0);
            text += buf;
        }
        text += "\n";
    }
    return text;
}

// Writes the quote file as a new file renamed over the old one.
void ReplaceFile(const std::string& path, const std::string& text) {
    harness::WriteFile(path + ".new", text);
    fs::rename(path + ".new", path);
}

// The value of attribute name in one element's text ("" when absent).
std::string Attr(const std::string& element, const std::string& name) {
    const std::string key = " " + name + "=\"";
    size_t at = element.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return element.substr(at, element.find('"', at) - at);
}

// The stock elements of a reply.
std::vector<std::string> StockElements(const std::string& reply) {
    std::vector<std::string> out;
    for (size_t at = reply.find("<stock "); at != std::string::npos; at = reply.find("<stock ", at + 1))
        out.push_back(reply.substr(at, reply.find("/>", at) + 2 - at));
    return out;
}

const char* const kPrices1[10] = {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10"};
const char* const kVolumes1[10] = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"};
const char* const kPrices2[10] = {"pa", "pb", "pc", "pd", "pe", "pf", "pg", "ph", "pi", "pj"};
const char* const kVolumes2[10] = {"aa", "ab", "ac", "ad", "ae", "af", "ag", "ah", "ai", "aj"};

// The version whose record an instance detail stock element shows: every quote field
// must tell the same one. -1 when the element shows no quote, -2 when its fields
// disagree (a record read after it was freed, or torn).
int VersionOfDetail(const std::string& element, const QuoteLine& line) {
    std::vector<std::pair<size_t, std::string>> fields = {{0, "lp"}};
    for (int k = 0; k < 10; ++k) {
        fields.push_back({1 + (size_t)k, kPrices1[k]});
        fields.push_back({11 + (size_t)k, kVolumes1[k]});
        fields.push_back({21 + (size_t)k, kPrices2[k]});
        fields.push_back({31 + (size_t)k, kVolumes2[k]});
    }
    if (Attr(element, "lp") == "0") return -1;
    int version = -1;
    for (const auto& f : fields) {
        const double shown = std::atof(Attr(element, f.second).c_str());
        if (f.first >= line.values.size()) {
            if (shown != 0) return -2;  // a field the line does not have reads 0
            continue;
        }
        const double base = std::atof(line.values[f.first].c_str());
        const int k = IsVolume(f.first) ? (int)std::lround(shown - base) : (int)std::lround((shown - base) * 1000);
        if (version < 0) version = k;
        if (k != version) return -2;
    }
    return version;
}

// Records read by a call stay readable until the call ends: the quote file changes every
// millisecond, every fetch looks at it, and superseded records are freed at once unless a
// call still reads them. The instance detail keeps its stocks' records from its row loop
// to the writing of the reply, where each stock must show one version's record whole.
// (The address sanitizer build stops the host at the first read of a freed record.)
TEST(QuoteFeed, RecordsACallReadsOutliveAZeroRetentionWhileTheFileChangesEveryMillisecond) {
    const std::string dir = harness::SampleWorkdir("quote-churn");
    const std::vector<QuoteLine> lines = SampleQuotes();
    std::map<std::string, QuoteLine> byCode;
    for (const QuoteLine& l : lines) byCode[l.code] = l;
    const std::string quotes = dir + "/quotes.csv";
    ReplaceFile(quotes, QuotesOfVersion(lines, 0));
    const char* const kCalls[] = {"3001", "3002", "3004", "3003"};
    std::string batch;
    for (const char* id : kCalls) batch += std::string("get_instance_detail2\t") + id + "\n";
    harness::WriteFile(dir + "/calls.txt", batch);

    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread feed([&] {
        for (int v = 1; !stop; ++v) {
            ReplaceFile(quotes, QuotesOfVersion(lines, v % 1000));
            ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int kRepeat = 60, kThreads = 4;
    harness::RunResult r = harness::RunHost(
        dir, {"--raw", "--print0", "batch", "calls.txt", "--threads", std::to_string(kThreads), "--repeat",
              std::to_string(kRepeat)},
        {{"TICKPORT_RETAIN_MS", "0"}, {"TICKPORT_CHECK_MS", "0"}});
    stop = true;
    feed.join();
    ASSERT_EQ(0, r.exitCode) << r.err.substr(0, 4000);
    const std::vector<std::string> replies = harness::SplitAt(r.out, '\0');
    ASSERT_EQ(sizeof kCalls / sizeof kCalls[0] * kRepeat * kThreads, replies.size());

    std::set<int> versions;
    size_t quoted = 0;
    for (const std::string& reply : replies) {
        ASSERT_EQ(0u, reply.find("<out><ErrorMsg code=\"0\"")) << harness::ToUtf8(reply.substr(0, 300));
        for (const std::string& e : StockElements(reply)) {
            auto line = byCode.find(Attr(e, "sc"));
            if (line == byCode.end()) continue;  // a security without a quote line
            const int v = VersionOfDetail(e, line->second);
            ASSERT_NE(-2, v) << "a stock shows fields of different records: " << harness::ToUtf8(e);
            if (v >= 0) ++quoted, versions.insert(v);
        }
    }
    EXPECT_GT(quoted, 0u);
    // The calls ran while the versions changed: they saw many of them.
    EXPECT_GT(versions.size(), 10u) << written.load() << " versions written";
}

// A feed that rewrites the file in place (truncate, write half, pause, write the rest,
// then a quiet moment longer than the settle time) never makes a call value a stock at
// its previous close, from the process's first call on: a file caught empty or half
// written is not taken for a reading, the previous one is served until the new one is
// whole (the first reading waits for one). The versions still reach the replies.
TEST(QuoteFeed, FileRewrittenInPlaceNeverGivesAStalePrice) {
    const std::string dir = harness::SampleWorkdir("quote-in-place");
    const std::vector<QuoteLine> lines = SampleQuotes();
    const std::string quotes = dir + "/quotes.csv";
    // Prices three times the sample's: no previous close in the database comes near one.
    harness::WriteFile(quotes, QuotesOfVersion(lines, 1, 3));
    std::string batch;
    for (int i = 0; i < 900; ++i) batch += "get_pcf_info\t510050|1001\n";
    harness::WriteFile(dir + "/calls.txt", batch);

    std::atomic<bool> stop{false};
    std::thread feed([&] {
        for (int v = 2; !stop; ++v) {
            const std::string text = QuotesOfVersion(lines, 1 + v % 900, 3);
            FILE* f = fopen(quotes.c_str(), "r+b");
            if (!f) continue;
            if (ftruncate(fileno(f), 0) != 0) ADD_FAILURE() << "truncate";
            const size_t half = text.size() / 2;
            fwrite(text.data(), 1, half, f);
            fflush(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            fwrite(text.data() + half, 1, text.size() - half, f);
            fclose(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(70));
        }
    });
    harness::RunResult r = harness::RunHost(dir, {"--raw", "--print0", "batch", "calls.txt", "--threads", "3"},
                                            {{"TICKPORT_CHECK_MS", "0"}, {"TICKPORT_SETTLE_MS", "40"}});
    stop = true;
    feed.join();
    ASSERT_EQ(0, r.exitCode) << r.err.substr(0, 4000);
    const std::vector<std::string> replies = harness::SplitAt(r.out, '\0');
    ASSERT_EQ(2700u, replies.size());

    // Every quoted stock is at three times its sample price plus 1 to 900 thousandths;
    // 600015 (suspended) and 600111 (no quote line) keep their previous close.
    std::map<std::string, double> base;
    for (const QuoteLine& l : lines) base[l.code] = 3 * std::atof(l.values[0].c_str());
    size_t stale = 0;
    std::set<std::string> seen;
    for (const std::string& reply : replies) {
        ASSERT_EQ(0u, reply.find("<out><ErrorMsg code=\"0\"")) << harness::ToUtf8(reply.substr(0, 300));
        for (const std::string& e : StockElements(reply)) {
            const std::string code = Attr(e, "sc");
            if (code == "600015" || !base.count(code)) continue;
            const double moved = std::atof(Attr(e, "lp").c_str()) - base[code];
            if (moved < 0.0005 || moved > 0.9005) ++stale;
            if (code == "600000") seen.insert(Attr(e, "lp"));
        }
    }
    EXPECT_EQ(0u, stale);
    EXPECT_GT(seen.size(), 5u) << "the versions written in place did not reach the replies";
}

// A FIFO as the quote file is refused at once with one log line, however often the calls
// look at it: the stocks go without a quote and nothing waits; check names it and does
// not wait either. (tickport's own tests take a folder too.)
TEST(QuoteFeed, FifoAsTheQuoteFileIsRefusedWithoutWaiting) {
    const std::string dir = harness::SampleWorkdir("quote-fifo", 3);
    const std::string quotes = dir + "/quotes.csv";
    fs::remove(quotes);
    ASSERT_EQ(0, mkfifo(quotes.c_str(), 0600));
    harness::WriteFile(dir + "/calls.txt", "get_pcf_info\t510050|1001\nget_pcf_info\t510050|1001\n");
    harness::RunResult r = harness::RunHost(dir, {"--raw", "batch", "calls.txt"}, {{"TICKPORT_CHECK_MS", "0"}});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(2u, harness::SplitAt(r.out, '\n').size());
    // Every stock valued at its previous close.
    EXPECT_NE(std::string::npos, r.out.find("<stock sc=\"600000\" sn=\"")) << r.out.substr(0, 300);
    EXPECT_NE(std::string::npos, r.out.find("lp=\"5.570\" sa=\"10800\" st=\"0\""));
    const std::string log = harness::HostLog(dir);
    const std::string refusal = "quotes.csv is not a regular file";
    size_t n = 0;
    for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++n;
    EXPECT_EQ(1u, n) << log.substr(0, 3000);

    harness::RunResult check =
        harness::RunProgram({harness::BinDir() + "/morel-host", "--workdir", dir, "check"}, dir, {}, 60);
    EXPECT_EQ(1, check.exitCode) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("fail  quotes.file: " + quotes + ": not a regular file"))
        << check.out;
}

}  // namespace
