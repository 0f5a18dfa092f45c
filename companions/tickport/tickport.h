// tickport: the market-data library the plug-in reads real-time quotes from. It serves
// fixed-layout quote records from a snapshot file that a feed process may rewrite.
//
// Snapshot file: the path in TICKPORT_QUOTES, else quotes.csv in the working directory.
// One security per line, fields separated by commas, blank lines and lines starting
// with '#' ignored:
//   market,code,last,B1..B10,BV1..BV10,A1..A10,AV1..AV10
// market is the market number ("1" Shanghai, "2" Shenzhen; its first character is the
// key), code the report code, then the last price, the ten bid prices and ten bid
// volumes (the first ladder), the ten ask prices and ten ask volumes (the second
// ladder). Missing trailing fields, and empty fields, read as 0; fields after the 43rd
// are ignored. A price or volume field must read to its end as a decimal number (an
// optional sign, digits with at most one '.', an optional exponent; a price may also be
// "nan", "inf" or "infinity", kept as such): a line with a field that does not (a decimal
// comma, a unit, a stray byte, a number beyond a double) is refused, its security has no
// quote; a volume beyond 32 bits is held at the nearest limit, a real volume cut to its
// integer part.
//
// Limits: a line of more than 64 KB is skipped, as is a line whose market or code is
// longer than 64 bytes; at most 200,000 securities are read, later lines skipped; a file
// of more than 64 MiB is not read (the quotes read before stay). Each reading that skips
// or refuses lines writes one log line per kind, with the number of the first such line.
//
// The file is checked for a change (modification time, size and identity) on a
// tickFetch call once at least TICKPORT_CHECK_MS milliseconds (default 1000) have passed
// since the last check. A path that names no regular file (a FIFO, a folder, a device) is
// not opened (and one that becomes such a file as it is opened is opened without
// waiting): it is refused with one log line and serves no quotes.
//
// Whole readings. Only a reading known to be whole is served: the file's size and time
// were the same before and after the read, its last line is ended, and either the file
// has stayed unchanged for TICKPORT_SETTLE_MS milliseconds (default 1000) or it has just
// replaced the file seen before (a new file renamed over the old one, written whole
// before it took the name; a replacement that lacks a security of the previous reading
// must settle too). Every elapsed time is measured on the steady clock, never the wall
// clock against the file's time (clocks are stepped; files come from other machines).
// Until a new reading is whole the previous one is served. A process that serves no
// reading yet (its first, or after the file was missing or TICKPORT_QUOTES changed) and
// finds the file not whole makes its fetches wait for a whole reading, at most
// TICKPORT_WAIT_MS milliseconds (default 3000) from the first fetch that waited; after
// that fetches are answered as without a quote file (null) until a reading is taken,
// with one log line. When the file has changed and given no whole reading for
// TICKPORT_UNSETTLED_MS milliseconds (default 10000), one warning names the cause:
// "rewritten in place without pause: write a new file and rename it over" (or, for a
// file that stays unchanged with its last line not ended, that line end), and the last
// whole reading stays served; one warning per such stretch.
//
// The settings TICKPORT_QUOTES, TICKPORT_CHECK_MS, TICKPORT_RETAIN_MS,
// TICKPORT_SETTLE_MS, TICKPORT_WAIT_MS and TICKPORT_UNSETTLED_MS are read on the first
// fetch and again whenever the interval last read has passed (before the check it
// allows), not on every fetch; tickportReadSettings reads them at once (for a process
// that changes them, e.g. tests).
//
// Threads and locks. A new file is read and parsed by one thread at a time without the
// lock that look-ups take, and swapped in at once. The first check of a file (a
// process's first, or one after tickportReadSettings found TICKPORT_QUOTES naming
// another), and every check when TICKPORT_CHECK_MS is 0, is made by the fetch that finds
// it due; later
// checks are made by a thread of the library's own, started at the first of them (it
// waits between checks, holding nothing, for the life of the process; where a thread
// cannot be started the fetch checks itself). A fetch that finds a check due or running
// is answered from the current reading without waiting (except while no reading is
// served, as above). A look-up allocates nothing.
//
// Record lifetime. A caller marks its business call with tickportBeginCall and
// tickportEndCall on the thread that makes it: every fetch of the call is answered from
// the reading of the file current at its first fetch, and the records handed out stay
// readable and unchanged until tickportEndCall, however often the file changes and
// whatever the retention time. Then a superseded reading that no call reads is freed.
// The memory kept is therefore the current reading plus, for each call in progress, the
// records of the reading it holds that changed since.
// A record handed out outside a call stays readable and unchanged while its security's
// quote stays the same, and for TICKPORT_RETAIN_MS milliseconds (default 10000) after a
// reading with another quote replaced it; then it is freed (bounded by the records
// handed out in one retention time). A new reading gets new records only for securities
// whose quote changed.
//
// Every function may be called from any thread; none lets an exception out.
#ifndef TICKPORT_TICKPORT_H
#define TICKPORT_TICKPORT_H

