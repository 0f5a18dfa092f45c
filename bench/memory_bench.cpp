// The peak heap of one business call: every allocation of the process is counted (the
// malloc family is wrapped here, so the plug-in's, the host's records' and the database
// library's alike), and the highest level reached during one call, above the level just
// before it, is set against the dataset texts the call received and the reply it wrote.
//
//   morel_bench_memory [--constituents=N] [--workdir=DIR]
//   morel_bench_memory --cases      the benchmarks' calls as NAME<TAB>FUNCTION<TAB>IN_PARAM
//                                   lines (a batch file of morel-host is cut from them)
//
// Prints one line per function and variant, tab-separated:
//   heap NAME CONSTITUENTS PEAK_BYTES TEXT_BYTES REPLY_BYTES
// TEXT_BYTES is the sum of the dataset texts of the call's statements (run again on a
// session of the program's own, from the statement trace), REPLY_BYTES the reply's.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "BenchSetup.h"
#include "HostLib.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Bytes held (usable sizes) and the highest level since the last mark.
std::atomic<long long> g_held{0};
std::atomic<long long> g_peak{0};

void Took(void* p) {
    if (!p) return;
    long long now = g_held.fetch_add((long long)malloc_usable_size(p), std::memory_order_relaxed) +
                    (long long)malloc_usable_size(p);
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void Gave(void* p) {
    if (p) g_held.fetch_sub((long long)malloc_usable_size(p), std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    Took(p);
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    Took(p);
    return p;
}
void* realloc(void* old, size_t n) {
    size_t was = old ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, n);
    if (p || n == 0) g_held.fetch_sub((long long)was, std::memory_order_relaxed);
    Took(p);
    return p;
}
void free(void* p) {
    Gave(p);
    __libc_free(p);
}
void* memalign(size_t align, size_t n) {
    void* p = __libc_memalign(align, n);
    Took(p);
    return p;
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n) {
    void* p = memalign(align, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

const char kUsage[] =
    "usage: morel_bench_memory [--constituents=N] [--workdir=DIR] | --cases\n"
    "  the peak heap of one call of each function on a generated database of N constituents\n"
    "  (default 2000; see bench/memory_bench.cpp); --cases prints the calls, one a line\n";

int main(int argc, char** argv) {
    benchsetup::Options options = benchsetup::ParseArgs(&argc, argv, 2000, kUsage);
    if (argc == 2 && std::string(argv[1]) == "--cases") {
        for (const benchsetup::Case& c : benchsetup::Cases())
            std::printf("%s\t%s\t%s\n", c.name.c_str(), c.function.c_str(), c.inParam.c_str());
        return 0;
    }
    if (argc > 1) benchsetup::UsageError("morel_bench_memory", std::string("unknown argument ") + argv[1], kUsage);
    benchsetup::Workdir w;
    morelhost::Host* host = benchsetup::OpenHost(options, "morel_bench_memory", &w);
    std::string error;
    host->CallOut("get_pcf_info", "GEN001|1001");  // connects and loads the database library
    benchsetup::Bridge bridge;
    if (!benchsetup::ResolveBridge(&bridge, &error)) {
        std::fprintf(stderr, "morel_bench_memory: %s\n", error.c_str());
        return 1;
    }
    const std::string trace = w.dir + "/statements.trace";
    int status = 0;
    for (const benchsetup::Case& c : benchsetup::Cases()) {
        host->CallOut(c.function, c.inParam);  // the caches a call keeps are made before
        std::remove(trace.c_str());
        setenv("SQLBRIDGE_TRACE", trace.c_str(), 1);
        host->CallOut(c.function, c.inParam);
        setenv("SQLBRIDGE_TRACE", "", 1);
        std::vector<std::string> texts;
        if (!benchsetup::ReplayTrace(bridge, w.dbPath, trace, &texts, &error)) {
            std::fprintf(stderr, "morel_bench_memory: %s: %s\n", c.name.c_str(), error.c_str());
            status = 1;
            continue;
        }
        size_t textBytes = 0;
        for (const std::string& t : texts) textBytes += t.size();
        texts.clear();
        texts.shrink_to_fit();

        // The call as the trading server makes it: its request and reply records.
        morelhost::Request request(c.inParam, 0, 0);
        morelhost::Reply reply;
        const long long before = g_held.load();
        g_peak.store(before);
        host->Call(c.function, request, reply);
        const long long peak = g_peak.load() - before;
        const morelhost::ReplyField* out = reply.Find("out_param");
        std::printf("heap\t%s\t%d\t%lld\t%zu\t%zu\n", c.name.c_str(), options.constituents, peak, textBytes,
                    out ? out->value.size() : (size_t)0);
    }
    std::fflush(stdout);
    return status;
}
