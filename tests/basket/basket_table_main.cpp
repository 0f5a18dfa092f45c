// Runs the basket table on the build it was compiled with (the Windows build runs it
// under Wine) and prints one line per case that differs and the count of both.
#include <cstdio>

#include "BasketTable.h"

int main() {
    int passed = 0, failed = 0;
    for (const baskettable::Outcome& o : baskettable::Run()) {
        if (o.byLoop == o.byCalculate) {
            ++passed;
            continue;
        }
        ++failed;
        std::printf("FAIL %s\n  loop:      %s\n  calculate: %s\n", o.name.c_str(), o.byLoop.c_str(),
                    o.byCalculate.c_str());
    }
    std::printf("basket: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
