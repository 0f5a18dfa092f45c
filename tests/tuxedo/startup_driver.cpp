// tuxedo-startup-driver LIBRARY: runs the product's Tuxedo start-up once in this fresh
// process, in the current folder, with the Tuxedo library loaded from LIBRARY and the
// retry waits counted instead of waited. Log lines go to morel-host.log as the host
// writes them. Prints "result R waits W1 W2 ..." (each wait in milliseconds).
#include <cstdio>
#include <string>
#include <vector>

#include "HostLib.h"
#include "platform/Platform.h"
#include "host/HostGlobals.h"
#include "tuxedo/TuxedoRuntime.h"
#include "platform/TestSeams.h"

namespace {

std::vector<uint32_t> g_waits;
void CountWait(uint32_t ms) { g_waits.push_back(ms); }

}  // namespace

int main(int argc, char** argv) {
    const char usage[] =
        "usage: tuxedo-startup-driver LIBRARY\n"
        "  runs the Tuxedo start-up once with the workstation library LIBRARY, the log in\n"
        "  morel-host.log, and prints \"result R waits W1 W2 ...\"\n";
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "%s", usage);
        return 2;
    }
    platform::OverrideModulePath(TUXEDO_MODULE_NAME, argv[1]);
    platform::SetSleepHook(CountWait);

    // Kept for the life of the process, as the host keeps its registry.
    auto* registry = new morelhost::Registry(true, 4242);
    std::string error;
    if (!registry->Log().OpenFile("morel-host.log", &error)) {
        fprintf(stderr, "tuxedo-startup-driver: %s\n", error.c_str());
        return 2;
    }
    registry->Log().KeepInMemory(false);
    g_pKnown = registry;
    g_pContext = &registry->Proc().Context();

    int32_t result = initTuxedoRuntimeEnviroment();
    printf("result %d waits", (int)result);
    for (uint32_t w : g_waits) printf(" %u", (unsigned)w);
    printf("\n");
    return 0;
}
