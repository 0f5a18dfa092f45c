// Runs every unit test in a fresh working folder holding an if-config.xml at log level
// 0, so the process-wide logger (created at its first use, reading the file of the
// working folder) delivers every line to the fake host.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "unit/FakeHost.h"

namespace {

struct UnitEnvironment {
    UnitEnvironment() {
        char tmpl[] = "/tmp/morel-unit-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (!dir || chdir(dir) != 0) {
            perror("unit environment");
            std::abort();
        }
        FILE* f = fopen("if-config.xml", "wb");
        if (f) {
            fputs("<if-config><log><loglevel>0</loglevel></log></if-config>\n", f);
            fclose(f);
        }
        fakehost::Install();
        folder = dir;
    }
    ~UnitEnvironment() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string folder;
};

UnitEnvironment g_environment;

}  // namespace
