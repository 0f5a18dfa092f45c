// tickport: quote records served from a snapshot file, re-read when the file changes.
// See tickport.h for the file format, the check interval, whole readings and the record
// lifetime.
//
// Inside: each reading of the file that is taken becomes a version, an index from
// security to record; a record whose bytes did not change is shared by consecutive
// versions. A version lives while it is the current one or a call holds it
// (Version::holders); a record lives while a version has it (Record::versions), and a
// record handed out outside a call lives on for the retention time after that.
//
// Two locks. The look-up lock guards the current version, the versions calls hold and
// the records' counts: a look-up takes it for one index probe. The check lock lets one
// thread at a time look at the file, read it and build the new version; that happens
// without the look-up lock, which is taken again only to swap the new version in. After
// the first check, checks that fall due are made by the library's reader thread (with a
// check interval of 0, by the fetch itself); a fetch that finds a check due is answered
// from the current version without waiting for it. Order: check lock, then look-up lock.
#include "tickport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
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
#include "tickport_test_clock.h"

namespace {

using namespace tickport;

struct Record {
    unsigned char bytes[TICKPORT_RECORD_SIZE];
    int versions = 0;        // versions that have this record
    bool handedOut = false;  // handed to a caller outside a call (kept for the retention time)
};

// The securities of one version: open addressing on the market character and the code,
// probed with the caller's own text (a look-up makes no string).
class QuoteIndex {
public:
    QuoteIndex() = default;
    explicit QuoteIndex(size_t n) {
        size_t cap = 8;
        while (cap < 2 * n) cap *= 2;
        m_slots.resize(cap);
    }
    // key: market character + code. False when the key is there already.
    bool Insert(const std::string& key, Record* record) {
        const std::uint64_t h = Hash(static_cast<unsigned char>(key[0]), key.data() + 1, key.size() - 1);
        for (size_t i = (size_t)h & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
            Slot& s = m_slots[i];
            if (!s.record) {
                s.key = key;
                s.hash = h;
                s.record = record;
                ++m_count;
                return true;
            }
            if (s.hash == h && s.key == key) return false;
        }
    }
    Record* Find(unsigned char market, const char* code, size_t n) const {
        if (m_count == 0) return nullptr;
        const std::uint64_t h = Hash(market, code, n);
        for (size_t i = (size_t)h & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
            const Slot& s = m_slots[i];
            if (!s.record) return nullptr;
            if (s.hash == h && s.key.size() == n + 1 && static_cast<unsigned char>(s.key[0]) == market &&
                std::memcmp(s.key.data() + 1, code, n) == 0)
                return s.record;
        }
    }
    Record* Find(const std::string& key) const {
        return Find(static_cast<unsigned char>(key[0]), key.data() + 1, key.size() - 1);
    }
    size_t Size() const { return m_count; }
    template <typename F>
    void ForEach(F f) const {
        for (const Slot& s : m_slots)
            if (s.record) f(s.key, s.record);
    }

private:
    struct Slot {
        std::string key;
        std::uint64_t hash = 0;
        Record* record = nullptr;
    };
    static std::uint64_t Hash(unsigned char market, const char* code, size_t n) {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a
        h = (h ^ market) * 1099511628211ull;
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(code[i])) * 1099511628211ull;
        return h ^ (h >> 29);
    }
    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

struct Version {
    QuoteIndex index;
    int holders = 0;  // calls that read this version
};

struct State {
    // ---- under the look-up lock
    std::mutex lookup;
    Version* current = new Version;  // never null
    // Superseded versions that calls still read, and records handed out outside a call
    // that left their last version, oldest first, each with the time it left.
    std::vector<Version*> held;
    struct Retired {
        Record* record;
        long long sinceMs;
    };
    std::deque<Retired> retired;
    unsigned long long versionsTaken = 0;
    unsigned long long supersededWhileHeld = 0;

