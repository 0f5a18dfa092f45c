// The basket table on this build.
#include "BasketTable.h"

#include <gtest/gtest.h>

namespace {

TEST(BasketTable, CalculationAnswersAsThePassLoop) {
    std::vector<baskettable::Outcome> outcomes = baskettable::Run();
    ASSERT_GT(outcomes.size(), 200u);
    for (const baskettable::Outcome& o : outcomes) EXPECT_EQ(o.byLoop, o.byCalculate) << o.name;
}

}  // namespace
