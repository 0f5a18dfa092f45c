// Test seam of tickport (for tests only, not part of the library's interface): the steady
// clock every elapsed time is read from, and the pause of a fetch that waits for a whole
// reading, replaced by functions a test drives by hand (its pause can move the clock on and
// write the quote file on cue). Null functions put the system's clock back.
#ifndef TICKPORT_TEST_CLOCK_H
#define TICKPORT_TEST_CLOCK_H

#include "tickport.h"

#ifdef __cplusplus
extern "C" {
#endif

// Exported from the Linux build only, where the tests link the library.
#ifdef _WIN32
#define TICKPORT_TEST_API
#else
#define TICKPORT_TEST_API TICKPORT_API
#endif

typedef long long (*TickportTestNow)(void* context);               // milliseconds
typedef void (*TickportTestPause)(void* context, long long ms);

TICKPORT_TEST_API void TICKPORT_CALL tickportSetTestClock(TickportTestNow now, TickportTestPause pause, void* context);

#ifdef __cplusplus
}
#endif

#endif
