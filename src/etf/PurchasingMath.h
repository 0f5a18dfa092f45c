// Arithmetic and number format of the basket calculation: 32-bit integer products and
// differences wrap as the trading system's counters do, divisions truncate toward zero.
#ifndef MOREL_ETF_PURCHASINGMATH_H
#define MOREL_ETF_PURCHASINGMATH_H

#include <cstdint>
#include <string>

#include "control/Text.h"

namespace purchasing {

inline int32_t Mul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t Sub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t Add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
// b must not be 0. INT32_MIN / -1 wraps to INT32_MIN instead of trapping.
inline int32_t Div32(int32_t a, int32_t b) { return b == -1 ? Sub32(0, a) : a / b; }

// A real of the reply: six decimals. A zero product with a negative factor is -0.0,
// written as 0.000000 like every other zero.
inline std::string Real6(double v) { return text::FormatFixed(v == 0 ? 0.0 : v, 6); }

}  // namespace purchasing

#endif
