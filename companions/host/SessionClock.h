// The exchanges' session hours as check judges a quote file by them, in a time zone it
// states, and durations said in units an operator reads at a glance.
#ifndef MOREL_HOST_SESSIONCLOCK_H
#define MOREL_HOST_SESSIONCLOCK_H

#include <ctime>
#include <string>

namespace morelhost {

// The zone the session hours are read in: a fixed offset from UTC, or the machine's own.
struct SessionZone {
    bool local = true;
    int minutes = 0;  // east of UTC, when not local
};

// "+08:00", "-05:30", "UTC+8", "UTC", "local"; false for anything else.
bool ParseSessionZone(const std::string& text, SessionZone* zone);
// The zone's offset from UTC at that moment, in minutes (the machine's, when local).
int ZoneOffsetMinutes(const SessionZone& zone, time_t at);
// "UTC+08:00", with "the machine's local time, " before it when local.
std::string ZoneName(const SessionZone& zone, time_t at);

// Seconds a file written at `written` lags behind a feed that writes it in the sessions
// (Monday to Friday, 09:15 to 15:00 in the zone): in a session, since it was written;
// outside, since the last session closed (a file written after that is not late).
// Negative: not late.
long QuoteLag(time_t now, time_t written, const SessionZone& zone);

// "42 s", "5 min 3 s", "2 h 5 min", "3 d 4 h" (whole units, the two largest).
std::string HumanDuration(long seconds);

}  // namespace morelhost

#endif
