// The reference host as a library: the component registry, the request and reply
// records, the log component and the plug-in loader, so that a program or a test can
// load the plug-in once and make many business calls in-process.
//
// Lifetime: the plug-in keeps the registry, the context object and the log component
// it was handed for the rest of the process, and a loaded library is never unloaded.
// Keep a Host (or the Registry given to SetIKnown) alive until the process ends.
//
// Threads: LogComponent and Plugin::Call may be used from several threads at once;
// each thread uses its own Request and Reply.
#ifndef MOREL_HOST_HOSTLIB_H
#define MOREL_HOST_HOSTLIB_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostInterfaces.h"

namespace morelhost {

// ---- log component -------------------------------------------------------

// "DEBUG", "INFO", "WARN", "ERROR", "FATAL" for 0..4; other levels as their number.
std::string LevelWord(int32_t level);
// One line of the log file: stamp, blank, level word, blank, the text as given, "\n".
std::string FormatLogLine(const std::string& stamp, int32_t level, const std::string& text);

struct LogLine {
    int32_t level = 0;
    uint32_t context = 0;
    std::string text;  // exactly as the plug-in set it (GBK bytes)
    std::string line;  // the line as written to the file, with its "\n"
};

// The component found under "cloud.dlog". Every Write becomes one line, appended to
// the file (flushed per line) and, when kept in memory, to Lines().
class LogComponent final : public IDLog {
public:
    LogComponent() = default;
    ~LogComponent();
    LogComponent(const LogComponent&) = delete;
    LogComponent& operator=(const LogComponent&) = delete;

    // Appends to the file from now on (binary: the bytes as given); a file deleted or
    // renamed away meanwhile is made again at the first line after the next look at its
    // name. false with a reason when the file cannot be opened; the component keeps
    // working without it.
    bool OpenFile(const std::string& path, std::string* error = nullptr);
    // How often (steady milliseconds) a line looks whether the name still leads to the
    // open file: default once a second, as a look costs a few system calls (on Windows a
    // file opened and read, slow enough at debug level to serialise the calling threads);
    // 0: before every line.
    void SetNameCheckInterval(uint32_t ms);
    void KeepInMemory(bool keep);
    // Lines of this level and above are also written to stderr, in UTF-8, as
    // "morel-host: log LEVEL text" (5 or more: none, the default).
    void EchoToStderr(int32_t minLevel);

    ILogRecord* NewRecord() override;
    void Write(int32_t iZero, int32_t iLevel, ILogRecord* pRecord) override;

    std::vector<LogLine> Lines() const;  // a copy of the lines kept so far
    std::vector<LogLine> TakeLines();    // the lines kept so far, removed
    uint64_t WriteCount() const;         // every Write, kept in memory or not

private:
    mutable std::mutex m_mutex;
    FILE* m_file = nullptr;
    std::string m_path;  // the name m_file was opened by, opened again when it leads elsewhere
    uint32_t m_nameCheckMs = 1000;
    std::chrono::steady_clock::time_point m_nameChecked{};
    bool m_keep = true;
    int32_t m_echoLevel = 5;
    std::vector<LogLine> m_lines;
    uint64_t m_writes = 0;
};

// ---- registry ------------------------------------------------------------

class ContextObject final : public IContext {
public:
    explicit ContextObject(uint32_t value) : m_value(value) {}
    uint32_t GetContextValue() override { return m_value; }

private:
    uint32_t m_value;
};

// The object found under "proc_c": knows "context".
class ProcComponent final : public IKnown {
public:
    explicit ProcComponent(uint32_t contextValue) : m_context(contextValue) {}
    int32_t Lookup(const char* szName, void** ppOut) override;
    ContextObject& Context() { return m_context; }

private:
    ContextObject m_context;
};

// The registry handed to SetIKnown: "proc_c" always, "cloud.dlog" unless left out.
// Lookup answers 0 when found, -1 when not (the variable is then left untouched).
class Registry final : public IKnown {
public:
    // contextValue 0: the process id.
    explicit Registry(bool withDlog = true, uint32_t contextValue = 0);
    int32_t Lookup(const char* szName, void** ppOut) override;
    LogComponent& Log() { return m_log; }
    ProcComponent& Proc() { return m_proc; }
    int LookupCount(const std::string& name) const;

private:
    bool m_withDlog;
    ProcComponent m_proc;
    LogComponent m_log;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_lookups;
};

// ---- records ---------------------------------------------------------------

// A request record. GetStr of a missing field answers "" (never null), GetInt 0.
class Request final : public IRequestRecord {
public:
    Request() = default;
    // The business call's fields: in_param, corporationId, departmentId.
    Request(const std::string& inParam, int32_t corporationId, int32_t departmentId, bool eof = false);
    void SetStr(const std::string& field, const std::string& value) { m_strs[field] = value; }
    void SetInt(const std::string& field, int32_t value) { m_ints[field] = value; }
    void SetEof(bool eof) { m_eof = eof; }

