// The Windows build's byte functions, run under Wine: every case as a byte loop has it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Harness.h"

namespace {

TEST(BytesWine, WindowsBuildCopiesComparesAndMeasuresAsByteLoops) {
    const std::string wine = harness::FindWine();
    const std::string program = std::string(MOREL_WIN32_BIN) + "/morel-bytes-check.exe";
    if (wine.empty()) GTEST_SKIP() << "wine is not installed";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "no " << program;
    harness::RunResult r = harness::RunProgram({wine, program}, harness::MakeWorkdir("bytes-wine"));
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(" passed, 0 failed")) << r.out;
}

}  // namespace
