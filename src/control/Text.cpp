// Text helpers: SQL literals, integer validation, XML escaping, number formats.
#include "control/Text.h"

#include "control/GbkText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace text {

std::string SqlQuote(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 2);
    AppendSqlQuoted(out, value);
    return out;
}

void AppendSqlQuoted(std::string& out, const std::string& value) {
    out += '\'';
    const char* p = value.data();
    const char* end = p + value.size();
    while (const char* q = static_cast<const char*>(std::memchr(p, '\'', (size_t)(end - p)))) {
        out.append(p, q + 1);
        out += '\'';
        p = q + 1;
    }
    out.append(p, end);
    out += '\'';
}

static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool ParseStrictInt(const std::string& t, int32_t* pValue) {
    size_t i = 0, n = t.size();
    while (i < n && IsSpace(t[i])) ++i;
    bool neg = false;
    if (i < n && t[i] == '-') {
        neg = true;
        ++i;
    }
    size_t digits = 0;
    int64_t v = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') {
        v = v * 10 + (t[i] - '0');
        if (v > 2147483648LL) return false;
        ++i;
        ++digits;
    }
    if (digits == 0) return false;
    while (i < n && IsSpace(t[i])) ++i;
    if (i != n) return false;
    if (neg) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    if (pValue) *pValue = (int32_t)v;
    return true;
}

int32_t AtoiRule(const char* s) {
    if (!s) return 0;
    while (IsSpace(*s)) ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') {
        neg = *s == '-';
        ++s;
    }
    uint32_t v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10u + (uint32_t)(*s - '0');
        ++s;
    }
    return (int32_t)(neg ? (0u - v) : v);
}

MOREL_DOUBLE_ARITHMETIC double AtofRule(const char* s) {
    if (!s) return 0.0;
    // strtod also accepts hexadecimal, "inf" and "nan", which atof of the target
    // runtime may not; keep to the decimal form by scanning it first.
    const char* p = s;
    while (IsSpace(*p)) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* mant = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p;
    }
    if (p == mant || (p == mant + 1 && *mant == '.')) return 0.0;
    const char* mantEnd = p;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9') ++e;
            p = e;
        }
    }
    // Most cells are short decimals without an exponent: with at most 15 digits the
    // digits make an exact integer and 10^k (k <= 15) is exact too, so one division
    // gives the correctly rounded value, the one strtod gives.
    if (p == mantEnd && p - mant <= 16) {
        static const double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        uint64_t m = 0;
        int digits = 0, decimals = 0;
        bool point = false;
        for (const char* q = mant; q < mantEnd; ++q) {
            if (*q == '.') {
                point = true;
                continue;
            }
            m = m * 10 + (uint64_t)(*q - '0');
            ++digits;
            if (point) ++decimals;
        }
        if (digits <= 15) {
            double v = (double)m / kPow10[decimals];
            return *start == '-' ? -v : v;
        }
    }
    // from_chars rounds exactly as strtod does and needs no terminated copy; it takes
    // no '+' and refuses values out of range, which strtod then settles.
    const char* first = *start == '+' ? start + 1 : start;
    double v = 0.0;
    if (std::from_chars(first, p, v).ec == std::errc()) return v;
    std::string num(start, p);
    return strtod(num.c_str(), nullptr);
}

