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
// ladder). Missing trailing fields, and fields that are not numbers, read as 0; fields
// after the 43rd are ignored.
//
// Limits: a line of more than 64 KB is skipped, as is a line whose market or code is
// longer than 64 bytes (a longer number reads as 0); at most 200,000 securities are
// read, later lines skipped; a file of more than 64 MiB is not read (the quotes read
// before stay). Each reading that skips lines writes one log line saying so.
//
// The file is checked for a change (modification time, size and identity) on a
// tickFetch call once at least TICKPORT_CHECK_MS milliseconds (default 1000) have passed
// since the last check, measured on a steady clock; a changed file is read again whole.
// A path that names no regular file (a FIFO, a folder, a device) is not opened (and one
// that becomes such a file as it is opened is opened without waiting): it is refused with
// one log line and serves no quotes.
//
// A file caught mid-write is not taken: one that changed while it was read is read
// again; one whose last line has no line end, or that lacks a security the previous
// reading of the same file had (a feed that rewrites the file in place, caught after
// truncating it or between two writes), is taken only once it has not changed for
// TICKPORT_SETTLE_MS milliseconds (default 1000), and until then the previous reading is
// served. A feed that writes a new file and renames it over the old one is taken at once.
//
// TICKPORT_QUOTES, TICKPORT_CHECK_MS, TICKPORT_RETAIN_MS and TICKPORT_SETTLE_MS are read
// on the first fetch and again whenever the interval last read has passed (before the
// check it allows), not on every fetch; tickportReadSettings reads them at once (for a
// process that changes them, e.g. tests).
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
// Reads TICKPORT_QUOTES, TICKPORT_CHECK_MS, TICKPORT_RETAIN_MS and TICKPORT_SETTLE_MS
// again now; the next fetch then follows them.
TICKPORT_API void TICKPORT_CALL tickportReadSettings(void);

#ifdef __cplusplus
}
#endif

#endif
