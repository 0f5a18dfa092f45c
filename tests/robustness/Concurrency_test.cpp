// Eight host threads sharing one loaded library, 500 mixed calls each (successes and
// failures of the three functions interleaved): every reply is, call by call, the
// reply of the same call made alone in a host of its own, and the log's lines stay
// whole. Prints the calls per second of the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/Harness.h"

namespace {

struct Line {
    const char* function;
    const char* inParam;
};

// Ten calls: replies of every kind, from the sample's instances and ETFs and bad input.
const Line kMixed[] = {
    {"get_pcf_info", "510050|1001"},
    {"get_instance_detail2", "3002"},
    {"get_purchasing_info",
     "<r><i id=\"3005\" etf=\"510050\" count=\"1\" type=\"P\" sh=\"A100000001\" shseat=\"20001\" sz=\"0100000001\" "
     "szseat=\"300001\"/></r>"},
    {"get_pcf_info", "510050|abc"},
    {"get_instance_detail2", "3004"},
    {"get_purchasing_info",
     "<r><i id=\"3006\" etf=\"510050\" count=\"2\" type=\"R\" sh=\"A100000001\" shseat=\"20001\" sz=\"0100000001\" "
     "szseat=\"300001\"/></r>"},
    {"get_pcf_info", "159901|1002"},
    {"get_instance_detail2", "99999"},
    {"get_purchasing_info", "<r><i id=\"3005\"></r>"},
    {"get_instance_detail2", "12a"},
};
const int kThreads = 8;
const int kRounds = 50;  // 50 rounds of the ten lines: 500 calls per thread

TEST(Concurrency, EightThreadsGetTheRepliesOfCallsMadeAlone) {
    const std::string dir = harness::SampleWorkdir("concurrent", 0);
    const size_t n = sizeof kMixed / sizeof kMixed[0];
    std::vector<std::string> alone;
    std::string batch;
    for (const Line& l : kMixed) {
        alone.push_back(harness::Call(dir, l.function, l.inParam));
        batch += std::string(l.function) + "\t" + l.inParam + "\n";
    }
    harness::WriteFile(dir + "/mixed.txt", batch);
    harness::WriteFile(dir + "/morel-host.log", "");

    harness::RunResult r =
        harness::RunHost(dir, {"--raw", "--print0", "batch", "mixed.txt", "--threads", std::to_string(kThreads),
                               "--repeat", std::to_string(kRounds), "--check"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    // The replies come thread by thread, each thread's in the order of its calls.
    std::vector<std::string> got = harness::SplitAt(r.out, '\0');
    ASSERT_EQ(n * kThreads * kRounds, got.size());
    size_t differing = 0;
    for (size_t k = 0; k < got.size(); ++k)
        if (got[k] != alone[k % n] && ++differing <= 5)
            ADD_FAILURE() << "thread " << k / (n * kRounds) << ", call " << k % (n * kRounds) << " ("
                          << kMixed[k % n].function << " " << kMixed[k % n].inParam << ") differs from the call alone";
    EXPECT_EQ(0u, differing);

    std::smatch rate;
    const std::regex summary("([0-9]+) calls, " + std::to_string(kThreads) +
                             " thread\\(s\\), ([0-9.]+) s, ([0-9.]+) calls/s");
    ASSERT_TRUE(std::regex_search(r.err, rate, summary)) << r.err;
    std::cout << "concurrent batch: " << rate[1] << " calls on " << kThreads << " threads in " << rate[2] << " s, "
              << rate[3] << " calls per second\n";
    RecordProperty("calls_per_second", rate[3].str());

    // Every input line of the wrapper is whole: a time stamp, the level and one of the
    // batch's calls exactly (the check's reference calls come first).
    std::set<std::string> inputTexts;
    for (const Line& l : kMixed)
        inputTexts.insert("DEBUG [" + std::string(l.function) + "][公司id=0][部门id=0]输入参数(in_param): " + l.inParam);
    const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ");
    const std::string marker = "输入参数(in_param): ";
    const size_t stampSize = sizeof "2026-01-01 00:00:00.000 " - 1;
    size_t inputs = 0;
    for (const std::string& line : harness::SplitAt(harness::HostLog(dir), '\n')) {
        if (line.find(marker) == std::string::npos) continue;
        ++inputs;
        if (line.size() < stampSize || !std::regex_match(line.substr(0, stampSize), stamp) ||
            !inputTexts.count(line.substr(stampSize))) {
            ADD_FAILURE() << "a broken log line: " << line.substr(0, 200);
            break;
        }
    }
    EXPECT_EQ(n + n * kThreads * kRounds, inputs);
}

}  // namespace
