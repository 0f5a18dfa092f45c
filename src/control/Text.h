// Text helpers shared by every subsystem that builds a statement or a reply:
// safe SQL literals, integer validation, XML escaping and the reply number formats.
// All functions are pure and thread-safe.
#ifndef MOREL_CONTROL_TEXT_H
#define MOREL_CONTROL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

// 'value' with every single quote doubled, enclosed in single quotes.
std::string SqlQuote(const std::string& value);
// The same literal appended to 'out'.
void AppendSqlQuoted(std::string& out, const std::string& value);

// True when the text is optional white space, an optional minus sign, one or more
// decimal digits, optional white space, and the value fits a signed 32-bit integer.
// The value is stored through pValue when it is not null.
bool ParseStrictInt(const std::string& text, int32_t* pValue);

// The atoi rule: leading white space, optional sign, digits up to the first other
// character; no digits give 0. Out-of-range values wrap as a 32-bit integer would.
int32_t AtoiRule(const char* text);
// The atof rule: the longest leading decimal number (sign, fraction, exponent); else 0.
double AtofRule(const char* text);

// Escapes &, <, > and " for a double-quoted XML attribute value (a single quote is
// well-formed there and stays); a text without any of them is returned unchanged.
std::string XmlEscape(const std::string& value);

// Fixed notation with the given number of decimals ("%.*f"), independent of the locale.
std::string FormatFixed(double value, int decimals);
// The %g conversion with precision 6, with a two-digit exponent on every platform.
std::string FormatG6(double value);
// Decimal text of a signed integer.
std::string FormatInt(int64_t value);

// The same texts appended to 'out', for the reply writers: no temporary per value.
void AppendXmlEscaped(std::string& out, const std::string& value);
void AppendFixed(std::string& out, double value, int decimals);
void AppendG6(std::string& out, double value);
void AppendInt(std::string& out, int64_t value);

// The same texts of AppendG6 and AppendInt written at 'at', which has room for
// kMaxNumberText bytes; the end of the text (not terminated).
const size_t kMaxNumberText = 40;
char* WriteG6(char* at, double value);
char* WriteInt(char* at, int64_t value);

}  // namespace text

#endif
