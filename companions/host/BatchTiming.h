// Timed batches of morel-host (`batch FILE --repeat N --timing`), the same on both
// builds: every line of the file is called once to warm up (the first call connects),
// then the whole file N times in turn, one call after another on one thread. Each call
// is timed whole and split by the database library's own counter around its fetch
// functions (sqlbridgeFetchStats), read before and after the call.
//
// Printed on standard output, tab-separated, after the calls:
//   timing LINE NAME CALLS MEDIAN_MS DB_MS LIB_MS FETCHES
// the medians per call of the whole call, of the time inside the database library and of
// the rest (the library's own, the host's records), and the statements per call; and,
// when the call count reaches 1,000, 10,000, 100,000 ... (warm-up calls included),
//   memory CALLS RSS_KIB PEAK_KIB
// the resident memory of the process then and its peak so far.
#ifndef MOREL_HOST_BATCHTIMING_H
#define MOREL_HOST_BATCHTIMING_H

#include <cstdio>
#include <string>
#include <vector>

#include "HostLib.h"

namespace morelhost {

struct TimedCall {
    int lineNo = 0;
    const FunctionInfo* fn = nullptr;
    std::string inParam;
};

// 0 when done; 3 when the database library's counter cannot be found after the first calls.
int RunTimedBatch(const std::vector<TimedCall>& calls, int repeat, FILE* out);

}  // namespace morelhost

#endif