    const char* GetStr(const char* szField) override;
    int32_t GetInt(const char* szField) override;
    int32_t IsEof() override { return m_eof ? 1 : 0; }

private:
    std::map<std::string, std::string> m_strs;
    std::map<std::string, int32_t> m_ints;
    bool m_eof = false;
};

struct ReplyField {
    std::string name;
    char type = 0;
    int32_t width = 0;
    int32_t scale = 0;
    std::string value;
};

// A reply record: keeps every field added, in order, with the value given to it.
class Reply final : public IReplyRecord {
public:
    void BeginPack() override { ++m_packs; }
    void AddField(const char* szName, char cType, int32_t iWidth, int32_t iScale) override;
    void AddStr(const char* szValue) override;  // ignored when no field was declared

    const std::vector<ReplyField>& Fields() const { return m_fields; }
    const ReplyField* Find(const std::string& name) const;  // the first field of that name
    int Packs() const { return m_packs; }

private:
    std::vector<ReplyField> m_fields;
    int m_packs = 0;
};

// ---- plug-in -----------------------------------------------------------------

struct FunctionInfo {
    int32_t number = 0;
    uint32_t version = 0;
    BizFunctionEntry entry = nullptr;
    uint32_t reserved = 0;
    std::string name;
};

// The plug-in library with its seven exports resolved.
class Plugin {
public:
    // false with a reason when the library cannot be loaded or lacks an export.
    bool Load(const std::string& path, std::string* error);
    bool Loaded() const { return m_library != nullptr; }

    void OnLoad(void* p) { m_onLoad(p); }
    int32_t OnStart() { return m_onStart(); }
    void OnStop() { m_onStop(); }
    void OnUnload() { m_onUnload(); }
    void SetIKnown(IKnown* pKnown) { m_setIKnown(pKnown); }
    int32_t GetBizFunctionsInfo(int32_t index, BizFunctionInfo* pInfo) { return m_getInfo(index, pInfo); }
    std::string Version();

    // GetBizFunctionsInfo from index 0 until it answers 0.
    std::vector<FunctionInfo> Functions();
    // One business call through the function's entry; its result.
    static int32_t Call(const FunctionInfo& fn, Request& request, Reply& reply);

private:
    void* m_library = nullptr;
    PFN_OnLoad m_onLoad = nullptr;
    PFN_OnStart m_onStart = nullptr;
    PFN_OnStop m_onStop = nullptr;
    PFN_OnStop m_onUnload = nullptr;
    PFN_SetIKnown m_setIKnown = nullptr;
    PFN_GetBizFunctionsInfo m_getInfo = nullptr;
    PFN_GetLibVersion m_getVersion = nullptr;
};

// The plug-in beside the running program (libmorel_data.so / morel_data.dll).
std::string DefaultPluginPath();

struct HostOptions {
    std::string libPath;       // empty: DefaultPluginPath()
    std::string logPath;       // empty: no log file
    bool withDlog = true;      // false: the registry does not know "cloud.dlog"
    bool keepLogInMemory = true;
};

// Loads the plug-in, calls OnLoad(nullptr), hands over the registry (SetIKnown) and
// reads the function table: what the trading server does before its first call.
class Host {
public:
    explicit Host(const HostOptions& options = HostOptions());
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool Open(std::string* error);
    Plugin& GetPlugin() { return m_plugin; }
    Registry& GetRegistry() { return m_registry; }
    LogComponent& Log() { return m_registry.Log(); }
    const std::vector<FunctionInfo>& Functions() const { return m_functions; }
    const FunctionInfo* Find(const std::string& name) const;

    // One call; false with a reason when the function is unknown.
    bool Call(const std::string& name, Request& request, Reply& reply, std::string* error = nullptr);
    // The out_param of a call with in_param, corporationId and departmentId ("" when the
    // function is unknown or the reply holds no out_param).
    std::string CallOut(const std::string& name, const std::string& inParam, int32_t corporationId = 0,
                        int32_t departmentId = 0);

private:
    HostOptions m_options;
    Plugin m_plugin;
    Registry m_registry;
    std::vector<FunctionInfo> m_functions;
};

// ---- text ---------------------------------------------------------------------

std::string GbkToUtf8(const std::string& gbk);

}  // namespace morelhost

#endif
