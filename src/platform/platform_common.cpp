// The parts of the operating-system layer that are the same on every system: the
// test seams (module path overrides, the tick counter and wait hooks, the steps of
// the file replacement).
#include <map>
#include <mutex>

#include "platform/Platform.h"
#include "platform/PlatformInternal.h"
#include "platform/TestSeams.h"

namespace platform {

namespace {

std::mutex& OverrideMutex() {
    static std::mutex* p = new std::mutex;
    return *p;
}
std::map<std::string, std::string>& Overrides() {
    static auto* p = new std::map<std::string, std::string>;
    return *p;
}

uint32_t (*g_pfnTickHook)() = nullptr;
void (*g_pfnSleepHook)(uint32_t) = nullptr;
void (*g_pfnReplaceStepHook)(int) = nullptr;

}  // namespace

std::string detail::ModuleOverride(const char* szDllName) {
    std::lock_guard<std::mutex> g(OverrideMutex());
    auto it = Overrides().find(szDllName);
    return it == Overrides().end() ? std::string() : it->second;
}

void OverrideModulePath(const char* szDllName, const char* szPath) {
    std::lock_guard<std::mutex> g(OverrideMutex());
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

void detail::ReplaceStep(int iStep) {
    if (g_pfnReplaceStepHook) g_pfnReplaceStepHook(iStep);
}

}  // namespace platform