namespace {
constexpr bool NeedsEscape(char c) { return c == '&' || c == '<' || c == '>' || c == '"'; }

// The ASCII bytes the escapers copy as they are.
struct PlainAscii {
    bool plain[0x80];
};
constexpr PlainAscii MakePlainAscii() {
    PlainAscii t{};
    for (int c = 0; c < 0x80; ++c) t.plain[c] = !NeedsEscape((char)c) && !IsForbiddenControl((unsigned char)c);
    return t;
}
constexpr PlainAscii kPlainAscii = MakePlainAscii();

// The next byte at or after p that the escapers replace: one NeedsEscape names, or
// one that cannot stand in a reply (FindInvalidGbk); end when there is none.
const char* NextEscape(const char* p, const char* end) {
    while (p < end) {
        const unsigned char c = (unsigned char)*p;
        if (c < 0x80) {
            if (!kPlainAscii.plain[c]) return p;
            ++p;
        } else if (p + 1 < end && IsGbkPair(c, (unsigned char)p[1])) {
            p += 2;
        } else {
            return p;
        }
    }
    return end;
}

// The text written for a byte NextEscape stops at.
struct Entity {
    const char* text;
    size_t size;
};
inline Entity EntityOf(char c) {
    switch (c) {
        case '&': return {"&amp;", 5};
        case '<': return {"&lt;", 4};
        case '>': return {"&gt;", 4};
        case '"': return {"&quot;", 6};
        default: return {&kSubstitute, 1};
    }
}
}  // namespace

std::string XmlEscape(const std::string& value) {
    if (NextEscape(value.data(), value.data() + value.size()) == value.data() + value.size()) return value;
    std::string out;
    out.reserve(value.size() + 16);
    AppendXmlEscaped(out, value);
    return out;
}

// Both formats are written with to_chars, which gives the digits of printf's %f and %g
// (both exact) at a fraction of the cost; printf stays for what to_chars spells
// differently (infinities, NaN). Most values of a reply are prices and amounts whose
// shortest round-trip form already has few enough digits: that form, padded, is then
// the exact rounding, and costs less again than a rounding at a fixed precision.
namespace {

// For a value whose shortest form, with at most 'decimals' (0..6) decimals, is also
// its rounding to that many decimals (the distance to that form is at most half a unit
// in the last place, far below half a unit of the sixth decimal below 1e9): the text
// written at 'at' and its end. Null, and nothing written, for any other value.
char* ShortFixed(char* at, double value, int decimals) {
    if (!(std::fabs(value) < 1e9) || decimals < 0 || decimals > 6) return nullptr;
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc()) return nullptr;
    const char* dot = static_cast<const char*>(memchr(buf, '.', (size_t)(r.ptr - buf)));
    int have = dot ? (int)(r.ptr - dot - 1) : 0;
    if (have > decimals) return nullptr;
    char* p = std::copy(buf, r.ptr, at);
    if (!dot && decimals > 0) *p++ = '.';
    for (int i = have; i < decimals; ++i) *p++ = '0';
    return p;
}

// %g with precision 6 from the shortest form when that has at most six significant
// digits (normal numbers only: below DBL_MIN the last place is no longer small).
// Written at 'at' only when it applies: the end of the text, else null.
char* ShortG6(double value, char* at) {
    if (value == 0) {
        if (std::signbit(value)) *at++ = '-';
        *at++ = '0';
        return at;
    }
    if (!(std::fabs(value) >= 2.2250738585072014e-308)) return nullptr;
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (r.ec != std::errc()) return nullptr;
    // "-d.ddde+XX": the digits and the decimal exponent.
    const char* p = buf;
    bool neg = *p == '-';
    if (neg) ++p;
    char digits[24];
    int n = 0;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') {
            if (n == (int)sizeof digits) return nullptr;
            digits[n++] = *p;
        }
    if (p == r.ptr || n > 6) return nullptr;
    // The exponent ends at r.ptr: the buffer is not terminated.
    const char* e = p + 1;
    if (e < r.ptr && *e == '+') ++e;
    int exp10 = 0;
    if (std::from_chars(e, r.ptr, exp10).ec != std::errc()) return nullptr;
    if (exp10 < -4 || exp10 >= 6)  // the shortest form has no trailing zeros, as %g
        return std::copy(buf, r.ptr, at);
    // At most "-0.0000" and six digits, or six digits and five zeros.
    char* q = at;
    if (neg) *q++ = '-';
    if (exp10 >= 0) {
        int whole = exp10 + 1;
        int lead = std::min(n, whole);
        q = std::copy(digits, digits + lead, q);
        for (int i = n; i < whole; ++i) *q++ = '0';
        if (n > whole) {
            *q++ = '.';
            q = std::copy(digits + whole, digits + n, q);
        }
    } else {
        *q++ = '0';
        *q++ = '.';
        for (int i = 0; i < -exp10 - 1; ++i) *q++ = '0';
        q = std::copy(digits, digits + n, q);
    }
    return q;
}

