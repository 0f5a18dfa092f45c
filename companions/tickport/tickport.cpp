// tickport: quote records served from a snapshot file, re-read when the file changes.
// See tickport.h for the file format, the check interval and the record lifetime.
//
// Inside: each reading of the file that is taken becomes a version, a map from security
// to record; a record whose bytes did not change is shared by consecutive versions. A
// version lives while it is the current one or a call holds it (Version::holders); a
// record lives while a version has it (Record::versions), and a record handed out
// outside a call lives on for the retention time after that.
#include "tickport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <time.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "host/HostInterfaces.h"
#include "quote_file.h"

namespace {

using namespace tickport;

struct Record {
    unsigned char bytes[TICKPORT_RECORD_SIZE];
    int versions = 0;        // versions that have this record
    bool handedOut = false;  // handed to a caller outside a call (kept for the retention time)
};

struct Version {
    std::unordered_map<std::string, Record*> records;
    int holders = 0;  // calls that read this version
};

struct State {
    std::mutex mutex;
    Version* current = new Version;  // never null
    // Superseded versions that calls still read, and records handed out outside a call
    // that left their last version, oldest first, each with the time it left.
    std::vector<Version*> held;
    struct Retired {
        Record* record;
        long long sinceMs;
    };
    std::deque<Retired> retired;

    bool loaded = false;  // a first check has run
    FileStamp stamp;      // of the file the current version was read from
    long long lastCheckMs = 0;
    long long retryAtMs = -1;  // an earlier check, for a file that was left waiting (-1: none)
    FileStamp waiting;         // a reading not taken yet because the file may be mid-write...
    long long waitingSinceMs = 0;  // ...first seen then
    FileStamp refused;         // the file last refused (logged once)

    // TICKPORT_QUOTES, TICKPORT_CHECK_MS, TICKPORT_RETAIN_MS and TICKPORT_SETTLE_MS as
    // last read (see ReadSettings).
    bool settingsRead = false;
    std::string path;
    long long intervalMs = 1000;
    long long retainMs = 10000;
    long long settleMs = 1000;

