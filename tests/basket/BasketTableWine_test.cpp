// The basket table on the Windows build, run under Wine: the same count of cases, none
// of them different from the pass loop.
#include "BasketTable.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/Harness.h"

namespace {

TEST(BasketTableWine, WindowsBuildAnswersAsThePassLoop) {
    const std::string wine = harness::FindWine();
    const std::string program = std::string(MOREL_WIN32_BIN) + "/morel-basket-table.exe";
    if (wine.empty()) GTEST_SKIP() << "wine is not installed";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "no " << program;
    harness::RunResult r = harness::RunProgram({wine, program}, harness::MakeWorkdir("basket-wine"));
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    const std::string closing = "basket: " + std::to_string(baskettable::Run().size()) + " passed, 0 failed";
    EXPECT_NE(std::string::npos, r.out.find(closing)) << r.out;
}

}  // namespace