// A nonzero value below 1e9 that is a whole number of thousandths: the double nearest
// to r / 1000 for an integer r. That decimal is within half a unit in the last place of
// the value, as the shortest form is, so the same rules make it the exact rounding;
// prices and amounts mostly are such values, and integers format faster than to_chars
// finds a shortest form.
bool Thousandths(double value, uint64_t* pMagnitude) {
    if (value == 0 || !(std::fabs(value) < 1e9)) return false;
    // Any integer next to value * 1000 will do: only the right one passes the test.
    const double scaled = value * 1000;
    const int64_t r = (int64_t)(scaled + (scaled < 0 ? -0.5 : 0.5));
    if ((double)r / 1000 != value) return false;
    *pMagnitude = (uint64_t)(r < 0 ? -r : r);
    return true;
}

// %.*f of a value of Thousandths, with 3..6 decimals, written at 'at'; the end.
char* ThousandthsFixed(char* at, bool neg, uint64_t a, int decimals) {
    char* q = at;
    if (neg) *q++ = '-';
    q = std::to_chars(q, q + 24, a / 1000).ptr;
    *q++ = '.';
    unsigned frac = (unsigned)(a % 1000);
    *q++ = (char)('0' + frac / 100);
    *q++ = (char)('0' + frac / 10 % 10);
    *q++ = (char)('0' + frac % 10);
    for (int i = 3; i < decimals; ++i) *q++ = '0';
    return q;
}

// %g of a value of Thousandths when it is written without an exponent, at 'at': the
// end of the text, or null (nothing written) otherwise.
char* ThousandthsG6(char* at, bool neg, uint64_t a) {
    int scale = 3;  // the value is a * 10^-scale
    while (scale > 0 && a % 10 == 0) {
        a /= 10;
        --scale;
    }
    // More than six significant digits, or 1e6 and above, take the exponent form or a
    // rounding; a thousandth is at least 1e-3, never below the 1e-4 of the exponent form.
    if (a >= 1000000) return nullptr;
    char d[8];
    const int n = (int)(std::to_chars(d, d + sizeof d, a).ptr - d);
    char* q = at;
    if (neg) *q++ = '-';
    if (n <= scale) {
        *q++ = '0';
        *q++ = '.';
        for (int i = n; i < scale; ++i) *q++ = '0';
    }
    for (int i = 0; i < n; ++i) {
        if (i == n - scale && i > 0) *q++ = '.';
        *q++ = d[i];
    }
    return q;
}

}  // namespace

void AppendXmlEscaped(std::string& out, const std::string& value) {
    // Runs without a byte to replace are copied whole.
    const char* p = value.data();
    const char* end = p + value.size();
    for (const char* at; (at = NextEscape(p, end)) != end; p = at + 1) {
        out.append(p, at);
        const Entity e = EntityOf(*at);
        out.append(e.text, e.size);
    }
    out.append(p, end);
}

void AppendFixed(std::string& out, double value, int decimals) {
    char buf[kMaxNumberText];
    if (char* end = WriteShortFixed(buf, value, decimals)) {
        out.append(buf, end);
        return;
    }
    char big[512];
    if (std::isfinite(value) && decimals >= 0 && decimals <= 100) {
        std::to_chars_result r = std::to_chars(big, big + sizeof big, value, std::chars_format::fixed, decimals);
        if (r.ec == std::errc()) {
            out.append(big, r.ptr);
            return;
        }
    }
    snprintf(big, sizeof big, "%.*f", decimals, value);
    out += big;
}

