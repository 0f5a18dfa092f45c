// Arithmetic that answers the same on the 32-bit and the 64-bit build: IEEE double
// without x87 extended precision, and 32-bit integer products and differences that
// wrap as the trading system's counters do (divisions truncate toward zero).
#ifndef MOREL_TEXT_ARITHMETIC_H
#define MOREL_TEXT_ARITHMETIC_H

#include <cstdint>

// Arithmetic of the function in IEEE double on every build: the 32-bit build would
// otherwise compute on the x87 unit with extended precision and round twice, so that
// a few values would come out differently from the 64-bit build.
#if defined(__GNUC__) && defined(__i386__)
#define MOREL_DOUBLE_ARITHMETIC __attribute__((target("sse2,fpmath=sse")))
#else
#define MOREL_DOUBLE_ARITHMETIC
#endif

namespace arith {

inline int32_t Mul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t Sub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t Add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
// b must not be 0. INT32_MIN / -1 wraps to INT32_MIN instead of trapping.
inline int32_t Div32(int32_t a, int32_t b) { return b == -1 ? Sub32(0, a) : a / b; }
// Whether a 64-bit value is one of the 32-bit integers.
inline bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace arith

#endif
