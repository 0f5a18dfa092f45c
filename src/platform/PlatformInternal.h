// Shared between the operating-system files of the platform layer; not for other code.
#ifndef MOREL_PLATFORM_PLATFORMINTERNAL_H
#define MOREL_PLATFORM_PLATFORMINTERNAL_H

#include <cstdint>
#include <string>

namespace platform {
namespace detail {

// The test override of a module's path, "" when there is none.
std::string ModuleOverride(const char* szDllName);
// The operating system's own tick counter and wait, behind the test hooks.
uint32_t SystemTickCount();
void SystemSleepMs(uint32_t dwMs);
// Calls the test hook of ReplaceFileAtomically, when one is set.
void ReplaceStep(int iStep);

}  // namespace detail
}  // namespace platform

#endif