char* WriteShortFixed(char* at, double value, int decimals) {
    if (!(std::fabs(value) < 1e9) || decimals < 0 || decimals > 6) return nullptr;
    uint64_t uThousandths = 0;
    if (decimals >= 3 && Thousandths(value, &uThousandths)) return ThousandthsFixed(at, value < 0, uThousandths, decimals);
    if (char* end = ShortFixed(at, value, decimals)) return end;
    // At most nine digits, the point and six decimals.
    std::to_chars_result r = std::to_chars(at, at + kMaxNumberText, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? r.ptr : nullptr;
}

char* WriteG6(char* at, double value) {
    uint64_t uThousandths = 0;
    if (Thousandths(value, &uThousandths))
        if (char* end = ThousandthsG6(at, value < 0, uThousandths)) return end;
    if (std::isfinite(value)) {
        if (char* end = ShortG6(value, at)) return end;
        std::to_chars_result r = std::to_chars(at, at + kMaxNumberText, value, std::chars_format::general, 6);
        if (r.ec == std::errc()) return r.ptr;
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%g", value);
    // Some C runtimes write three exponent digits ("1e+006"); the reply always has
    // at least two, as the C standard asks.
    char* e = strchr(buf, 'e');
    if (e && (e[1] == '+' || e[1] == '-')) {
        char* digits = e + 2;
        size_t len = strlen(digits);
        while (len > 2 && digits[0] == '0') {
            memmove(digits, digits + 1, len);
            --len;
        }
    }
    size_t n = strnlen(buf, kMaxNumberText);
    memcpy(at, buf, n);
    return at + n;
}

void AppendG6(std::string& out, double value) {
    char buf[kMaxNumberText];
    out.append(buf, WriteG6(buf, value));
}

char* WriteInt(char* at, int64_t value) { return std::to_chars(at, at + kMaxNumberText, value).ptr; }

void AppendInt(std::string& out, int64_t value) {
    char buf[kMaxNumberText];
    out.append(buf, WriteInt(buf, value));
}

std::string FormatFixed(double value, int decimals) {
    std::string out;
    AppendFixed(out, value, decimals);
    return out;
}

std::string FormatG6(double value) {
    std::string out;
    AppendG6(out, value);
    return out;
}

std::string FormatInt(int64_t value) {
    std::string out;
    AppendInt(out, value);
    return out;
}

void ReplyWriter::Reserve(size_t uBytes) {
    size_t uUsed = m_at ? (size_t)(m_at - m_out.data()) : m_out.size();
    if (m_at && (size_t)(m_end - m_at) >= uBytes) return;
    m_out.resize(uUsed + uBytes);
    m_at = &m_out[0] + uUsed;
    m_end = m_at + uBytes;
}

void ReplyWriter::Escaped(const std::string& value) {
    const char* p = value.data();
    const char* end = p + value.size();
    for (const char* at; (at = NextEscape(p, end)) != end; p = at + 1) {
        Put(p, (size_t)(at - p));
        const Entity e = EntityOf(*at);
        Put(e.text, e.size);
    }
    Put(p, (size_t)(end - p));
}

void ReplyWriter::Fixed(double value, int decimals) {
    if (char* end = WriteShortFixed(m_at, value, decimals)) {
        m_at = end;
        return;
    }
    // A large value or many decimals: written by AppendFixed, the room made again after it.
    size_t uRoom = (size_t)(m_end - m_at);
    Finish();
    AppendFixed(m_out, value, decimals);
    Reserve(uRoom);
}

void ReplyWriter::Finish() {
    if (!m_at) return;
    m_out.resize((size_t)(m_at - m_out.data()));
    m_at = m_end = nullptr;
}

}  // namespace text
