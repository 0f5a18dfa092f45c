// Every time the library measures, across the wrap of the 32-bit tick counter: the three
// business functions called in this process on the sample database, with the counter
// driven by hand one millisecond a reading and placed so that it wraps after each
// reading of a call in turn. Every measured time (the call's, the statement's, the
// instance's, the parse's) stays the small count of readings between its two ends. The
// level's re-read and the first connection's lock wait have their own tests across the
// wrap beside their code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "plugin/CallWrapper.h"
#include "platform/Platform.h"
#include "platform/TestSeams.h"
#include "support/Harness.h"
#include "unit/FakeHost.h"

namespace {

uint32_t g_tick = 0;
uint32_t g_reads = 0;
uint32_t Tick() {
    ++g_reads;
    return g_tick++;
}

struct Call {
    const char* name;
    BusinessHandler handler;
    const char* inParam;
};
const Call kCalls[] = {
    {"get_pcf_info", HandlePcfInfo, "510050|1001"},
    {"get_instance_detail2", HandleInstanceDetail, "3001"},
    {"get_instance_detail2", HandleInstanceDetail, "3004"},
    {"get_purchasing_info", HandlePurchasingInfo,
     "<r><i id=\"3005\" etf=\"510050\" count=\"1\" type=\"P\" sh=\"A100000001\" shseat=\"20001\" sz=\"0100000001\" "
     "szseat=\"300001\"/></r>"},
};

// The texts that a measured time follows in a log line.
const char* const kMarks[] = {"执行时间: ", "用时=", "用时：", "耗时(ms):"};

std::string Reply(const Call& c) {
    fakehost::Request req;
    req.strs["in_param"] = c.inParam;
    fakehost::Reply reply;
    CallBusinessFunction(c.name, c.handler, &req, &reply);
    return reply.fields.empty() ? std::string() : reply.fields[0].value;
}

// In a process of its own (the services are process-wide): 0 when every time measured
// across the wrap is small, else 1 with the line on standard error.
int MeasureAcrossTheWrap(const std::string& workdir) {
    if (chdir(workdir.c_str()) != 0) return 2;
    fakehost::Install();
    // The first call of each opens what it needs (connection, quote reader) unhooked.
    for (const Call& c : kCalls) Reply(c);
    fakehost::Host().log.Take();
    platform::SetTickCountHook(Tick);
    int failures = 0;
    for (const Call& c : kCalls) {
        // How many readings one call takes, then the wrap after each of them.
        g_reads = 0;
        const std::string expected = Reply(c);
        const uint32_t reads = g_reads;
        int measured = 0;
        for (uint32_t at = 1; at <= reads; ++at) {
            g_tick = 0u - at;
            if (Reply(c) != expected) {
                fprintf(stderr, "%s %s: another reply with the wrap after reading %u\n", c.name, c.inParam, at);
                ++failures;
            }
            for (const fakehost::LogLine& l : fakehost::Host().log.Take())
                for (const char* mark : kMarks) {
                    const size_t p = l.text.find(mark);
                    if (p == std::string::npos) continue;
                    ++measured;
                    const long ms = strtol(l.text.c_str() + p + strlen(mark), nullptr, 10);
                    if (ms < 0 || ms > (long)reads) {
                        fprintf(stderr, "wrap after reading %u: %s\n", at, l.text.c_str());
                        ++failures;
                    }
                }
        }
        if (measured == 0) {
            fprintf(stderr, "%s %s: no time measured\n", c.name, c.inParam);
            ++failures;
        }
    }
    platform::SetTickCountHook(nullptr);
    return failures == 0 ? 0 : 1;
}

}  // namespace

TEST(TickWrap, EveryMeasuredTimeHoldsAcrossTheCountersWrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = harness::SampleWorkdir("tick-wrap", 0);
    EXPECT_EXIT(_exit(MeasureAcrossTheWrap(dir)), ::testing::ExitedWithCode(0), "");
}
