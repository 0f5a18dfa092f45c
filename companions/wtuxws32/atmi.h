// wtuxws32: a Tuxedo workstation client library. It exports the twelve ATMI functions
// the plug-in resolves, with their documented signatures and meaning as far as a
// workstation client that joins an application uses them.
//
// Joining. tpinit reads WSNADDR (as set by tuxputenv, else the process environment):
// one or more "//host:port" addresses separated by ",", tried in order. It opens a TCP
// connection to the first listener that answers, presents the application password of
// the TPINIT record, and succeeds when the listener accepts it. The connection is the
// process's client context until tpterm closes it.
//
// Wire protocol between tpinit and a workstation listener (morel-wsl): lines of text
// ending in "\n", at most 4,096 bytes. Fields are separated by one blank; inside a field
// the bytes 0x00-0x20, '%' and 0x7F are written as "%XX" (two upper-case hex digits),
// so an empty field is an empty text between two blanks.
//   client                                   listener
//   "TPINIT usrname cltname grpname passwd"  "OK"  (the session stays open)
//                                            "ERR tperrno reason" (then closes)
//   "CHKAUTH"                                "AUTH level"  (0 none, 2 application password)
//   "TPTERM"                                 "OK"  (then closes)
// Anything else is answered "ERR 9 protocol error" and the connection is closed.
//
// Errors: every failing call sets the calling thread's tperrno (gettperrno) to one of
// the published numbers below; tpstrerror gives its text. tpinit fails with TPESYSTEM
// when WSNADDR is empty or malformed or no listener answers: each address has one time
// limit for the connection and the whole reply line together, WTUXWS32_TIMEOUT_MS (as
// set by tuxputenv, else the process environment; default 1000 ms), so a listener that
// takes the connection and never answers costs one tpinit that limit; with the
// listener's number (TPEPERM for a refused password) when it answers ERR. Nothing thrown
// leaves a function: memory exhausted fails the call with TPEOS, any other fault inside
// the library with TPESYSTEM, and a later call starts afresh.
//
// The listener offers no services: tpcall and tpacall of a joined client fail with
// TPENOENT, tpgetrply with TPEBADDESC (there is never an outstanding call); before
// tpinit all three fail with TPEPROTO.
//
// Threads: every function may be called from any thread; the client context is one per
// process (TPMULTICONTEXTS is accepted and does not create a second one), tperrno is
// per thread. Exported undecorated with the C calling convention.
#ifndef WTUXWS32_ATMI_H
#define WTUXWS32_ATMI_H

#ifdef _WIN32
#define WTUX_API __declspec(dllexport)
#define WTUX_CALL __cdecl
#else
#define WTUX_API __attribute__((visibility("default")))
#define WTUX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define MAXTIDENT 30

// The initialisation record, laid out as Tuxedo publishes it. tpalloc("TPINIT", ...)
// answers one filled with zero bytes.
struct tpinfo_t {
    char usrname[MAXTIDENT + 2];  // client user name
    char cltname[MAXTIDENT + 2];  // client name
    char passwd[MAXTIDENT + 2];   // application password, NUL-terminated
    char grpname[MAXTIDENT + 2];  // group name
    long flags;                   // TPU_* and TPMULTICONTEXTS
    long datalen;                 // length of the application data that follows
    long data;                    // start of the application data
};
typedef struct tpinfo_t TPINIT;

#define TPMULTICONTEXTS 0x00000020

// tpchkauth results.
#define TPNOAUTH 0
#define TPSYSAUTH 1
#define TPAPPAUTH 2

// Error numbers (tperrno), as published.
#define TPEABORT 1
#define TPEBADDESC 2
#define TPEBLOCK 3
#define TPEINVAL 4
#define TPELIMIT 5
#define TPENOENT 6
#define TPEOS 7
#define TPEPERM 8
#define TPEPROTO 9
#define TPESVCERR 10
#define TPESVCFAIL 11
#define TPESYSTEM 12
#define TPETIME 13
#define TPETRAN 14
#define TPGOTSIG 15
#define TPERMERR 16
#define TPEITYPE 17
#define TPEOTYPE 18
#define TPERELEASE 19
#define TPEHAZARD 20
#define TPEHEURISTIC 21
#define TPEEVENT 22
#define TPEMATCH 23
#define TPEDIAGNOSTIC 24
#define TPEMIB 25

// 0 or more on success, -1 with tperrno set on failure. tpinfo may be null (no password).
WTUX_API int WTUX_CALL tpinit(TPINIT* tpinfo);
// Leaves the application (closes the connection); 0 also when the client had not joined.
WTUX_API int WTUX_CALL tpterm(void);
// TPNOAUTH or TPAPPAUTH as the listener of WSNADDR demands, -1 when none answers.
WTUX_API int WTUX_CALL tpchkauth(void);
// Frees a buffer of tpalloc; null and unknown pointers are ignored.
WTUX_API void WTUX_CALL tpfree(char* ptr);
// A zero-filled typed buffer: "TPINIT" (at least sizeof(TPINIT) bytes), "STRING" or
// "CARRAY" (size bytes, at least 1); null with TPENOENT for another type, TPEINVAL for a
// null type or a negative size.
WTUX_API char* WTUX_CALL tpalloc(char* type, char* subtype, long size);
WTUX_API int WTUX_CALL tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long flags);
WTUX_API int WTUX_CALL tpacall(char* svc, char* data, long len, long flags);
WTUX_API int WTUX_CALL tpgetrply(int* cd, char** data, long* len, long flags);
// The calling thread's tperrno (0 before any failure).
WTUX_API int WTUX_CALL gettperrno(void);
// A static text for an error number ("TPESYSTEM - internal system error").
WTUX_API char* WTUX_CALL tpstrerror(int err);
// The application return code of the last service call (always 0: none is made).
WTUX_API long WTUX_CALL gettpurcode(void);
// "NAME=VALUE" sets a variable of the library's environment ("NAME=" makes it empty),
// "NAME" alone removes it, so that the process environment's value shows again. 0, or
// -1 when the text is null or has no name.
WTUX_API int WTUX_CALL tuxputenv(char* string);

#ifdef __cplusplus
}
#endif

#endif
