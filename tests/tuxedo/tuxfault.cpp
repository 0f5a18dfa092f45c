// A Tuxedo library that fails on cue, for counting what the start-up does with it.
// Every call is appended as one line to the file named by TUXFAULT_RECORD:
//   tpterm | tpalloc TYPE SIZE | tuxputenv TEXT | tpinit usr=U clt=C pwd=P flags=F | tpfree ok|foreign
// TUXFAULT_SUCCEED_AT=N: the N-th tpinit succeeds (absent: none does); a failing one
// sets tperrno 12. TUXFAULT_TPALLOC_FAIL=1: tpalloc answers null with tperrno 7.
// Built once whole and once per left-out function (TUXFAULT_NO_TPACALL, _NO_TPGETRPLY).
#include "atmi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_errno = 0;
int g_tpinitCalls = 0;
char* g_buffer = nullptr;

void Record(const std::string& line) {
    const char* path = getenv("TUXFAULT_RECORD");
    if (!path) return;
    FILE* f = fopen(path, "ab");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

std::string Field(const char* p) { return std::string(p, strnlen(p, MAXTIDENT + 2)); }

}  // namespace

extern "C" {

WTUX_API int WTUX_CALL tpinit(TPINIT* p) {
    ++g_tpinitCalls;
    Record("tpinit usr=" + Field(p->usrname) + " clt=" + Field(p->cltname) + " pwd=" + Field(p->passwd) +
           " flags=" + std::to_string(p->flags));
    const char* at = getenv("TUXFAULT_SUCCEED_AT");
    if (at && atoi(at) == g_tpinitCalls) return 0;
    g_errno = TPESYSTEM;
    return -1;
}

WTUX_API int WTUX_CALL tpterm(void) {
    Record("tpterm");
    return 0;
}

WTUX_API int WTUX_CALL tpchkauth(void) { return TPNOAUTH; }

WTUX_API void WTUX_CALL tpfree(char* ptr) {
    Record(ptr && ptr == g_buffer ? "tpfree ok" : "tpfree foreign");
    if (ptr == g_buffer) {
        free(g_buffer);
        g_buffer = nullptr;
    }
}

WTUX_API char* WTUX_CALL tpalloc(char* type, char* subtype, long size) {
    Record(std::string("tpalloc ") + (type ? type : "(null)") + (subtype ? " subtype " : " ") + std::to_string(size));
    const char* failAlloc = getenv("TUXFAULT_TPALLOC_FAIL");
    if (failAlloc && *failAlloc == '1') {
        g_errno = TPEOS;
        return nullptr;
    }
    // Filled with a pattern, so that a field the caller must set but does not shows.
    g_buffer = static_cast<char*>(malloc((size_t)size));
    memset(g_buffer, 'x', (size_t)size);
    return g_buffer;
}

WTUX_API int WTUX_CALL tpcall(char*, char*, long, char**, long*, long) { return -1; }
#ifndef TUXFAULT_NO_TPACALL
WTUX_API int WTUX_CALL tpacall(char*, char*, long, long) { return -1; }
#endif
#ifndef TUXFAULT_NO_TPGETRPLY
WTUX_API int WTUX_CALL tpgetrply(int*, char**, long*, long) { return -1; }
#endif
WTUX_API int WTUX_CALL gettperrno(void) { return g_errno; }

WTUX_API char* WTUX_CALL tpstrerror(int err) {
    static char text[64];
    snprintf(text, sizeof text, "fault text %d", err);
    return text;
}

WTUX_API long WTUX_CALL gettpurcode(void) { return 0; }

WTUX_API int WTUX_CALL tuxputenv(char* s) {
    Record(std::string("tuxputenv ") + s);
    return 0;
}

}  // extern "C"