    // ---- read without a lock by a fetch deciding whether a check is due
    std::atomic<bool> checked{false};  // a first check has run
    std::atomic<long long> lastCheckMs{0};
    std::atomic<long long> retryAtMs{-1};  // an earlier check, for a file not taken yet (-1: none)
    std::atomic<long long> intervalMs{1000};
    std::atomic<long long> retainMs{10000};
    // No reading is served, and the file is there but not whole yet: fetches wait for it.
    std::atomic<bool> awaiting{false};
    // The settings name a file no check has looked at yet: the next check is the fetch's.
    std::atomic<bool> newFile{true};

    // ---- under the check lock
    std::mutex check;
    bool settingsRead = false;
    std::string path;
    long long settleMs = 1000, waitMs = 3000, unsettledMs = 10000;

    FileStamp served;         // of the file the current version stands for (a reading, or no file)
    bool haveServed = false;  // served means something (a check has decided)
    bool whole = false;       // the current version is a reading of the file
    size_t refusedLines = 0, firstRefusedLine = 0;
    std::string firstRefusedReason;
    long long takenAtMs = 0;

    FileStamp observed;  // the file as the last look saw it...
    long long observedSinceMs = 0;  // ...unchanged since then
    std::int64_t fileAheadMs = 0;   // how far its time was ahead of the wall clock

