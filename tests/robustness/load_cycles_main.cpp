// Load/unload cycles of the Windows build, run under Wine by the Linux tests: the DLL
// loaded, handed the registry, its functions enumerated (the logger made, the
// configuration of the working folder read), its version read, then freed, N times.
// Prints "cycles: N handles A B threads A B memory A B" (after the first cycle and
// after the last; memory in KiB of private bytes) and exits 1 when a cycle failed.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "HostLib.h"

namespace {

typedef void (*PFN_SetIKnown)(IKnown*);
typedef int32_t (*PFN_GetBizFunctionsInfo)(int32_t, BizFunctionInfo*);
typedef const char* (*PFN_GetLibVersion)();

unsigned long Threads() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    unsigned long n = 0;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

// The open handles of the process: every handle value that the system takes as one.
unsigned long Handles() {
    unsigned long n = 0;
    DWORD flags = 0;
    for (uintptr_t v = 4; v < 0x20000; v += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++n;
    return n;
}

// The committed private memory of the process, in KiB, by a walk of its address space.
unsigned long PrivateKiB() {
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION mbi;
    for (char* p = nullptr; VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi;) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) total += mbi.RegionSize;
        char* next = static_cast<char*>(mbi.BaseAddress) + mbi.RegionSize;
        if (next <= p) break;
        p = next;
    }
    return (unsigned long)(total / 1024);
}

bool Cycle(const char* dll, morelhost::Registry& registry) {
    HMODULE h = LoadLibraryA(dll);
    if (!h) return false;
    auto setIKnown = reinterpret_cast<PFN_SetIKnown>(reinterpret_cast<void*>(GetProcAddress(h, "SetIKnown")));
    auto functions =
        reinterpret_cast<PFN_GetBizFunctionsInfo>(reinterpret_cast<void*>(GetProcAddress(h, "GetBizFunctionsInfo")));
    auto version = reinterpret_cast<PFN_GetLibVersion>(reinterpret_cast<void*>(GetProcAddress(h, "GetLibVersion")));
    bool ok = setIKnown && functions && version;
    if (ok) {
        setIKnown(&registry);
        BizFunctionInfo info;
        for (int32_t i = 0; i < 3; ++i) ok = ok && functions(i, &info) == 1;
        ok = ok && functions(3, &info) == 0 && version() && *version();
    }
    return FreeLibrary(h) && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int n = atoi(argv[2]);
    morelhost::Registry registry;
    registry.Log().KeepInMemory(false);
    if (!Cycle(argv[1], registry)) return 1;
    const unsigned long handles = Handles(), threads = Threads(), memory = PrivateKiB();
    for (int i = 1; i < n; ++i)
        if (!Cycle(argv[1], registry)) {
            std::printf("cycle %d failed\n", i + 1);
            return 1;
        }
    std::printf("cycles: %d handles %lu %lu threads %lu %lu memory %lu %lu\n", n, handles, Handles(), threads,
                Threads(), memory, PrivateKiB());
    return 0;
}
