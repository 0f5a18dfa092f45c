// Text helpers shared by every subsystem that builds a statement or a reply:
// safe SQL literals, integer validation, XML escaping and the reply number formats.
// All functions are pure and thread-safe.
#ifndef MOREL_CONTROL_TEXT_H
#define MOREL_CONTROL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Arithmetic of the function in IEEE double on every build: the 32-bit build would
// otherwise compute on the x87 unit with extended precision and round twice, so that
// a few values would come out differently from the 64-bit build.
#if defined(__GNUC__) && defined(__i386__)
#define MOREL_DOUBLE_ARITHMETIC __attribute__((target("sse2,fpmath=sse")))
#else
#define MOREL_DOUBLE_ARITHMETIC
#endif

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
// well-formed there and stays) and writes kSubstitute for every byte that cannot
// stand in a reply (GbkText.h); a text without any of them is returned unchanged.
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
// AppendFixed's text of a value below 1e9 in magnitude with 0..6 decimals, written at
// 'at' (room for kMaxNumberText bytes); its end, or null (nothing written) for any
// other value or number of decimals.
char* WriteShortFixed(char* at, double value, int decimals);

// Writes literal pieces and numbers into a reply through room made in it beforehand,
// without an append per piece: Reserve before each run of pieces, at least the bytes
// they take (every number takes at most kMaxNumberText); the reply has its final
// length again after Finish or the writer's end. The reply is not touched otherwise
// while a writer on it lives.
class ReplyWriter {
public:
    explicit ReplyWriter(std::string& out) : m_out(out), m_at(nullptr), m_end(nullptr) {}
    ~ReplyWriter() { Finish(); }
    ReplyWriter(const ReplyWriter&) = delete;
    ReplyWriter& operator=(const ReplyWriter&) = delete;

    void Reserve(size_t uBytes);
    void Put(const char* p, size_t n) {
        std::memcpy(m_at, p, n);
        m_at += n;
    }
    template <size_t N>
    void Put(const char (&lit)[N]) { Put(lit, N - 1); }
    // The text escaped as by AppendXmlEscaped: up to six bytes a byte.
    void Escaped(const std::string& value);
    void Int(int64_t value) { m_at = WriteInt(m_at, value); }
    void G6(double value) { m_at = WriteG6(m_at, value); }
    // AppendFixed's text, also for the values WriteShortFixed leaves.
    void Fixed(double value, int decimals);
    // Back to the reply's own length (further pieces need a Reserve first).
    void Finish();

private:
    std::string& m_out;
    char* m_at;
    char* m_end;
};

}  // namespace text

#endif