    unsigned long long versionsTaken = 0;
    unsigned long long supersededWhileHeld = 0;
};

// Created once, never destroyed: records must outlive every caller.
State& TheState() {
    static State* s = new State;
    return *s;
}

std::atomic<void*> g_registry{nullptr};

// The call running on this thread between tickportBeginCall and tickportEndCall: the
// version it reads (taken at its first fetch). No destructor: in the Windows build a
// thread-local object with one is registered and destroyed under the loader's lock, and
// a host's threads stalled on it under Wine. A thread that ends inside a call keeps its
// version held (one reading at most per such thread).
struct ThreadCall {
    int depth = 0;
    Version* version = nullptr;
};
thread_local ThreadCall t_call;

// Milliseconds of a steady clock, read on every fetch, without a system call where the
// system has such a clock: on Linux the coarse clock (1-4 ms steps), on Windows the tick
// count (10-16 ms steps; the performance counter behind the standard steady clock can
// cost a system call there), elsewhere the standard steady clock.
long long SteadyMs() {
#if defined(__linux__)
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
#elif defined(_WIN32)
    return (long long)GetTickCount64();
#else
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

// A setting of milliseconds from the environment; fallback when absent or not a number.
long long MsSetting(const char* name, long long fallback) {
    const char* p = std::getenv(name);
    if (!p || !*p) return fallback;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    return (end == p || v < 0) ? fallback : v;
}

// ---- log lines -----------------------------------------------------------------------

// Lines for the host's log component (found through the registry handed to init), or for
// standard error when there is none. Written after the state's mutex is let go.
struct Lines {
    std::vector<std::pair<int, std::string>> items;  // level (2 warn, 3 error), text
    void Add(int level, const std::string& text) { items.emplace_back(level, "[tickport]" + text); }
};

void Emit(const Lines& lines) {
    for (const auto& item : lines.items) {
        IDLog* log = nullptr;
        if (IKnown* known = static_cast<IKnown*>(g_registry.load())) {
            void* found = nullptr;
            known->Lookup("cloud.dlog", &found);
            log = static_cast<IDLog*>(found);
        }
        ILogRecord* rec = log ? log->NewRecord() : nullptr;
        if (rec) {
            rec->SetText(item.second.c_str());
            rec->SetContext(0);
            log->Write(0, item.first, rec);
            rec->Release();
        } else {
            std::fprintf(stderr, "%s\n", item.second.c_str());
        }
    }
}

// ---- versions and records ----------------------------------------------------------------

// Lets go of one version's records: a record no version has any more is freed, or kept
// for the retention time when it was handed out outside a call.
void Release(State& st, Version* v, long long now) {
    for (auto& kv : v->records) {
        Record* r = kv.second;
        if (--r->versions > 0) continue;
        if (r->handedOut)
            st.retired.push_back({r, now});
        else
            delete r;
    }
    delete v;
}

void Adopt(State& st, Version* next, long long now) {
    for (auto& kv : next->records) ++kv.second->versions;
    Version* old = st.current;
    st.current = next;
    ++st.versionsTaken;
    if (old->holders > 0) {
        st.held.push_back(old);
        ++st.supersededWhileHeld;
    } else {
        Release(st, old, now);
    }
}

// Frees the records handed out outside a call whose retention time has passed.
void FreeExpired(State& st, long long now) {
    while (!st.retired.empty() && now - st.retired.front().sinceMs >= st.retainMs) {
        delete st.retired.front().record;
        st.retired.pop_front();
    }
}

// A version from a reading of the file, reusing the current record of every security
// whose bytes did not change (so that callers keep comparing equal pointers).
Version* MakeVersion(const State& st, FileRead& read) {
    Version* v = new Version;
    try {
        v->records.reserve(read.records.size());
        for (auto& kv : read.records) {
            auto old = st.current->records.find(kv.first);
            if (old != st.current->records.end() &&
                std::memcmp(old->second->bytes, kv.second.get(), TICKPORT_RECORD_SIZE) == 0) {
                v->records.emplace(kv.first, old->second);
                continue;
            }
            Record* r = new Record;
            std::memcpy(r->bytes, kv.second.get(), TICKPORT_RECORD_SIZE);
            try {
                v->records.emplace(kv.first, r);
            } catch (...) {
                delete r;
                throw;
            }
        }
    } catch (...) {
        // Only the records made here are freed: the shared ones belong to the current version.
        for (auto& kv : v->records) {
            auto old = st.current->records.find(kv.first);
            if (old == st.current->records.end() || old->second != kv.second) delete kv.second;
        }
        delete v;
        throw;
    }
    return v;
}

// A reading that may have caught a writer mid-write: its last line has no line end, or it
// lacks a security that the version read from the same file has (a file cut short at a
// line end, or truncated and not yet written again). A feed that writes a new file and
// renames it over the old one never shows one.
bool MayBeMidWrite(const State& st, const FileRead& read, const FileStamp& stamp) {
    if (read.unterminated) return true;
    if (stamp.path != st.stamp.path) return false;  // another file: nothing to compare with
    for (const auto& kv : st.current->records)
        if (!read.records.count(kv.first)) return true;
    return false;
}

// The file has not changed for the settle time: by the steady clock since this stamp was
// first seen, or by its modification time on the wall clock.
bool Settled(const State& st, const FileStamp& stamp, long long now) {
    if (st.settleMs == 0) return true;
    if (st.waiting == stamp && now - st.waitingSinceMs >= st.settleMs) return true;
    return (WallNowNs() - stamp.mtimeNs) / 1000000 >= st.settleMs;
}

void LogReading(const FileRead& read, const std::string& path, Lines& lines) {
    if (read.longLines)
        lines.Add(2, path + ": " + std::to_string(read.longLines) + " line(s) longer than " +
                         std::to_string(kMaxLineBytes) + " bytes skipped (the first is line " +
                         std::to_string(read.firstLongLine) + ")");
    if (read.extraLines)
        lines.Add(2, path + ": more than " + std::to_string(kMaxSecurities) + " securities: " +
                         std::to_string(read.extraLines) + " line(s) from line " + std::to_string(read.firstExtraLine) +
                         " on skipped");
}

// Refuses the file once per stamp: with the previous quotes kept, or with none.
void Refuse(State& st, const FileStamp& stamp, const std::string& why, bool dropQuotes, long long now,
            Lines& lines) {
    if (dropQuotes && !st.current->records.empty()) Adopt(st, new Version, now);
    if (dropQuotes) st.stamp = stamp;
    if (st.refused == stamp) return;
    st.refused = stamp;
    lines.Add(3, stamp.path + why);
}

// Reads the four environment variables; called with the mutex held. getenv walks the
// whole environment on some C runtimes, so it runs when a check is due, not on every
// fetch.
void ReadSettings(State& st) {
    const char* p = std::getenv("TICKPORT_QUOTES");
    st.path = (p && *p) ? std::string(p) : std::string("quotes.csv");
    st.intervalMs = MsSetting("TICKPORT_CHECK_MS", 1000);
    st.retainMs = MsSetting("TICKPORT_RETAIN_MS", 10000);
    st.settleMs = MsSetting("TICKPORT_SETTLE_MS", 1000);
    st.settingsRead = true;
}

// Called with the mutex held.
void CheckFile(State& st, Lines& lines) {
    long long now = SteadyMs();
    if (st.loaded) {
        long long elapsed = now - st.lastCheckMs;
        const bool retry = st.retryAtMs >= 0 && now >= st.retryAtMs;
        if (st.settingsRead && elapsed < st.intervalMs && !retry) return;
        // A check is due by the interval last read: read the settings again, and
        // a longer interval set since then still holds the check back.
        ReadSettings(st);
        if (elapsed < st.intervalMs && !retry) return;
    } else if (!st.settingsRead) {
        ReadSettings(st);
    }
    st.lastCheckMs = now;
    st.loaded = true;
    st.retryAtMs = -1;
    FreeExpired(st, now);
    FileStamp stamp = StampOf(st.path);
    if (stamp == st.stamp) return;
    if (!stamp.exists) {
        // A file that disappeared leaves no quotes.
        if (!st.current->records.empty()) Adopt(st, new Version, now);
        st.stamp = stamp;
        st.waiting = FileStamp();
        return;
    }
    if (!stamp.regular) {
        Refuse(st, stamp, " is not a regular file: not read, no quotes are served", true, now, lines);
        return;
    }
    if (stamp.size > kMaxFileBytes) {
        Refuse(st, stamp,
               ": " + std::to_string(stamp.size) + " bytes, more than the limit of " + std::to_string(kMaxFileBytes) +
                   ": not read, the quotes read before are kept",
               false, now, lines);
        return;
    }
    // A reading left waiting is read again only once the file has settled.
    if (st.waiting == stamp && !Settled(st, stamp, now)) {
        st.retryAtMs = st.waitingSinceMs + st.settleMs;
        return;
    }
    // A file rewritten while it was read is read again, a few times at most; after that
    // the current version stays until the next check.
    FileRead read;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) stamp = StampOf(st.path);
        if (!stamp.exists || !stamp.regular || stamp.size > kMaxFileBytes) return;  // seen at the next check
        read = ReadQuoteFile(stamp);
        if (read.outcome != FileRead::kChanged) break;
    }
    if (read.outcome == FileRead::kNotRegular) {
        Refuse(st, stamp, " is not a regular file: not read, no quotes are served", true, now, lines);
        return;
    }
    if (read.outcome != FileRead::kRead) return;
    if (MayBeMidWrite(st, read, stamp) && !Settled(st, stamp, now)) {
        if (st.waiting != stamp) {
            st.waiting = stamp;
            st.waitingSinceMs = now;
        }
        st.retryAtMs = st.waitingSinceMs + st.settleMs;
        return;
    }
    Version* next = MakeVersion(st, read);
    Adopt(st, next, now);
    FreeExpired(st, now);
    st.stamp = stamp;
    st.waiting = FileStamp();
    st.refused = FileStamp();
    LogReading(read, stamp.path, lines);
}

