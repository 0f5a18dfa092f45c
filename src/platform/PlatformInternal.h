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

// Temporary files of ReplaceFileAtomically: "NAME.tmp.PID-RANDOM" beside the file NAME,
// RANDOM 16 lower-case hexadecimal digits of the system's random source.
std::string TempFileName(const std::string& fileName, unsigned long pid, uint64_t random);
// true when entryName is a temporary file of the replacement of fileName: the pattern
// above, or the "NAME.tmp.PID" of earlier versions; *pid receives the writer's process.
bool IsTempFileOf(const std::string& entryName, const std::string& fileName, unsigned long* pid);

}  // namespace detail
}  // namespace platform

#endif
