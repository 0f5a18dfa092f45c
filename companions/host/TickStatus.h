// What a market-data library that reads a quote file says of its reading, through its
// export tickStatus(buf, size): NUL-terminated "name=value" lines (file=, reading=whole
// or none, securities=, refused=, first_refused= (a line number, 0 none),
// first_refused_reason=, settled=yes|no, warning=, age_ms=, file_time_ahead_ms=); it
// answers the bytes written, or -1 when the buffer is too small. The server's own
// library has no such export: it is judged by its quotes alone.
#ifndef MOREL_HOST_TICKSTATUS_H
#define MOREL_HOST_TICKSTATUS_H

#include <cstdint>
#include <string>

namespace morelhost {

typedef int (*PFN_tickStatus)(char* buf, int size);

struct TickStatus {
    std::string file;
    bool whole = false;            // reading=whole: a whole reading is served
    long long securities = 0;
    long long refused = 0;
    long long firstRefused = 0;    // a line number; 0 none
    std::string firstRefusedReason;
    bool settled = true;           // settled=no: the file changes without a pause
    std::string warning;
    long long ageMs = -1;          // -1: not said
    long long fileTimeAheadMs = 0;
};

// The text read; lines of unknown names are passed over. false (with the reason) for a
// text that is not "name=value" lines or lacks file= or reading=.
bool ParseTickStatus(const std::string& text, TickStatus& status, std::string* why);
// Asks the library (a buffer of 4 KiB, grown to 1 MiB while it answers -1); false with
// the reason when it does not answer or answers a text ParseTickStatus refuses.
bool AskTickStatus(PFN_tickStatus fn, TickStatus& status, std::string* why);

// A time span for people: "850 ms" below a second, else as HumanDuration says whole
// seconds ("42 s", "3 min 20 s", "5 h 12 min", "2 d 3 h").
std::string HumanMilliseconds(long long ms);

}  // namespace morelhost

#endif