// Checks the file when a check is due; a failure to read it (memory exhausted) keeps the
// current version.
void CheckFileSafely(State& st, Lines& lines) {
    try {
        CheckFile(st, lines);
    } catch (...) {
        st.lastCheckMs = SteadyMs();
        try {
            lines.Add(3, st.path + ": not read (out of memory), the quotes read before are kept");
        } catch (...) {
        }
    }
}

const void* Fetch(int market, const char* code) {
    if (!code) return nullptr;
    const size_t n = strnlen(code, kMaxFieldBytes + 1);
    if (n > kMaxFieldBytes) return nullptr;  // no such code can be in the file
    State& st = TheState();
    Lines lines;
    const void* found = nullptr;
    {
        std::lock_guard<std::mutex> g(st.mutex);
        ThreadCall& call = t_call;
        Version* v = call.version;
        if (!v) {
            CheckFileSafely(st, lines);
            v = st.current;
            if (call.depth > 0) {
                call.version = v;  // the call reads this version to its end
                ++v->holders;
            }
        }
        auto it = v->records.find(Key(market, code, n));
        if (it != v->records.end()) {
            Record* r = it->second;
            if (call.depth == 0 && !r->handedOut) r->handedOut = true;  // written once
            found = r->bytes;
        }
    }
    if (!lines.items.empty()) Emit(lines);
    return found;
}

