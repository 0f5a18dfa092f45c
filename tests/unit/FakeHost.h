// In-process stand-ins for the host's registry, context, records and log component,
// for unit tests of the plug-in frame and the log service. One process-wide instance:
// the log service keeps the log component it found for the life of the process.
#ifndef MOREL_TESTS_UNIT_FAKEHOST_H
#define MOREL_TESTS_UNIT_FAKEHOST_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/HostInterfaces.h"
#include "host/HostGlobals.h"

namespace fakehost {

// Lets a test drive plug-in code and then read back what it did. Code under test reaches the Log
// and the Context through Lookup calls that start at the Registry, or through the globals that
// Install sets. A log line travels from NewRecord through the record's setters to Write, which
// copies it into a list that Take empties. Request answers reads from maps the test fills, and
// Reply collects the fields written to it.
struct LogLine {
    int level;
    std::string text;
    uint32_t context;
};

class Log : public IDLog {
public:
    struct Record : ILogRecord {
        Log* owner = nullptr;
        std::string text;
        uint32_t context = 0;
        virtual ~Record() = default;
        void SetText(const char* t) override { text = t ? t : ""; }
        void SetContext(uint32_t c) override { context = c; }
        // The guard holds the owner's mutex, not a member of the record, so unlocking after the
        // delete is valid. The record must not be touched after this call.
        void Release() override {
            std::lock_guard<std::mutex> g(owner->mutex);
            ++owner->released;
            delete this;
        }
    };
    ILogRecord* NewRecord() override {
        if (failNewRecord) return nullptr;
        auto* r = new Record;
        r->owner = this;
        return r;
    }
    // Copies the text and context but does not free the record; that happens only in Release.
    void Write(int32_t, int32_t level, ILogRecord* rec) override {
        std::lock_guard<std::mutex> g(mutex);
        auto* r = static_cast<Record*>(rec);
        lines.push_back({level, r->text, r->context});
    }
    // Swapping under the lock hands over the lines so far and leaves the list empty, so a second
    // call returns only newer lines. The released count is not reset.
    std::vector<LogLine> Take() {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<LogLine> out;
        out.swap(lines);
        return out;
    }
    std::mutex mutex;
    std::vector<LogLine> lines;
    int released = 0;
    bool failNewRecord = false;
};

class Context : public IContext {
public:
    uint32_t GetContextValue() override { return 4242; }
};

class ProcC : public IKnown {
public:
    int32_t Lookup(const char* name, void** out) override {
        if (std::string(name) == "context") *out = static_cast<IContext*>(&context);
        return 0;
    }
    Context context;
};

class Registry : public IKnown {
public:
    // Returns 0 even for an unknown or switched-off name and then leaves *out untouched, so a
    // caller must preset the pointer and test it. Failed lookups are counted too.
    int32_t Lookup(const char* name, void** out) override {
        ++lookups[name];
        std::string n = name;
        if (n == "proc_c" && withProcC) *out = static_cast<IKnown*>(&procC);
        if (n == "cloud.dlog" && withLog) *out = static_cast<IDLog*>(&log);
        return 0;
    }
    ProcC procC;
    Log log;
    bool withProcC = true;
    bool withLog = true;
    std::map<std::string, int> lookups;
};

// The process-wide fake host.
inline Registry& Host() {
    // Never deleted, so pointers to it stay valid even while static objects are destroyed at exit.
    static Registry* r = new Registry;
    return *r;
}

// Installs the fake host as the plug-in's registry and context.
inline void Install() {
    g_pKnown = &Host();
    g_pContext = &Host().procC.context;
}

class Request : public IRequestRecord {
public:
    std::map<std::string, std::string> strs;
    std::map<std::string, int32_t> ints;
    bool eof = false;
    // The pointer refers into the map and lasts until that entry is changed or removed.
    const char* GetStr(const char* f) override {
        auto it = strs.find(f);
        return it == strs.end() ? "" : it->second.c_str();
    }
    int32_t GetInt(const char* f) override {
        auto it = ints.find(f);
        return it == ints.end() ? 0 : it->second;
    }
    int32_t IsEof() override { return eof ? 1 : 0; }
};

class Reply : public IReplyRecord {
public:
    struct Field {
        std::string name;
        char type;
        int32_t width, scale;
        std::string value;
    };
    std::vector<Field> fields;
    int packs = 0;
    // Only counts; fields from earlier packs stay in the list.
    void BeginPack() override { ++packs; }
    void AddField(const char* n, char t, int32_t w, int32_t s) override { fields.push_back({n, t, w, s, ""}); }
    // Sets the value of the latest field, so a second call overwrites the first; before any
    // AddField it does nothing.
    void AddStr(const char* v) override {
        if (!fields.empty()) fields.back().value = v;
    }
};

}  // namespace fakehost

#endif
