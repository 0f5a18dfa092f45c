// A lock profile of a whole process, loaded with LD_PRELOAD: every pthread_mutex_lock
// that finds its mutex taken, and every wait on a condition variable, is timed and added
// to the call chain that made it (the first frames above the lock). When the process
// ends, the chains that waited longest are written to the file named by
// MOREL_LOCK_PROFILE (standard error when unset), one per line:
//   SECONDS_WAITED  WAITS  KIND  FRAME <- FRAME <- ...
// with each frame as MODULE+0xOFFSET (bench/lock_profile.sh names them with addr2line).
// Locks taken at once cost one trylock more and are not recorded.
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int kDepth = 7;     // frames kept of a chain (the first, the profiler's own, dropped)
const int kSlots = 4096;  // distinct chains; more are added to the last slot

struct Slot {
    std::atomic<uint64_t> key{0};
    void* frames[kDepth];
    std::atomic<int> depth{0};  // set once the frames are written
    int kind;                   // 0 mutex, 1 condition wait
    std::atomic<uint64_t> nanos{0};
    std::atomic<uint64_t> count{0};
};
Slot g_slots[kSlots];

typedef int (*PFN_lock)(pthread_mutex_t*);
typedef int (*PFN_wait)(pthread_cond_t*, pthread_mutex_t*);
typedef int (*PFN_timedwait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
PFN_lock g_lock = nullptr;
PFN_wait g_wait = nullptr;
PFN_timedwait g_timedwait = nullptr;

thread_local bool t_inside = false;  // backtrace may lock: no profile of the profiler

uint64_t Now() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Record(int kind, uint64_t nanos) {
    if (t_inside) return;
    t_inside = true;
    void* frames[kDepth + 1];
    int n = backtrace(frames, kDepth + 1) - 1;
    uint64_t key = 1469598103934665603ull ^ (uint64_t)kind;
    for (int i = 0; i < n; ++i) key = (key ^ (uint64_t)(uintptr_t)frames[i + 1]) * 1099511628211ull;
    if (key == 0) key = 1;
    for (int probe = 0; probe < kSlots; ++probe) {
        Slot& s = g_slots[(key + (uint64_t)probe) % kSlots];
        uint64_t k = s.key.load();
        if (k == 0) {
            uint64_t empty = 0;
            if (s.key.compare_exchange_strong(empty, key)) {
                std::memcpy(s.frames, frames + 1, sizeof(void*) * (size_t)n);
                s.kind = kind;
                s.depth.store(n);
                k = key;
            } else {
                k = empty;
            }
        }
        if (k == key) {
            s.nanos += nanos;
            s.count += 1;
            break;
        }
    }
    t_inside = false;
}

void Resolve() {
    if (!g_lock) g_lock = reinterpret_cast<PFN_lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (!g_wait) g_wait = reinterpret_cast<PFN_wait>(dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
    if (!g_wait) g_wait = reinterpret_cast<PFN_wait>(dlsym(RTLD_NEXT, "pthread_cond_wait"));
    if (!g_timedwait)
        g_timedwait = reinterpret_cast<PFN_timedwait>(dlvsym(RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2"));
    if (!g_timedwait) g_timedwait = reinterpret_cast<PFN_timedwait>(dlsym(RTLD_NEXT, "pthread_cond_timedwait"));
}

void Frame(FILE* out, void* address) {
    Dl_info info;
    if (dladdr(address, &info) && info.dli_fname) {
        const char* name = std::strrchr(info.dli_fname, '/');
        std::fprintf(out, "%s+0x%lx", name ? name + 1 : info.dli_fname,
                     (unsigned long)((uintptr_t)address - (uintptr_t)info.dli_fbase - 1));
    } else {
        std::fprintf(out, "%p", address);
    }
}

struct Report {
    ~Report() {
        t_inside = true;
        const char* path = std::getenv("MOREL_LOCK_PROFILE");
        FILE* out = path && *path ? std::fopen(path, "w") : stderr;
        if (!out) return;
        for (int shown = 0; shown < 40; ++shown) {
            Slot* best = nullptr;
            for (Slot& s : g_slots)
                if (s.count.load() && (!best || s.nanos.load() > best->nanos.load())) best = &s;
            if (!best) break;
            std::fprintf(out, "%.6f\t%llu\t%s\t", (double)best->nanos.load() / 1e9,
                         (unsigned long long)best->count.load(), best->kind ? "wait" : "mutex");
            for (int i = 0; i < best->depth.load(); ++i) {
                if (i) std::fputs(" <- ", out);
                Frame(out, best->frames[i]);
            }
            std::fputc('\n', out);
            best->count = 0;
        }
        if (out != stderr) std::fclose(out);
    }
} g_report;

}  // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) {
    Resolve();
    if (pthread_mutex_trylock(m) == 0) return 0;
    uint64_t t0 = Now();
    int rc = g_lock(m);
    Record(0, Now() - t0);
    return rc;
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    Resolve();
    uint64_t t0 = Now();
    int rc = g_wait(c, m);
    Record(1, Now() - t0);
    return rc;
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    Resolve();
    uint64_t t0 = Now();
    int rc = g_timedwait(c, m, t);
    Record(1, Now() - t0);
    return rc;
}
}