void EndCall(ThreadCall& call) {
    if (call.depth == 0 || --call.depth > 0) return;
    Version* v = call.version;
    call.version = nullptr;
    if (!v) return;
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.mutex);
    if (--v->holders > 0 || v == st.current) return;
    for (size_t i = 0; i < st.held.size(); ++i)
        if (st.held[i] == v) {
            st.held.erase(st.held.begin() + (std::ptrdiff_t)i);
            break;
        }
    Release(st, v, SteadyMs());
}


}  // namespace

// Every export catches what its work may throw (memory exhausted): nothing thrown
// crosses the library's C interface.
extern "C" {

TICKPORT_API void TICKPORT_CALL init(void* registry) { g_registry.store(registry); }

TICKPORT_API const void* TICKPORT_CALL tickFetch(int market, const char* code) {
    try {
        return Fetch(market, code);
    } catch (...) {
        return nullptr;
    }
}

TICKPORT_API const void* TICKPORT_CALL tickFetchGz(int market, const char* code) { return tickFetch(market, code); }

TICKPORT_API void TICKPORT_CALL tickportBeginCall(void) { ++t_call.depth; }

TICKPORT_API void TICKPORT_CALL tickportEndCall(void) {
    try {
        EndCall(t_call);
    } catch (...) {
    }
}

TICKPORT_API void* TICKPORT_CALL tickportRegistry(void) { return g_registry.load(); }

TICKPORT_API unsigned long TICKPORT_CALL tickportRetainedRecords(void) {
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.mutex);
    return (unsigned long)st.retired.size();
}

TICKPORT_API unsigned long TICKPORT_CALL tickportHeldVersions(void) {
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.mutex);
    return (unsigned long)st.held.size();
}

TICKPORT_API unsigned long long TICKPORT_CALL tickportVersionsTaken(void) {
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.mutex);
    return st.versionsTaken;
}

TICKPORT_API unsigned long long TICKPORT_CALL tickportSupersededWhileHeld(void) {
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.mutex);
    return st.supersededWhileHeld;
}

TICKPORT_API void TICKPORT_CALL tickportReadSettings(void) {
    try {
        State& st = TheState();
        std::lock_guard<std::mutex> g(st.mutex);
        ReadSettings(st);
    } catch (...) {
    }
}

}  // extern "C"
