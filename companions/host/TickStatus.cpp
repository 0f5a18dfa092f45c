// The reading of tickStatus's answer, and time spans for people.
#include "TickStatus.h"

#include "SessionClock.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace morelhost {

namespace {

bool Number(const std::string& s, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(s.c_str(), &end, 10);
    if (errno || *end) return false;
    out = v;
    return true;
}

}  // namespace

bool ParseTickStatus(const std::string& text, TickStatus& st, std::string* why) {
    st = TickStatus();
    bool file = false, reading = false;
    size_t from = 0;
    while (from < text.size()) {
        size_t eol = text.find('\n', from);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(from, eol - from);
        from = eol + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            *why = "a line without a name: \"" + line.substr(0, 60) + "\"";
            return false;
        }
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        long long n = 0;
        const bool numeric = Number(value, n);
        auto number = [&](long long& field) {
            if (!numeric) *why = name + " is not a number: \"" + value.substr(0, 40) + "\"";
            field = n;
            return numeric;
        };
        if (name == "file") st.file = value, file = true;
        else if (name == "reading") st.whole = value == "whole", reading = true;
        else if (name == "settled") st.settled = value != "no";
        else if (name == "warning") st.warning = value;
        else if (name == "first_refused_reason") st.firstRefusedReason = value;
        else if (name == "securities") { if (!number(st.securities)) return false; }
        else if (name == "refused") { if (!number(st.refused)) return false; }
        else if (name == "first_refused") { if (!number(st.firstRefused)) return false; }
        else if (name == "age_ms") { if (!number(st.ageMs)) return false; }
        else if (name == "file_time_ahead_ms") { if (!number(st.fileTimeAheadMs)) return false; }
    }
    if (!file || !reading) {
        *why = std::string("no ") + (!file ? "file=" : "reading=") + " line";
        return false;
    }
    return true;
}

bool AskTickStatus(PFN_tickStatus fn, TickStatus& status, std::string* why) {
    for (size_t size = 4096; size <= (1u << 20); size *= 4) {
        std::vector<char> buf(size, '\0');
        const int n = fn(buf.data(), (int)buf.size());
        if (n == -1) continue;
        if (n < 0 || (size_t)n > buf.size()) {
            *why = "tickStatus answered " + std::to_string(n);
            return false;
        }
        buf.back() = '\0';
        return ParseTickStatus(std::string(buf.data()), status, why);
    }
    *why = "tickStatus answers no text of 1 MiB or less";
    return false;
}

std::string HumanMilliseconds(long long ms) {
    if (ms > 0 && ms < 1000) return std::to_string(ms) + " ms";
    return HumanDuration((long)(ms / 1000));
}

}  // namespace morelhost
