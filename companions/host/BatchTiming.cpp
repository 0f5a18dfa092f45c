// Timed batches of morel-host (see BatchTiming.h).
#include "BatchTiming.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "HostOs.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <dlfcn.h>
#endif

namespace morelhost {
namespace {

// Runs prepared plug-in calls once to warm up and then in repeated rounds, and prints median times
// split between the database library and the rest. RunTimedBatch reads the counter found by
// FindFetchStats on both sides of a call and keeps the differences in arrays sized beforehand. The
// warm-up has to come first, because the counter is looked up only in a library that is already
// loaded. Memory figures are printed on the way, as the call count passes powers of ten.
typedef void (*PFN_FetchStats)(unsigned long long*, unsigned long long*);

// The counter of the database library the plug-in loaded (the same module, not a copy).
PFN_FetchStats FindFetchStats() {
#if defined(_WIN32)
    HMODULE h = GetModuleHandleA("sqlbridge.dll");
    return h ? reinterpret_cast<PFN_FetchStats>(reinterpret_cast<void*>(GetProcAddress(h, "sqlbridgeFetchStats")))
             : nullptr;
#else
    // RTLD_NOLOAD gives a handle only for a module already in the process, so no second copy with
    // its own counter is loaded. The bare name is the fallback for a library found by another
    // path.
    void* h = dlopen((os::ProgramDir() + "/libsqlbridge.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) h = dlopen("libsqlbridge.so", RTLD_NOW | RTLD_NOLOAD);
    return h ? reinterpret_cast<PFN_FetchStats>(dlsym(h, "sqlbridgeFetchStats")) : nullptr;
#endif
}

// Resident memory now and its peak, in KiB; false when unknown.
bool Memory(unsigned long long* rssKib, unsigned long long* peakKib) {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS pmc;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return false;
    *rssKib = pmc.WorkingSetSize / 1024;
    *peakKib = pmc.PeakWorkingSetSize / 1024;
    return true;
#else
    std::ifstream in("/proc/self/status");
    std::string line;
    bool rss = false, peak = false;
    while (std::getline(in, line)) {
        // The comma expression stores the number and yields true.
        if (line.compare(0, 6, "VmRSS:") == 0) rss = (*rssKib = std::strtoull(line.c_str() + 6, nullptr, 10), true);
        if (line.compare(0, 6, "VmHWM:") == 0) peak = (*peakKib = std::strtoull(line.c_str() + 6, nullptr, 10), true);
    }
    return rss && peak;
#endif
}

// Sorts the caller's vector in place. An even count averages the two middle values: 1, 2, 4, 9
// gives 3.
double Median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int RunTimedBatch(const std::vector<TimedCall>& calls, int repeat, FILE* out) {
    // Room for every figure taken before the first call, so that the batch's own
    // memory does not grow while the process's is read.
    struct Figures {
        std::vector<double> wall, db;
        double fetches = 0;
    };
    std::vector<Figures> figures(calls.size());
    for (Figures& f : figures) {
        f.wall.assign((size_t)repeat, 0.0);
        f.db.assign((size_t)repeat, 0.0);
    }
    unsigned long long made = 0, nextReport = 1000;
    auto count = [&] {
        if (++made != nextReport) return;
        // The threshold moves on even when the memory cannot be read.
        nextReport *= 10;
        unsigned long long rss = 0, peak = 0;
        if (Memory(&rss, &peak)) fprintf(out, "memory\t%llu\t%llu\t%llu\n", made, rss, peak);
    };
    auto call = [](const TimedCall& c) {
        Request request(c.inParam, 0, 0);
        Reply reply;
        Plugin::Call(*c.fn, request, reply);
    };

    for (const TimedCall& c : calls) {
        call(c);
        count();
    }
    PFN_FetchStats stats = FindFetchStats();
    if (!stats) {
        fprintf(stderr, "morel-host: the database library's counter sqlbridgeFetchStats is not loaded\n");
        return 3;
    }
    for (int r = 0; r < repeat; ++r) {
        for (size_t i = 0; i < calls.size(); ++i) {
            unsigned long long db0 = 0, n0 = 0, db1 = 0, n1 = 0;
            // Read outside the two clock readings, so that the counter's own cost stays out of the
            // wall time.
            stats(&db0, &n0);
            auto t0 = std::chrono::steady_clock::now();
            call(calls[i]);
            auto t1 = std::chrono::steady_clock::now();
            stats(&db1, &n1);
            Figures& f = figures[i];
            f.wall[(size_t)r] = std::chrono::duration<double, std::milli>(t1 - t0).count();
            // Nanoseconds to milliseconds: a difference of 2,500,000 becomes 2.5.
            f.db[(size_t)r] = (double)(db1 - db0) / 1e6;
            f.fetches += (double)(n1 - n0);
            count();
        }
    }
    for (size_t i = 0; i < calls.size(); ++i) {
        Figures& f = figures[i];
        std::vector<double> lib((size_t)repeat);
        // Has to come before Median sorts wall and db: entry r of both must still belong to the
        // same round.
        for (size_t r = 0; r < lib.size(); ++r) lib[r] = f.wall[r] - f.db[r];
        fprintf(out, "timing\t%d\t%s\t%d\t%.6f\t%.6f\t%.6f\t%.1f\n", calls[i].lineNo, calls[i].fn->name.c_str(),
                repeat, Median(f.wall), Median(f.db), Median(lib), f.fetches / repeat);
    }
    fflush(out);
    return 0;
}

}  // namespace morelhost