    long long pendingSinceMs = -1;  // the file changed and no reading was taken since (-1: none)
    std::string warning;            // the warning of this stretch, once written
    long long waitUntilMs = -1;     // the bound of the fetches' wait for a first whole reading
    bool waitGaveUp = false;        // the bound passed: fetches no longer wait until a reading is taken
    FileStamp refused;              // the file last refused (logged once)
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

// ---- time ------------------------------------------------------------------------------

std::atomic<TickportTestNow> g_testNow{nullptr};
std::atomic<TickportTestPause> g_testPause{nullptr};
std::atomic<void*> g_testContext{nullptr};

// Milliseconds of a steady clock, read on every fetch, without a system call where the
// system has such a clock: on Linux the coarse clock (1-4 ms steps), on Windows the tick
// count (10-16 ms steps; the performance counter behind the standard steady clock can
// cost a system call there), elsewhere the standard steady clock. Never the wall clock.
long long SteadyMs() {
    if (TickportTestNow now = g_testNow.load(std::memory_order_acquire)) return now(g_testContext.load());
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

// The pause between two looks of a fetch waiting for a whole reading.
void Pause(long long ms) {
    if (TickportTestPause pause = g_testPause.load(std::memory_order_acquire)) return pause(g_testContext.load(), ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
// standard error when there is none. Written after both locks are let go.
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

// ---- versions and records (under the look-up lock) ---------------------------------------

// What a swap lets go of, freed after the look-up lock is let go.
struct Garbage {
    std::vector<Record*> records;
    Version* version = nullptr;
    ~Garbage() {
        for (Record* r : records) delete r;
        delete version;
    }
};

// Lets go of one version's records: a record no version has any more is freed (into
// garbage when there is room made for it), or kept for the retention time when it was
// handed out outside a call.
void Release(State& st, Version* v, long long now, Garbage* garbage) {
    v->index.ForEach([&](const std::string&, Record* r) {
        if (--r->versions > 0) return;
        if (r->handedOut)
            st.retired.push_back({r, now});
        else if (garbage && garbage->records.size() < garbage->records.capacity())
            garbage->records.push_back(r);
        else
            delete r;
    });
    if (garbage)
        garbage->version = v;
    else
        delete v;
}

void Adopt(State& st, Version* next, long long now, Garbage* garbage) {
    next->index.ForEach([](const std::string&, Record* r) { ++r->versions; });
    Version* old = st.current;
    st.current = next;
    ++st.versionsTaken;
    if (old->holders > 0) {
        st.held.push_back(old);
        ++st.supersededWhileHeld;
    } else {
        Release(st, old, now, garbage);
    }
}

// Frees the records handed out outside a call whose retention time has passed.
void FreeExpired(State& st, long long now) {
    const long long retain = st.retainMs.load();
    while (!st.retired.empty() && (now - st.retired.front().sinceMs >= retain || now < st.retired.front().sinceMs)) {
        delete st.retired.front().record;
        st.retired.pop_front();
    }
}

// Makes next the current version (called with the check lock held).
void Swap(State& st, Version* next, long long now) {
    Garbage garbage;
    garbage.records.reserve(st.current->index.Size());  // only the checker changes current
    std::lock_guard<std::mutex> g(st.lookup);
    Adopt(st, next, now, &garbage);
    FreeExpired(st, now);
}

// ---- checks (under the check lock) --------------------------------------------------------

// A version from a reading of the file, reusing the current record of every security
// whose bytes did not change (so that callers keep comparing equal pointers). Runs
// without the look-up lock: the current version changes only under the check lock.
Version* MakeVersion(const State& st, FileRead& read) {
    Version* v = new Version;
    std::vector<Record*> made;
    try {
        v->index = QuoteIndex(read.records.size());
        made.reserve(read.records.size());
        for (auto& kv : read.records) {
            Record* old = st.current->index.Find(kv.first);
            if (old && std::memcmp(old->bytes, kv.second.get(), TICKPORT_RECORD_SIZE) == 0) {
                v->index.Insert(kv.first, old);
                continue;
            }
            Record* r = new Record;
            made.push_back(r);
            std::memcpy(r->bytes, kv.second.get(), TICKPORT_RECORD_SIZE);
            v->index.Insert(kv.first, r);
        }
    } catch (...) {
        // Only the records made here are freed: the shared ones belong to the current version.
        for (Record* r : made) delete r;
        delete v;
        throw;
    }
    return v;
}

// Whether a reading lacks a security of the reading served from the same file (a file
// cut short at a line end, or truncated and not yet written again).
bool LacksASecurity(const State& st, const FileRead& read, const FileStamp& stamp) {
    if (!st.whole || stamp.path != st.served.path) return false;
    bool lacks = false;
    st.current->index.ForEach([&](const std::string& key, Record*) { lacks = lacks || !read.records.count(key); });
    return lacks;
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
    if (read.refusedLines)
        lines.Add(2, path + ": " + std::to_string(read.refusedLines) +
                         " line(s) refused, a price or volume that is not a number (the first is line " +
                         std::to_string(read.firstRefusedLine) + ": " + read.firstRefusedReason +
                         "): their securities have no quote");
}

// The file is no longer read: no quotes (or the previous ones, dropQuotes false) are
// served. Logged once per stamp.
void Refuse(State& st, const FileStamp& stamp, const std::string& why, bool dropQuotes, long long now,
            Lines& lines) {
    if (dropQuotes) {
        if (st.current->index.Size() > 0 || st.whole) Swap(st, new Version, now);
        st.served = stamp;
        st.haveServed = true;
        st.whole = false;
    }
    st.awaiting = false;
    if (st.refused == stamp) return;
    st.refused = stamp;
    lines.Add(3, stamp.path + why);
}

// Nothing waits any more: a reading was taken, or the file is known to give none.
void Settle(State& st) {
    st.pendingSinceMs = -1;
    st.warning.clear();
    st.awaiting = false;
    st.waitUntilMs = -1;
    st.waitGaveUp = false;
}

const char kNeverSettles[] = "rewritten in place without pause: write a new file and rename it over";
const char kLineOpen[] = "its last line has no line end: write the line end with the line";

// The file changed and gave no whole reading: the previous one stays served. Fetches of a
// process that has none wait for one (bounded, see WaitForWhole); a stretch longer than
// TICKPORT_UNSETTLED_MS gets one warning naming the cause.
void Pending(State& st, long long now, bool lineOpen, Lines& lines) {
    if (st.pendingSinceMs < 0) st.pendingSinceMs = now;
    if (st.settleMs > 0 && now - st.observedSinceMs < st.settleMs) st.retryAtMs = st.observedSinceMs + st.settleMs;
    if (!st.whole && !st.waitGaveUp && !st.awaiting) {
        st.awaiting = true;
        st.waitUntilMs = now + st.waitMs;
    }
    if (st.warning.empty() && now - st.pendingSinceMs >= st.unsettledMs) {
        st.warning = lineOpen ? kLineOpen : kNeverSettles;
        lines.Add(2, st.path + ": no whole reading for " + std::to_string(now - st.pendingSinceMs) + " ms (" +
                         (lineOpen ? "the file is unchanged but its last line is not ended"
                                   : "the file never stayed unchanged for TICKPORT_SETTLE_MS") +
                         "): " + st.warning + "; " +
                         (st.whole ? "the last whole reading is kept" : "no quotes are served"));
    }
}

// Reads the environment settings; getenv walks the whole environment on some C runtimes,
// so it runs when a check is due, not on every fetch.
void ReadSettings(State& st) {
    const char* p = std::getenv("TICKPORT_QUOTES");
    st.path = (p && *p) ? std::string(p) : std::string("quotes.csv");
    st.intervalMs = MsSetting("TICKPORT_CHECK_MS", 1000);
    st.retainMs = MsSetting("TICKPORT_RETAIN_MS", 10000);
    st.settleMs = MsSetting("TICKPORT_SETTLE_MS", 1000);
    st.waitMs = MsSetting("TICKPORT_WAIT_MS", 3000);
    st.unsettledMs = MsSetting("TICKPORT_UNSETTLED_MS", 10000);
    st.settingsRead = true;
    if (!st.haveServed || st.served.path != st.path) st.newFile = true;
}

// Looks at the file once and takes a reading when it is whole. force: whatever the
// interval (a fetch waiting for a whole reading).
void CheckFile(State& st, long long now, bool force, Lines& lines) {
    if (st.checked && !force) {
        const long long elapsed = now - st.lastCheckMs;
        const long long retryAt = st.retryAtMs;
        const bool retry = retryAt >= 0 && now >= retryAt;
        const bool early = elapsed >= 0 && elapsed < st.intervalMs && !retry;
        if (st.settingsRead && early) return;  // another thread just checked
        // A check is due by the interval last read: read the settings again, and a longer
        // interval set since then still holds the check back.
        ReadSettings(st);
        if (elapsed >= 0 && elapsed < st.intervalMs && !retry) return;
    } else if (!st.settingsRead) {
        ReadSettings(st);
    }
    st.lastCheckMs = now;
    st.retryAtMs = -1;
    // "checked" only once this check has decided, so that a concurrent first fetch that
    // sees it also sees whether to wait.
    struct MarkChecked {
        std::atomic<bool>& checked;
        ~MarkChecked() { checked = true; }
    } mark{st.checked};
    {
        std::lock_guard<std::mutex> g(st.lookup);
        FreeExpired(st, now);
    }
    if (st.haveServed && st.served.path != st.path) {
        // Another file named: the reading of the old one is no reading of it.
        if (st.current->index.Size() > 0 || st.whole) Swap(st, new Version, now);
        st.haveServed = st.whole = false;
        st.served = FileStamp();
        st.refusedLines = st.firstRefusedLine = 0;
        st.firstRefusedReason.clear();
        Settle(st);
    }
    st.newFile = false;
    FileStamp stamp = StampOf(st.path);
    // A name that another file is being renamed over can be missed by one look under
    // Wine: a file is missing only when a second look misses it too.
    if (!stamp.exists) stamp = StampOf(st.path);
    FileStamp before = st.observed;
    if (stamp != st.observed) {
        st.observed = stamp;
        st.observedSinceMs = now;
    }
    if (st.haveServed && stamp == st.served) {
        Settle(st);
        return;
    }
    if (!stamp.exists) {
        // A file that disappeared leaves no quotes.
        if (st.current->index.Size() > 0 || st.whole) Swap(st, new Version, now);
        st.served = stamp;
        st.haveServed = true;
        st.whole = false;
        st.refusedLines = st.firstRefusedLine = 0;
        st.firstRefusedReason.clear();
        Settle(st);
        return;
    }
    if (!stamp.regular) {
        Refuse(st, stamp, " is not a regular file: not read, no quotes are served", true, now, lines);
        Settle(st);
        return;
    }
    if (stamp.size > kMaxFileBytes) {
        Refuse(st, stamp,
               ": " + std::to_string(stamp.size) + " bytes, more than the limit of " + std::to_string(kMaxFileBytes) +
                   ": not read, the quotes read before are kept",
               false, now, lines);
        return;
    }
    // A reading is whole when its file has stayed unchanged for the settle time by the
    // steady clock, or when the file was just replaced by another (renamed over: written
    // whole before it took the name).
    auto settled = [&] { return st.settleMs == 0 || now - st.observedSinceMs >= st.settleMs; };
    bool replaced = Replaced(before, stamp);
    if (!settled() && !replaced) return Pending(st, now, false, lines);
    FileRead read;
    for (int attempt = 0; attempt < 3; ++attempt) {
        read = ReadQuoteFile(stamp);
        if (read.outcome != FileRead::kChanged) break;
        // Changed while read: read again only a file that was replaced again.
        FileStamp again = StampOf(st.path);
        replaced = Replaced(stamp, again);
        st.observed = again;
        st.observedSinceMs = now;
        stamp = again;
        if (!replaced || !stamp.regular || stamp.size > kMaxFileBytes) break;
    }
    if (read.outcome == FileRead::kNotRegular) {
        Refuse(st, stamp, " is not a regular file: not read, no quotes are served", true, now, lines);
        Settle(st);
        return;
    }
    if (read.outcome != FileRead::kRead) return Pending(st, now, false, lines);
    if (read.unterminated) return Pending(st, now, settled(), lines);
    if (!settled() && (!replaced || LacksASecurity(st, read, stamp))) return Pending(st, now, false, lines);
    Version* next = MakeVersion(st, read);
    Swap(st, next, now);
    st.served = stamp;
    st.haveServed = true;
    st.whole = true;
    st.refusedLines = read.refusedLines;
    st.firstRefusedLine = read.firstRefusedLine;
    st.firstRefusedReason = read.firstRefusedReason;
    st.takenAtMs = now;
    st.refused = FileStamp();
    Settle(st);
    LogReading(read, stamp.path, lines);
}

// Checks the file; a failure to read it (memory exhausted) keeps the current version.
void CheckSafely(State& st, long long now, bool force, Lines& lines) {
    try {
        CheckFile(st, now, force, lines);
    } catch (...) {
        st.lastCheckMs = now;
        st.awaiting = false;
        try {
            lines.Add(3, st.path + ": not read (out of memory), the quotes read before are kept");
        } catch (...) {
        }
    }
}

long long PollMs(const State& st) { return std::max(1LL, std::min(50LL, st.settleMs / 10)); }

// A fetch of a process that serves no reading while the file is there but not whole: it
// looks again until a whole reading is taken or TICKPORT_WAIT_MS has passed since the
// first fetch waited; then fetches are answered as without a quote file until a reading
// is taken. Called with the check lock held (g); lets it go while pausing.
void WaitForWhole(State& st, std::unique_lock<std::mutex>& g, Lines& lines) {
    for (;;) {
        if (!st.awaiting) return;
        const long long now = SteadyMs();
        if (now >= st.waitUntilMs) {
            st.awaiting = false;
            st.waitGaveUp = true;
            lines.Add(2, st.path + ": no whole reading within " + std::to_string(st.waitMs) +
                             " ms (TICKPORT_WAIT_MS): no quotes are served until one is taken");
            return;
        }
        CheckSafely(st, now, true, lines);
        if (!st.awaiting) return;
        const long long pause = std::min(PollMs(st), std::max(1LL, st.waitUntilMs - now));
        g.unlock();
        Pause(pause);
        g.lock();
    }
}

// The reader: a thread of the library's own that makes the checks that fall due while a
// reading is served, so that no caller's fetch pays for reading and parsing a file.
// Started at the first such check; it lives as long as the process (the library is never
// unloaded by the plug-in) and waits, holding nothing, between checks.
struct Reader {
    std::mutex mutex;
    std::condition_variable wake;
    bool wanted = false;                 // under mutex
    std::atomic<bool> requested{false};  // a check was asked for and has not run yet
    std::atomic<int> state{0};           // 0 not started, 1 running, -1 cannot start (checks run in fetches)
};

Reader& TheReader() {
    static Reader* r = new Reader;  // never destroyed: the thread may outlive static destruction
    return *r;
}

void ReaderLoop(Reader& reader, State& st) {
    for (;;) {
        {
            std::unique_lock<std::mutex> g(reader.mutex);
            reader.wake.wait(g, [&] { return reader.wanted; });
            reader.wanted = false;
        }
        Lines lines;
        {
            std::unique_lock<std::mutex> g(st.check);
            reader.requested = false;
            CheckSafely(st, SteadyMs(), false, lines);
        }
        try {
            if (!lines.items.empty()) Emit(lines);
        } catch (...) {
        }
    }
}

// Asks the reader for a check; false when it cannot run (the fetch checks itself then).
bool AskReader(State& st) {
    Reader& reader = TheReader();
    int state = reader.state.load();
    if (state == 0) {
        std::lock_guard<std::mutex> g(reader.mutex);
        state = reader.state.load();
        if (state == 0) {
            try {
                std::thread(ReaderLoop, std::ref(reader), std::ref(st)).detach();
                state = 1;
            } catch (...) {
                state = -1;
            }
            reader.state = state;
        }
    }
    if (state < 0) return false;
    if (reader.requested.exchange(true)) return true;  // asked already
    {
        std::lock_guard<std::mutex> g(reader.mutex);
        reader.wanted = true;
    }
    reader.wake.notify_one();
    return true;
}

// Checks the file when a check is due: the first check of a file (the process's first,
// or after TICKPORT_QUOTES named another) and, with TICKPORT_CHECK_MS 0, every check in
// the fetch itself; later ones in the reader. A fetch
// never waits for a check made elsewhere, except while no reading is served and the file
// is not whole yet.
void MaybeCheck(State& st, Lines& lines) {
    const long long now = SteadyMs();
    if (!st.awaiting.load()) {
        if (st.checked.load()) {
            // (A clock that went back, a test's hand clock put back, makes a check due.)
            const long long retryAt = st.retryAtMs.load(), elapsed = now - st.lastCheckMs.load();
            if (elapsed >= 0 && elapsed < st.intervalMs.load() && !(retryAt >= 0 && now >= retryAt)) return;
            if (st.intervalMs.load() > 0 && !st.newFile.load() && AskReader(st)) return;
        }
        // Another thread's check is not waited for, except the process's first: a fetch
        // must not find no reading only because another one is taking it.
        std::unique_lock<std::mutex> g(st.check, std::defer_lock);
        if (st.checked.load()) {
            if (!g.try_lock()) return;
        } else {
            g.lock();
        }
        CheckSafely(st, now, false, lines);
        if (st.awaiting) WaitForWhole(st, g, lines);
        return;
    }
    std::unique_lock<std::mutex> g(st.check);
    WaitForWhole(st, g, lines);
}

const void* Fetch(int market, const char* code) {
    if (!code) return nullptr;
    const size_t n = strnlen(code, kMaxFieldBytes + 1);
    if (n > kMaxFieldBytes) return nullptr;  // no such code can be in the file
    State& st = TheState();
    Lines lines;
    ThreadCall& call = t_call;
    if (!call.version) MaybeCheck(st, lines);
    const void* found = nullptr;
    {
        std::lock_guard<std::mutex> g(st.lookup);
        Version* v = call.version;
        if (!v) {
            v = st.current;
            if (call.depth > 0) {
                call.version = v;  // the call reads this version to its end
                ++v->holders;
            }
        }
        if (Record* r = v->index.Find(static_cast<unsigned char>(static_cast<char>(market)), code, n)) {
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
    std::lock_guard<std::mutex> g(st.lookup);
    if (--v->holders > 0 || v == st.current) return;
    for (size_t i = 0; i < st.held.size(); ++i)
        if (st.held[i] == v) {
            st.held.erase(st.held.begin() + (std::ptrdiff_t)i);
            break;
        }
    Release(st, v, SteadyMs(), nullptr);
}

// ---- status --------------------------------------------------------------------------------

// A value on one line: control bytes as \xNN.
void AppendValue(std::string& out, const std::string& v) {
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : v) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += (char)c;
        }
    }
}

std::string StatusText() {
    State& st = TheState();
    Lines lines;
    MaybeCheck(st, lines);  // as a fetch: a fresh process takes its first reading here
    if (!lines.items.empty()) Emit(lines);
    std::lock_guard<std::mutex> g(st.check);
    if (!st.settingsRead) ReadSettings(st);
    const long long now = SteadyMs();
    const FileStamp stamp = StampOf(st.path);
    if (stamp != st.observed) {
        st.observed = stamp;
        st.observedSinceMs = now;
    }
    st.fileAheadMs = stamp.exists ? std::max<std::int64_t>(0, (stamp.mtimeNs - WallNowNs()) / 1000000) : 0;
    const bool settled = stamp.exists && stamp.regular && (st.settleMs == 0 || now - st.observedSinceMs >= st.settleMs);
    size_t securities;
    {
        std::lock_guard<std::mutex> l(st.lookup);
        securities = st.current->index.Size();
    }
    std::string out;
    out += "file=";
    AppendValue(out, st.path);
    out += "\nreading=";
    out += st.whole ? "whole" : "none";
    out += "\nsecurities=" + std::to_string(securities);
    out += "\nrefused=" + std::to_string(st.whole ? st.refusedLines : 0);
    out += "\nfirst_refused=" + std::to_string(st.whole ? st.firstRefusedLine : 0);
    out += "\nfirst_refused_reason=";
    if (st.whole) AppendValue(out, st.firstRefusedReason);
    out += "\nsettled=";
    out += settled ? "yes" : "no";
    out += "\nwarning=";
    AppendValue(out, st.warning);
    out += "\nage_ms=" + std::to_string(st.whole ? now - st.takenAtMs : 0);
    out += "\nfile_time_ahead_ms=" + std::to_string(st.fileAheadMs);
    out += "\n";
    return out;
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
    std::lock_guard<std::mutex> g(st.lookup);
    return (unsigned long)st.retired.size();
}

TICKPORT_API unsigned long TICKPORT_CALL tickportHeldVersions(void) {
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.lookup);
    return (unsigned long)st.held.size();
}

TICKPORT_API unsigned long long TICKPORT_CALL tickportVersionsTaken(void) {
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.lookup);
    return st.versionsTaken;
}

TICKPORT_API unsigned long long TICKPORT_CALL tickportSupersededWhileHeld(void) {
    State& st = TheState();
    std::lock_guard<std::mutex> g(st.lookup);
    return st.supersededWhileHeld;
}

TICKPORT_API void TICKPORT_CALL tickportReadSettings(void) {
    try {
        State& st = TheState();
        std::lock_guard<std::mutex> g(st.check);
        ReadSettings(st);
    } catch (...) {
    }
}

TICKPORT_API int TICKPORT_CALL tickStatus(char* buf, int size) {
    try {
        const std::string text = StatusText();
        if (!buf || size < 0 || text.size() + 1 > (size_t)size) return -1;
        std::memcpy(buf, text.data(), text.size());
        buf[text.size()] = '\0';
        return (int)text.size();
    } catch (...) {
        return -1;
    }
}

TICKPORT_TEST_API void TICKPORT_CALL tickportSetTestClock(TickportTestNow now, TickportTestPause pause, void* context) {
    g_testContext.store(context);
    g_testPause.store(pause, std::memory_order_release);
    g_testNow.store(now, std::memory_order_release);
}

}  // extern "C"
