// The number format of the basket calculation; its 32-bit arithmetic is text/Arithmetic.h.
#ifndef MOREL_ETF_PURCHASINGMATH_H
#define MOREL_ETF_PURCHASINGMATH_H

#include <string>
#include <string_view>

#include "text/Arithmetic.h"
#include "text/ReplyWriter.h"
#include "text/WriteNumber.h"

namespace purchasing {

// A real of the reply: six decimals. A zero product with a negative factor is -0.0,
// written as 0.000000 like every other zero.
inline std::string Real6(double v) { return text::FormatFixed(v == 0 ? 0.0 : v, 6); }
// The same real as an attribute of the reply: name="value".
inline void Real6Attr(text::ReplyWriter& w, std::string_view name, double v) { w.FixedAttr(name, v == 0 ? 0.0 : v, 6); }

}  // namespace purchasing

#endif
