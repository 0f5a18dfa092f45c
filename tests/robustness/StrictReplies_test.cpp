// Every reply is valid GBK and well-formed XML for strict readers (python3's codecs and
// expat, tests/support/strict_replies.py): the replies of the hostile requests and of
// the parity calls on the sample database, and of the three functions on a generated
// database whose names hold bytes a reply cannot hold as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostileCalls.h"
#include "support/Harness.h"

namespace {

// The calls of the three functions on db/generate's ETF GEN001 and its instances.
const char kGeneratedCalls[] =
    "get_pcf_info\tGEN001|1001\n"
    "get_pcf_info\tGEN001|1\n"
    "get_instance_detail2\t9001\n"
    "get_instance_detail2\t9002\n"
    "get_instance_detail2\t9003\n"
    "get_purchasing_info\t<r><i id=\"9001\" etf=\"GEN001\" count=\"1\" type=\"P\" sh=\"A100000001\" "
    "shseat=\"20001\" sz=\"\" szseat=\"\"/><i id=\"9002\" etf=\"GEN001\" count=\"1\" type=\"R\" "
    "sh=\"A100000001\" shseat=\"20001\" sz=\"\" szseat=\"\"/></r>\n";

// morel-host --raw --print0 batch FILE in dir; the replies, checked to be one a call.
std::string RunBatch(const std::string& dir, const std::string& file, size_t calls) {
    harness::RunResult r = harness::RunHost(dir, {"--raw", "--print0", "batch", file});
    EXPECT_EQ(0, r.exitCode) << file << ": " << r.err;
    EXPECT_EQ(calls, harness::SplitAt(r.out, '\0').size()) << file;
    return r.out;
}

size_t CallCount(const std::string& batch) {
    size_t n = 0;
    for (const std::string& line : harness::SplitAt(batch, '\n'))
        if (!line.empty() && line[0] != '#') ++n;
    return n;
}

TEST(StrictReplies, EveryReplyIsWellFormedXmlInValidGbk) {
    const std::string dir = harness::SampleWorkdir("strict", 0);
    const std::vector<hostile::Call> calls = hostile::HostileCalls();
    harness::WriteFile(dir + "/hostile.txt", hostile::Batch(calls));
    harness::WriteFile(dir + "/hostile.out", RunBatch(dir, "hostile.txt", calls.size()));
    const std::string parity = harness::ReadFile(harness::SourceDir() + "/tests/parity/calls.txt");
    harness::WriteFile(dir + "/parity.txt", parity);
    harness::WriteFile(dir + "/parity.out", RunBatch(dir, "parity.txt", CallCount(parity)));

    const std::string gen = harness::MakeWorkdir("strict-generated");
    harness::RunResult g = harness::RunProgram(
        {harness::SourceDir() + "/db/generate", "--hostile", "40", gen + "/gen.db", gen + "/quotes.csv"}, gen);
    ASSERT_EQ(0, g.exitCode) << g.err;
    harness::Config cfg;
    cfg.dbname = "gen.db";  // relative, so that the Windows build reads the same configuration
    harness::WriteConfig(gen, cfg);
    harness::WriteFile(gen + "/calls.txt", kGeneratedCalls);
    const std::string onLinux = RunBatch(gen, "calls.txt", CallCount(kGeneratedCalls));
    harness::WriteFile(gen + "/gen.out", onLinux);

    harness::RunResult check = harness::RunProgram(
        {harness::SourceDir() + "/tests/support/strict_replies.py", dir + "/hostile.out", dir + "/parity.out",
         "--names", gen + "/gen.db", gen + "/gen.out"},
        dir);
    EXPECT_EQ(0, check.exitCode) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find(" 0 faults")) << check.out;

    // The Windows build writes the same substitutes.
    const std::string wine = harness::FindWine();
    const std::string winBin = MOREL_WIN32_BIN;
    if (wine.empty() || harness::ReadFile(winBin + "/morel_data.dll").empty()) return;
    harness::RunResult w = harness::RunProgram(
        {wine, winBin + "/morel-host.exe", "--raw", "--print0", "batch", "calls.txt"}, gen,
        {{"WINEPREFIX", harness::SourceDir() + "/build/wineprefix"}, {"WINEDEBUG", "-all"}}, 300);
    ASSERT_EQ(0, w.exitCode) << w.err;
    EXPECT_TRUE(w.out == onLinux) << "the Windows build answers the generated database's calls differently";
}

}  // namespace
