// The parts of the operating-system layer that are the same on every system: the
// test seams (module path overrides, the tick counter and wait hooks, the steps of
// the file replacement).
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/Platform.h"
#include "platform/PlatformInternal.h"
#include "platform/TestSeams.h"
#include "util/NoDestructor.h"

namespace platform {

namespace {

// Guards the map below. As a local static it is built on the first call, so the two functions that
// lock it may run during static initialisation.
std::mutex& OverrideMutex() {
    static util::NoDestructor<std::mutex> p;
    return *p;
}
std::map<std::string, std::string>& Overrides() {
    static util::NoDestructor<std::map<std::string, std::string>> p;
    return *p;
}

// Null selects the system's own function, or no call for the step hook. No lock guards these
// pointers, and callers read them twice: once to test, once to call.
uint32_t (*g_pfnTickHook)() = nullptr;
void (*g_pfnSleepHook)(uint32_t) = nullptr;
void (*g_pfnReplaceStepHook)(int) = nullptr;

}  // namespace

// Returns a copy made under the lock. The name is matched exactly, case included, and must not be
// null.
std::string detail::ModuleOverride(const char* szDllName) {
    std::lock_guard<std::mutex> g(OverrideMutex());
    auto it = Overrides().find(szDllName);
    return it == Overrides().end() ? std::string() : it->second;
}

void OverrideModulePath(const char* szDllName, const char* szPath) {
    std::lock_guard<std::mutex> g(OverrideMutex());
    // An empty path is never stored, so "" from ModuleOverride can only mean no override.
    if (!szPath || !*szPath)
        Overrides().erase(szDllName);
    else
        Overrides()[szDllName] = szPath;
}

uint32_t GetTickCount() { return g_pfnTickHook ? g_pfnTickHook() : detail::SystemTickCount(); }

void SetTickCountHook(uint32_t (*pfnHook)()) { g_pfnTickHook = pfnHook; }

void SleepMs(uint32_t dwMs) {
    if (g_pfnSleepHook)
        g_pfnSleepHook(dwMs);
    else
        detail::SystemSleepMs(dwMs);
}

void SetSleepHook(void (*pfnHook)(uint32_t)) { g_pfnSleepHook = pfnHook; }

void SetReplaceStepHook(void (*pfnHook)(int)) { g_pfnReplaceStepHook = pfnHook; }

// Runs on the replacing thread, which goes no further until the hook returns.
void detail::ReplaceStep(int iStep) {
    if (g_pfnReplaceStepHook) g_pfnReplaceStepHook(iStep);
}

// An unknown identity matches nothing, not even another unknown one.
bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.volume == b.volume && a.fileHigh == b.fileHigh && a.fileLow == b.fileLow;
}

std::string detail::TempFileName(const std::string& fileName, unsigned long pid, uint64_t random) {
    // At most 5 + 20 + 1 + 16 characters and the terminator, 43 bytes. For "a.xml", 42 and 255 the
    // result is "a.xml.tmp.42-00000000000000ff".
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".tmp.%lu-%016llx", pid, (unsigned long long)random);
    return fileName + suffix;
}

// *pid is written only when the answer is true.
bool detail::IsTempFileOf(const std::string& entryName, const std::string& fileName, unsigned long* pid) {
    const std::string prefix = fileName + ".tmp.";
    if (entryName.size() <= prefix.size() || entryName.compare(0, prefix.size(), prefix) != 0) return false;
    size_t i = prefix.size();
    unsigned long long value = 0;
    size_t digits = 0;
    for (; i < entryName.size() && entryName[i] >= '0' && entryName[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (unsigned)(entryName[i] - '0');
        // digits does not yet count this one: ten pass, the eleventh is refused, long before value
        // could overflow.
        if (digits >= 10) return false;
    }
    if (digits == 0) return false;
    // A name that ends after the digits, such as "a.xml.tmp.42", skips this check and is accepted.
    if (i < entryName.size()) {
        // The random part: '-' and exactly 16 lower-case hexadecimal digits.
        if (entryName[i] != '-' || entryName.size() - i - 1 != 16) return false;
        for (++i; i < entryName.size(); ++i) {
            char c = entryName[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        }
    }
    *pid = (unsigned long)value;
    return true;
}

}  // namespace platform
