// Number formats: %.*f, %g and integers, written with to_chars.
#include "text/WriteNumber.h"

#include "text/Arithmetic.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace text {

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
    const char* dot = static_cast<const char*>(std::memchr(buf, '.', (size_t)(r.ptr - buf)));
    int have = dot ? (int)(r.ptr - dot - 1) : 0;
    if (have > decimals) return nullptr;
    char* p = at + (r.ptr - buf);
    std::memcpy(at, buf, (size_t)(r.ptr - buf));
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
//
// The 32-bit build converts, divides and formats 64-bit integers through calls of the
// compiler's runtime, and 32-bit ones in single instructions: a value whose thousandths
// fit in 31 bits (below 2,147,483.648, nearly every price and amount) is converted as a
// 32-bit integer, and a magnitude that fits in 32 bits is written in 32-bit arithmetic
// (FitsUint32). Both give the same digits.
bool Thousandths(double value, uint64_t* pMagnitude) {
    if (value == 0 || !(std::fabs(value) < 1e9)) return false;
    // Any integer next to value * 1000 will do: only the right one passes the test.
    const double scaled = value * 1000;
    const double rounded = scaled + (scaled < 0 ? -0.5 : 0.5);
    if (std::fabs(rounded) < 2147483647.0) {
        const int32_t r = (int32_t)rounded;
        if ((double)r / 1000 != value) return false;
        *pMagnitude = (uint32_t)(r < 0 ? -r : r);
        return true;
    }
    const int64_t r = (int64_t)rounded;
    if ((double)r / 1000 != value) return false;
    *pMagnitude = (uint64_t)(r < 0 ? -r : r);
    return true;
}

bool FitsUint32(uint64_t a) { return a <= UINT32_MAX; }

// %.*f of a value of Thousandths, with 3..6 decimals, written at 'at'; the end.
template <typename U>
char* ThousandthsFixed(char* at, bool neg, U a, int decimals) {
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
template <typename U>
char* ThousandthsG6(char* at, bool neg, U a) {
    int scale = 3;  // the value is a * 10^-scale
    while (scale > 0 && a % 10 == 0) {
        a /= 10;
        --scale;
    }
    // More than six significant digits, or 1e6 and above, take the exponent form or a
    // rounding; a thousandth is at least 1e-3, never below the 1e-4 of the exponent form.
    if (a >= 1000000) return nullptr;
    char d[8];
    const int n = (int)(std::to_chars(d, d + sizeof d, (uint32_t)a).ptr - d);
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
    uint64_t a = 0;
    if (decimals >= 3 && Thousandths(value, &a))
        return FitsUint32(a) ? ThousandthsFixed(at, value < 0, (uint32_t)a, decimals) : ThousandthsFixed(at, value < 0, a, decimals);
    if (char* end = ShortFixed(at, value, decimals)) return end;
    // At most nine digits, the point and six decimals.
    std::to_chars_result r = std::to_chars(at, at + kMaxNumberText, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? r.ptr : nullptr;
}

char* WriteG6(char* at, double value) {
    uint64_t a = 0;
    if (Thousandths(value, &a))
        if (char* end = FitsUint32(a) ? ThousandthsG6(at, value < 0, (uint32_t)a) : ThousandthsG6(at, value < 0, a)) return end;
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

char* WriteInt(char* at, int64_t value) {
    // A 32-bit value in 32-bit arithmetic (see Thousandths).
    if (arith::FitsInt32(value)) return std::to_chars(at, at + kMaxNumberText, (int32_t)value).ptr;
    return std::to_chars(at, at + kMaxNumberText, value).ptr;
}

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

}  // namespace text
