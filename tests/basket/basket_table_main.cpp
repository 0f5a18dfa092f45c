// Runs the basket table on the build it was compiled with (the Windows build runs it
// under Wine) and prints one line per case that differs and the count of both.
#include <cstdio>
#include <cstring>

#include "BasketTable.h"

int main(int argc, char** argv) {
    const char usage[] =
        "usage: morel-basket-table\n"
        "  runs the basket table on this build and prints each case that differs and the\n"
        "  count of both; exit status 1 when one differs, 2 for an argument\n";
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "morel-basket-table: unknown argument %s\n%s", argv[1], usage);
        return 2;
    }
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
