// A market-data library as a trading server has its own: tickFetch answers a quote of
// every security from its own feed, with no file in the working folder, no version of
// the project and no tickStatus; none while a file feed-down is in the working folder
// (its feed has stopped). Built with TICKSTATUS_FROM_FILE it also answers
// tickStatus with the text of tickstatus.txt in the working folder (its lines as they
// are), for the checks of what such a library says of its reading.
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// One record for every security: last price 10.00 at offset 182, ladders empty.
struct Record {
    unsigned char bytes[515];
    Record() {
        memset(bytes, 0, sizeof bytes);
        const double last = 10.0;
        memcpy(bytes + 182, &last, sizeof last);
    }
};
const Record g_record;

}  // namespace

EXPORT void init(void*) {}
EXPORT const void* tickFetch(int market, const char* code) {
    if (FILE* down = fopen("feed-down", "rb")) {
        fclose(down);
        return nullptr;
    }
    return (market == '1' || market == '2') && code && strlen(code) == 6 ? g_record.bytes : nullptr;
}
EXPORT const void* tickFetchGz(int market, const char* code) { return tickFetch(market, code); }

#ifdef TICKSTATUS_FROM_FILE
EXPORT int tickStatus(char* buf, int size) {
    char text[4096];
    size_t n = 0;
    if (FILE* f = fopen("tickstatus.txt", "rb")) {
        n = fread(text, 1, sizeof text - 1, f);
        fclose(f);
    }
    text[n] = '\0';
    if ((int)n + 1 > size) return -1;
    memcpy(buf, text, n + 1);
    return (int)n;
}
#endif
