// Session hours in a stated zone, and durations in human units.
#include "SessionClock.h"

#include <cstdlib>

namespace morelhost {

namespace {

// Works out how late a quote file is against weekday session hours, and puts zones and durations
// into words. ParseSessionZone makes the SessionZone that the other zone functions take;
// ZoneOffsetMinutes turns it into an offset for a given moment, on which both ZoneName and
// QuoteLag rest. Both limits here are seconds since midnight in that zone.
const int kSessionOpen = 9 * 3600 + 15 * 60, kSessionClose = 15 * 3600;

// Broken-down time of a moment, in UTC or in the machine's zone.
struct tm Broken(time_t t, bool local) {
    struct tm out;
#if defined(_WIN32)
    local ? localtime_s(&out, &t) : gmtime_s(&out, &t);
#else
    // The POSIX call takes the moment first and the result second, the reverse of the Windows one.
    local ? localtime_r(&t, &out) : gmtime_r(&t, &out);
#endif
    return out;
}

struct tm Utc(time_t t) {
    return Broken(t, false);
}

}  // namespace

bool ParseSessionZone(const std::string& text, SessionZone* zone) {
    if (text.empty()) return false;
    if (text == "local") return *zone = SessionZone(), true;
    std::string t = text.compare(0, 3, "UTC") == 0 ? text.substr(3) : text;
    if (t.empty()) return *zone = SessionZone{false, 0}, true;
    if (t[0] != '+' && t[0] != '-') return false;
    const int sign = t[0] == '-' ? -1 : 1;
    int hours = 0, minutes = 0;
    size_t i = 1, digits = 0;
    // Stops after two digits, so in "+0800" the next character is '0' where a colon is required,
    // and the text is refused.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 2; ++i, ++digits) hours = hours * 10 + (t[i] - '0');
    if (!digits) return false;
    if (i < t.size()) {
        if (t[i] != ':' || t.size() != i + 3 || t[i + 1] < '0' || t[i + 1] > '5' || t[i + 2] < '0' || t[i + 2] > '9')
            return false;
        minutes = (t[i + 1] - '0') * 10 + (t[i + 2] - '0');
    }
    if (hours > 14) return false;
    *zone = SessionZone{false, sign * (hours * 60 + minutes)};
    return true;
}

int ZoneOffsetMinutes(const SessionZone& zone, time_t at) {
    if (!zone.local) return zone.minutes;
    const struct tm local = Broken(at, true), utc = Utc(at);
    // The two dates differ by a day at most, but tm_yday restarts at New Year, so there the year
    // decides. With UTC at 20:00 on 31 December and local time 04:00 on 1 January: 1440 + (4 - 20)
    // * 60 = 480 minutes.
    int days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
    return days * 24 * 60 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
}

std::string ZoneName(const SessionZone& zone, time_t at) {
    // The sign is printed apart from the digits, else -30 minutes would lose it in the zero hours;
    // -330 gives "UTC-05:30".
    const int m = ZoneOffsetMinutes(zone, at), a = std::abs(m);
    char buf[16];
    snprintf(buf, sizeof buf, "UTC%c%02d:%02d", m < 0 ? '-' : '+', a / 60, a % 60);
    return (zone.local ? std::string("the machine's local time, ") : std::string()) + buf;
}

long QuoteLag(time_t now, time_t written, const SessionZone& zone) {
    // The wall clock of the zone, read as if it were UTC.
    const time_t shift = (time_t)ZoneOffsetMinutes(zone, now) * 60;
    const struct tm t = Utc(now + shift);
    const int second = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    const bool weekday = t.tm_wday >= 1 && t.tm_wday <= 5;
    if (weekday && second >= kSessionOpen && second < kSessionClose) return (long)(now - written);
    // The last close: today's when it has passed, else the last weekday's before today.
    time_t close = now - second + kSessionClose;
    int wday = t.tm_wday;
    if (!weekday || second < kSessionClose) {
        // Steps back at least once, since today has no close to count yet, then on over the
        // weekend: from Monday 08:00 through Sunday and Saturday to Friday 15:00.
        do {
            close -= 24 * 3600;
            wday = (wday + 6) % 7;
        } while (wday == 0 || wday == 6);
    }
    return (long)(close - written);
}

std::string HumanDuration(long seconds) {
    if (seconds < 0) seconds = 0;
    const long d = seconds / 86400, h = seconds % 86400 / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    if (d) return std::to_string(d) + " d " + std::to_string(h) + " h";
    if (h) return std::to_string(h) + " h " + std::to_string(m) + " min";
    if (m) return std::to_string(m) + " min " + std::to_string(s) + " s";
    return std::to_string(s) + " s";
}

}  // namespace morelhost