#ifdef _WIN32
#define TICKPORT_API __declspec(dllexport)
#define TICKPORT_CALL __cdecl
#else
#define TICKPORT_API __attribute__((visibility("default")))
#define TICKPORT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Byte layout of a quote record (little-endian, packed, read without alignment).
enum {
    TICKPORT_RECORD_SIZE = 515,
    TICKPORT_OFF_LAST = 182,        // double: last price
    TICKPORT_OFF_BID_PRICE = 274,   // double[10]: bid prices, level 1..10 (first price ladder)
    TICKPORT_OFF_ASK_PRICE = 354,   // double[10]: ask prices, level 1..10 (second price ladder)
    TICKPORT_OFF_BID_VOLUME = 434,  // int32[10]: bid volumes (first volume ladder)
    TICKPORT_OFF_ASK_VOLUME = 474   // int32[10]: ask volumes (second volume ladder)
};

// Keeps the host's registry pointer (may be null); the records do not depend on it.
TICKPORT_API void TICKPORT_CALL init(void* registry);
// The record of a security, or null when the snapshot has none. market is the market
// character's value ('1' or '2'); code a NUL-terminated report code.
TICKPORT_API const void* TICKPORT_CALL tickFetch(int market, const char* code);
// The same records as tickFetch.
TICKPORT_API const void* TICKPORT_CALL tickFetchGz(int market, const char* code);
// The start and the end of a business call on the calling thread (see Record lifetime).
// Calls nest: only the outermost pair counts.
TICKPORT_API void TICKPORT_CALL tickportBeginCall(void);
TICKPORT_API void TICKPORT_CALL tickportEndCall(void);
// The registry pointer last handed to init (null before); for diagnostics and tests.
TICKPORT_API void* TICKPORT_CALL tickportRegistry(void);
// Diagnostics and tests: the superseded records handed out outside a call that are kept
// for their retention time; the superseded readings still held by calls; the readings
// taken so far; how many of them were superseded while a call held them.
TICKPORT_API unsigned long TICKPORT_CALL tickportRetainedRecords(void);
TICKPORT_API unsigned long TICKPORT_CALL tickportHeldVersions(void);
TICKPORT_API unsigned long long TICKPORT_CALL tickportVersionsTaken(void);
TICKPORT_API unsigned long long TICKPORT_CALL tickportSupersededWhileHeld(void);
// Reads the TICKPORT_* settings again now; the next fetch then follows them.
TICKPORT_API void TICKPORT_CALL tickportReadSettings(void);

// The state of the quote file for an operator's check, after a look at the file as a
// fetch outside a call makes (so a fresh process first takes its reading, waiting as a
// fetch waits). Writes into buf a NUL-terminated text of name=value lines, each ended by
// '\n', in this order:
//   file=PATH               the path read (control bytes written as \xNN)
//   reading=whole|none      whether a whole reading of the file is served
//   securities=N            securities in the served reading
//   refused=N               lines refused in the served reading (0 with none)
//   first_refused=N         the line number of the first of them, 0 when none
//   first_refused_reason=T  why it was refused ("field 3 (last price) is not a number"),
//                           empty when none
//   settled=yes|no          whether the file is unchanged now for TICKPORT_SETTLE_MS
//   warning=T               the warning of a file that gives no whole reading (see Whole
//                           readings), empty when none
//   age_ms=N                steady-clock milliseconds since the served reading was
//                           taken (0 with none)
//   file_time_ahead_ms=N    how far the file's modification time is ahead of the wall
//                           clock (a skewed clock, or a feed on another machine's
//                           clock); 0 when it is not. Reported only, never trusted.
// Returns the bytes written without the NUL, or -1 when size is too small (nothing
// useful is written then) or buf is null.
TICKPORT_API int TICKPORT_CALL tickStatus(char* buf, int size);

#ifdef __cplusplus
}
#endif

#endif
