// Reading numbers: strict integers and the atoi / atof rules.
#include "text/ReadNumber.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "text/Arithmetic.h"

namespace text {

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

namespace {

// One reading by the atoi rule: the sign, the value wrapped to 32 bits, and whether the
// value itself fits a signed 32-bit integer.
struct AtoiReading {
    bool bNegative = false;
    uint32_t uWrapped = 0;
    bool bFits = true;
};

AtoiReading ReadAtoi(const char* s) {
    AtoiReading r;
    if (!s) return r;
    while (IsSpace(*s)) ++s;
    if (*s == '+' || *s == '-') {
        r.bNegative = *s == '-';
        ++s;
    }
    uint64_t uExact = 0;  // held only while it can still fit
    for (; *s >= '0' && *s <= '9'; ++s) {
        r.uWrapped = r.uWrapped * 10u + (uint32_t)(*s - '0');
        if (r.bFits) {
            uExact = uExact * 10 + (uint64_t)(*s - '0');
            if (uExact > (r.bNegative ? 2147483648ULL : 2147483647ULL)) r.bFits = false;
        }
    }
    return r;
}

}  // namespace

int32_t AtoiRule(const char* s) {
    const AtoiReading r = ReadAtoi(s);
    return (int32_t)(r.bNegative ? (0u - r.uWrapped) : r.uWrapped);
}

bool AtoiRuleFits(const char* s, int32_t* pValue) {
    const AtoiReading r = ReadAtoi(s);
    int32_t iValue;
    if (r.bFits)
        iValue = (int32_t)(r.bNegative ? (0u - r.uWrapped) : r.uWrapped);
    else
        iValue = r.bNegative ? INT32_MIN : INT32_MAX;
    if (pValue) *pValue = iValue;
    return r.bFits;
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

}  // namespace text
