// The instance id of get_instance_detail2 and get_purchasing_info: ParseStrictInt and
// the atoi rule against plain reference readings, the quoting of request texts, and
// the factory's refusal of every id that is not an integer.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "error/ErrorInfo.h"
#include "text/ReadNumber.h"
#include "text/SqlText.h"
#include "text/WriteNumber.h"
#include "instance/TradeInstanceFactory.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Blanks, an optional minus, digits, blanks; the value within 32 bits.
bool ReferenceStrictInt(const std::string& s, int64_t& value) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    size_t digits = i;
    int64_t v = 0;
    bool huge = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        if (v > 4294967296LL) huge = true, v = 4294967296LL;
        ++i;
    }
    if (i == digits) return false;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i != s.size() || huge) return false;
    value = negative ? -v : v;
    return value >= INT32_MIN && value <= INT32_MAX;
}

// The atoi rule with 32-bit wrapping.
int32_t ReferenceAtoi(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    uint32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10u + (uint32_t)(s[i++] - '0');
    return (int32_t)(negative ? 0u - v : v);
}

// The text back from a quoted literal, or abort when it is not one: every quote
// inside must be doubled, so the literal cannot end early.
std::string Unquote(const std::string& q) {
    if (q.size() < 2 || q.front() != '\'' || q.back() != '\'') abort();
    std::string out;
    for (size_t i = 1; i + 1 < q.size(); ++i) {
        if (q[i] == '\'') {
            if (i + 2 >= q.size() || q[i + 1] != '\'') abort();
            ++i;
        }
        out += q[i];
    }
    return out;
}

}  // namespace

MOREL_FUZZ_IN_WORKDIR()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string id = fuzzsupport::CText(data, size);

    int64_t expected = 0;
    int32_t parsed = 12345;
    bool ok = text::ParseStrictInt(id, &parsed);
    if (ok != ReferenceStrictInt(id, expected)) abort();
    if (ok && parsed != expected) abort();
    if (ok && text::FormatInt(parsed) != std::to_string(expected)) abort();
    if (text::AtoiRule(id.c_str()) != ReferenceAtoi(id)) abort();
    text::AtofRule(id.c_str());
    if (Unquote(text::SqlQuote(id)) != id) abort();

    if (!ok) {
        ResetErrorInfo();
        if (CTradeInstanceFactory::getTradeInstance(id)) abort();
        if (GetErrorCode() != -1) abort();
    }
    fuzzsupport::DropLogLines();
    return 0;
}
