// The test seams of the platform layer, for tests and benchmarks only (in the product
// only the file that defines them includes it): hooks in place of the clock, the wait, a module's path
// and the steps of a file replacement. Set them while no other thread uses the layer.
#ifndef MOREL_PLATFORM_TESTSEAMS_H
#define MOREL_PLATFORM_TESTSEAMS_H

#include <cstdint>

namespace platform {

// Loads szDllName from szPath instead (an empty path removes the override).
void OverrideModulePath(const char* szDllName, const char* szPath);
// A function that answers the tick count instead (null restores the clock).
void SetTickCountHook(uint32_t (*pfnHook)());
// A function called in place of the wait of SleepMs (null restores the wait).
void SetSleepHook(void (*pfnHook)(uint32_t));
// A function that ReplaceFileAtomically calls after each of its steps (1 the temporary
// file is created, 2 the bytes are written, 3 they are flushed to disk, 4 the file is
// closed, 5 it is renamed over path), so a test can stop the writer between any two
// of them; null removes it.
void SetReplaceStepHook(void (*pfnHook)(int iStep));

}  // namespace platform

#endif
