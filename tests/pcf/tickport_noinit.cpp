// A market-data library without init, for the quote reader's fault path: it serves
// one fixed record (last price 7.77, nothing else) for every security.
#include <cstring>

namespace {
struct FixedRecord {
    unsigned char bytes[515];
    FixedRecord() {
        std::memset(bytes, 0, sizeof bytes);
        double last = 7.77;
        std::memcpy(bytes + 182, &last, sizeof last);
    }
};
const FixedRecord& Record() {
    static const FixedRecord* r = new FixedRecord;
    return *r;
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) const void* tickFetch(int, const char*) { return Record().bytes; }
__attribute__((visibility("default"))) const void* tickFetchGz(int, const char*) { return Record().bytes; }
}
