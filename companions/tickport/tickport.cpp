// tickport: quote records served from a snapshot file, re-read when the file changes.
// See tickport.h for the file format, the check interval and the record lifetime.
#include "tickport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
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

namespace {

namespace fs = std::filesystem;

struct Record {
    unsigned char bytes[TICKPORT_RECORD_SIZE];
    bool handedOut;  // guarded by the state mutex
};

struct FileStamp {
    std::string path;
    bool exists = false;
    fs::file_time_type mtime{};
    std::uintmax_t size = 0;
    bool operator==(const FileStamp& o) const {
        return path == o.path && exists == o.exists && mtime == o.mtime && size == o.size;
    }
};

using Snapshot = std::unordered_map<std::string, Record*>;

struct State {
    std::mutex mutex;
    Snapshot current;
    bool loaded = false;  // a first check has run
    FileStamp stamp;      // of the file the current snapshot was read from
    long long lastCheckMs = 0;
    // TICKPORT_QUOTES, TICKPORT_CHECK_MS and TICKPORT_RETAIN_MS as last read (see
    // ReadSettings).
    bool settingsRead = false;
    std::string path;
    long long intervalMs = 1000;
    long long retainMs = 10000;
    // Superseded records that were handed out, oldest first, each with the time it was
    // superseded: kept unchanged for the retention time, then freed (see tickport.h).
    struct Retired {
        Record* record;
        long long sinceMs;
    };
    std::deque<Retired> retired;
};

// Created once, never destroyed: records must outlive every caller.
State& TheState() {
    static State* s = new State;
    return *s;
}

std::atomic<void*> g_registry{nullptr};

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

std::string QuotesPath() {
    const char* p = std::getenv("TICKPORT_QUOTES");
    return (p && *p) ? std::string(p) : std::string("quotes.csv");
}

// A setting of milliseconds from the environment; fallback when absent or not a number.
long long MsSetting(const char* name, long long fallback) {
    const char* p = std::getenv(name);
    if (!p || !*p) return fallback;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    return (end == p || v < 0) ? fallback : v;
}

long long CheckIntervalMs() { return MsSetting("TICKPORT_CHECK_MS", 1000); }
long long RetainMs() { return MsSetting("TICKPORT_RETAIN_MS", 10000); }

FileStamp StampOf(const std::string& path) {
    FileStamp st;
    st.path = path;
    std::error_code ec;
    auto mtime = fs::last_write_time(path, ec);
    if (ec) return st;
    auto size = fs::file_size(path, ec);
    if (ec) return st;
    st.exists = true;
    st.mtime = mtime;
    st.size = size;
    return st;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

double ToDouble(const std::string& s) {
    if (s.empty()) return 0.0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    return end == s.c_str() ? 0.0 : v;
}

int32_t ToInt32(const std::string& s) {
    if (s.empty()) return 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str()) {
        // A volume written as a real ("1200.0") still counts.
        double d = ToDouble(s);
        if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
        if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(d);
    }
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

void PutDouble(unsigned char* rec, size_t off, double v) { std::memcpy(rec + off, &v, sizeof v); }
void PutInt32(unsigned char* rec, size_t off, int32_t v) { std::memcpy(rec + off, &v, sizeof v); }

std::string Key(int market, const char* code) {
    std::string k(1, static_cast<char>(market));
    k += code;
    return k;
}

// Reads one line into a record; false for a line that names no security.
bool ParseLine(const std::string& raw, std::string& key, unsigned char* rec) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') return false;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ',')) f.push_back(Trim(item));
    if (f.size() < 2 || f[0].empty() || f[1].empty()) return false;
    f.resize(43);
    key = Key(static_cast<unsigned char>(f[0][0]), f[1].c_str());
    std::memset(rec, 0, TICKPORT_RECORD_SIZE);
    PutDouble(rec, TICKPORT_OFF_LAST, ToDouble(f[2]));
    for (int k = 0; k < 10; ++k) {
        PutDouble(rec, TICKPORT_OFF_BID_PRICE + 8 * k, ToDouble(f[3 + k]));
        PutInt32(rec, TICKPORT_OFF_BID_VOLUME + 4 * k, ToInt32(f[13 + k]));
        PutDouble(rec, TICKPORT_OFF_ASK_PRICE + 8 * k, ToDouble(f[23 + k]));
        PutInt32(rec, TICKPORT_OFF_ASK_VOLUME + 4 * k, ToInt32(f[33 + k]));
    }
    return true;
}

// Reads the file into a new snapshot, reusing the current record of every security
// whose bytes did not change (so callers keep comparing equal pointers). false when
// the file changed while it was read (a feed mid-write): the caller keeps the old one.
bool ReadSnapshot(State& st, const std::string& path, const FileStamp& before, Snapshot& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::unordered_map<std::string, std::unique_ptr<unsigned char[]>> parsed;
    std::string line, key;
    unsigned char buf[TICKPORT_RECORD_SIZE];
    while (std::getline(in, line)) {
        if (!ParseLine(line, key, buf)) continue;
        std::unique_ptr<unsigned char[]> copy(new unsigned char[TICKPORT_RECORD_SIZE]);
        std::memcpy(copy.get(), buf, TICKPORT_RECORD_SIZE);
        parsed[key] = std::move(copy);  // a later line for the same security wins
    }
    if (!(StampOf(path) == before)) return false;
    for (auto& kv : parsed) {
        auto old = st.current.find(kv.first);
        if (old != st.current.end() && std::memcmp(old->second->bytes, kv.second.get(), TICKPORT_RECORD_SIZE) == 0) {
            out[kv.first] = old->second;
            continue;
        }
        Record* r = new Record;
        std::memcpy(r->bytes, kv.second.get(), TICKPORT_RECORD_SIZE);
        r->handedOut = false;
        out[kv.first] = r;
    }
    return true;
}

// Frees the superseded records whose retention time has passed.
void FreeExpired(State& st, long long now) {
    const long long retain = st.retainMs;
    while (!st.retired.empty() && now - st.retired.front().sinceMs >= retain) {
        delete st.retired.front().record;
        st.retired.pop_front();
    }
}

void Adopt(State& st, Snapshot& next, long long now) {
    for (auto& kv : st.current) {
        auto it = next.find(kv.first);
        if (it != next.end() && it->second == kv.second) continue;  // carried over
        if (kv.second->handedOut)
            st.retired.push_back({kv.second, now});
        else
            delete kv.second;
    }
    st.current.swap(next);
}

// Reads the three environment variables; called with the mutex held. getenv walks the
// whole environment on some C runtimes, so it runs when a check is due, not on every
// fetch.
void ReadSettings(State& st) {
    st.path = QuotesPath();
    st.intervalMs = CheckIntervalMs();
    st.retainMs = RetainMs();
    st.settingsRead = true;
}

// Called with the mutex held.
void CheckFile(State& st) {
    long long now = SteadyMs();
    if (st.loaded) {
        long long elapsed = now - st.lastCheckMs;
        if (st.settingsRead && elapsed < st.intervalMs) return;
        // A check is due by the interval last read: read the settings again, and
        // a longer interval set since then still holds the check back.
        ReadSettings(st);
        if (elapsed < st.intervalMs) return;
    } else if (!st.settingsRead) {
        ReadSettings(st);
    }
    st.lastCheckMs = now;
    st.loaded = true;
    FreeExpired(st, now);
    const std::string& path = st.path;
    FileStamp stamp = StampOf(path);
    if (stamp == st.stamp) return;
    Snapshot next;
    if (stamp.exists) {
        // A file rewritten while it was read is read again, a few times at most;
        // after that the old snapshot stays until the next check.
        bool read = false;
        for (int attempt = 0; attempt < 3 && !read; ++attempt) {
            if (attempt > 0) stamp = StampOf(path);
            if (!stamp.exists) break;
            next.clear();
            read = ReadSnapshot(st, path, stamp, next);
        }
        if (!read && stamp.exists) return;
    }
    Adopt(st, next, now);  // a file that disappeared leaves an empty snapshot
    FreeExpired(st, now);
    st.stamp = stamp;
}

const void* Fetch(int market, const char* code) {
    if (!code) return nullptr;
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.mutex);
    CheckFile(st);
    auto it = st.current.find(Key(market, code));
    if (it == st.current.end()) return nullptr;
    Record* r = it->second;
    if (!r->handedOut) r->handedOut = true;  // written once: later fetches leave the line clean
    return r->bytes;
}

}  // namespace

extern "C" {

TICKPORT_API void TICKPORT_CALL init(void* registry) { g_registry.store(registry); }

TICKPORT_API const void* TICKPORT_CALL tickFetch(int market, const char* code) { return Fetch(market, code); }

TICKPORT_API const void* TICKPORT_CALL tickFetchGz(int market, const char* code) { return Fetch(market, code); }

TICKPORT_API void* TICKPORT_CALL tickportRegistry(void) { return g_registry.load(); }

TICKPORT_API unsigned long TICKPORT_CALL tickportRetainedRecords(void) {
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.mutex);
    return (unsigned long)st.retired.size();
}

TICKPORT_API void TICKPORT_CALL tickportReadSettings(void) {
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.mutex);
    ReadSettings(st);
}

}  // extern "C"
