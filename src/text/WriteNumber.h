// The number formats of the replies, independent of the locale. Pure and thread-safe.
#ifndef MOREL_TEXT_WRITENUMBER_H
#define MOREL_TEXT_WRITENUMBER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

// Fixed notation with the given number of decimals ("%.*f"), independent of the locale.
std::string FormatFixed(double value, int decimals);
// The %g conversion with precision 6, with a two-digit exponent on every platform.
std::string FormatG6(double value);
// Decimal text of a signed integer.
std::string FormatInt(int64_t value);

// The same texts appended to 'out', for the reply writers: no temporary per value.
void AppendFixed(std::string& out, double value, int decimals);
void AppendG6(std::string& out, double value);
void AppendInt(std::string& out, int64_t value);

// The same texts of AppendG6 and AppendInt written at 'at', which has room for
// kMaxNumberText bytes; the end of the text (not terminated).
const size_t kMaxNumberText = 40;
char* WriteG6(char* at, double value);
char* WriteInt(char* at, int64_t value);
// AppendFixed's text of a value below 1e9 in magnitude with 0..6 decimals, written at
// 'at' (room for kMaxNumberText bytes); its end, or null (nothing written) for any
// other value or number of decimals.
char* WriteShortFixed(char* at, double value, int decimals);

}  // namespace text

#endif
