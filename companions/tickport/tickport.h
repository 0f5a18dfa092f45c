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
// ladder). Missing trailing fields, and fields that are not numbers, read as 0.
//
// The file is checked for a change (modification time and size) on a tickFetch call
// once at least TICKPORT_CHECK_MS milliseconds (default 1000) have passed since the
// last check, measured on a steady clock; a changed file is read again whole.
// TICKPORT_QUOTES, TICKPORT_CHECK_MS and TICKPORT_RETAIN_MS are read on the first fetch
// and again whenever the interval last read has passed (before the check it allows),
// not on every fetch; tickportReadSettings reads them at once (for a process that
// changes them, e.g. tests).
//
// Record lifetime: a record handed out by tickFetch stays readable and unchanged while
// its security's quote stays the same, and for TICKPORT_RETAIN_MS milliseconds (default
// 10000) after a snapshot with another quote replaced it; then it is freed. A caller
// reads a record during the business call that fetched it (milliseconds; a call must
// not hold one longer than the retention time). A new snapshot gets new records only
// for securities whose quote changed; a superseded record that was never handed out is
// freed at once. The memory kept is therefore bounded by the records handed out in one
// retention time: one superseded snapshot's worth per check interval or per change of
// the file, whichever is longer (with the defaults, at most ten snapshots' worth).
//
// Every function may be called from any thread.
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
// The registry pointer last handed to init (null before); for diagnostics and tests.
TICKPORT_API void* TICKPORT_CALL tickportRegistry(void);
// How many superseded records are kept for their retention time; for diagnostics and tests.
TICKPORT_API unsigned long TICKPORT_CALL tickportRetainedRecords(void);
// Reads TICKPORT_QUOTES, TICKPORT_CHECK_MS and TICKPORT_RETAIN_MS again now; the next
// fetch then follows them.
TICKPORT_API void TICKPORT_CALL tickportReadSettings(void);

#ifdef __cplusplus
}
#endif

#endif
