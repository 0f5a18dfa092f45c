// Text helpers: SQL literals, integer validation, XML escaping, number formats.
#include "control/Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace text {

std::string SqlQuote(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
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

double AtofRule(const char* s) {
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
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9') ++e;
            p = e;
        }
    }
    std::string num(start, p);
    return strtod(num.c_str(), nullptr);
}

std::string XmlEscape(const std::string& value) {
    if (value.find_first_of("&<>\"") == std::string::npos) return value;
    std::string out;
    out.reserve(value.size() + 16);
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string FormatFixed(double value, int decimals) {
    char buf[512];
    snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string FormatG6(double value) {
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
    return buf;
}

std::string FormatInt(int64_t value) {
    char buf[32];
    snprintf(buf, sizeof buf, "%lld", (long long)value);
    return buf;
}

}  // namespace text
