// Numbers read from request and database texts. Pure and thread-safe.
#ifndef MOREL_TEXT_READNUMBER_H
#define MOREL_TEXT_READNUMBER_H

#include <cstdint>
#include <string>

namespace text {

// True when the text is optional white space, an optional minus sign, one or more
// decimal digits, optional white space, and the value fits a signed 32-bit integer.
// The value is stored through pValue when it is not null.
bool ParseStrictInt(const std::string& text, int32_t* pValue);

// The atoi rule: leading white space, optional sign, digits up to the first other
// character; no digits give 0. Out-of-range values wrap as a 32-bit integer would.
int32_t AtoiRule(const char* text);
// The same reading, saying whether the value read fits a signed 32-bit integer: true
// with the value, or false with the nearest limit of that sign (INT32_MAX, INT32_MIN),
// stored through pValue when it is not null. Where it fits, the value is AtoiRule's.
bool AtoiRuleFits(const char* text, int32_t* pValue);
// The atof rule: the longest leading decimal number (sign, fraction, exponent); else 0.
double AtofRule(const char* text);

}  // namespace text

#endif
