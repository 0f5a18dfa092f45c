// The basket calculation against the pass-by-pass loop it replaced: a table of small
// instances whose <instance> elements must come out byte for byte the same. Shared by
// the unit test and by the program that runs the same table on the Windows build.
#ifndef MOREL_TESTS_BASKET_BASKETTABLE_H
#define MOREL_TESTS_BASKET_BASKETTABLE_H

#include <string>
#include <vector>

namespace baskettable {

struct Outcome {
    std::string name;
    std::string byLoop;  // the <instance> element after the pass-by-pass loop
    std::string byCalculate;  // after CPurchasingInfo::Calculate
};

// Every case of the table, hand-written ones first, then generated ones.
std::vector<Outcome> Run();

}  // namespace baskettable

#endif
