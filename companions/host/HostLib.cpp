// The host's registry, records, log component and plug-in loader.
#include "HostLib.h"

#include <cerrno>
#include <cstring>

#include "HostOs.h"
#include "deploy/LibraryFile.h"

namespace morelhost {

// ---- log component -------------------------------------------------------

namespace {

// Holds one message between NewRecord and Release. The text is copied on SetText, so the caller's
// buffer may go away before the record is written.
class LogRecord final : public ILogRecord {
public:
    // A null text is stored as an empty string, so Text() can be read without a check.
    void SetText(const char* szText) override { m_text = szText ? szText : ""; }
    void SetContext(uint32_t dwContext) override { m_context = dwContext; }
    // The record frees itself, so it must come from new, as NewRecord does, and must not be
    // touched after this call.
    void Release() override { delete this; }
    const std::string& Text() const { return m_text; }
    uint32_t Context() const { return m_context; }

private:
    std::string m_text;
    uint32_t m_context = 0;
};

}  // namespace

// Levels 0 to 4 have words; other values are printed as numbers, so 2 gives "WARN" and 7 gives
// "7".
std::string LevelWord(int32_t level) {
    static const char* const words[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    if (level >= 0 && level <= 4) return words[level];
    return std::to_string(level);
}

// Joins stamp, level and text with single spaces and ends the line, so stamp "S", level 1 and text
// "up" give "S INFO up" plus a newline. The text's bytes are not converted.
std::string FormatLogLine(const std::string& stamp, int32_t level, const std::string& text) {
    std::string line;
    line.reserve(stamp.size() + text.size() + 10);
    line += stamp;
    line += ' ';
    line += LevelWord(level);
    line += ' ';
    line += text;
    line += '\n';
    return line;
}

LogComponent::~LogComponent() {
    if (m_file) fclose(m_file);
}

bool LogComponent::OpenFile(const std::string& path, std::string* error) {
    FILE* f = fopen(path.c_str(), "ab");
    if (!f) {
        if (error) *error = "cannot open log file " + path + ": " + strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_file) fclose(m_file);
    m_file = f;
    m_path = path;
    m_nameChecked = std::chrono::steady_clock::now();
    return true;
}

void LogComponent::SetNameCheckInterval(uint32_t ms) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_nameCheckMs = ms;
}

// The level is a lower bound: 2 echoes WARN, ERROR and FATAL, and also numbers above 4.
void LogComponent::EchoToStderr(int32_t minLevel) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_echoLevel = minLevel;
}

// Turning this off stops further collecting but leaves the lines already kept.
void LogComponent::KeepInMemory(bool keep) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_keep = keep;
}

// The caller owns the record and ends it with Release; Write does not free it.
ILogRecord* LogComponent::NewRecord() { return new LogRecord; }

void LogComponent::Write(int32_t, int32_t iLevel, ILogRecord* pRecord) {
    if (!pRecord) return;
    // Every record handed to Write comes from NewRecord.
    const LogRecord* rec = static_cast<const LogRecord*>(pRecord);
    std::string stamp = os::LocalTimeStamp();
    std::string line = FormatLogLine(stamp, iLevel, rec->Text());
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_writes;
    // A log deleted or rotated (renamed) while the host runs: the line goes to a new file
    // of the name, not after the old one's end.
    const auto now = std::chrono::steady_clock::now();
    if (m_file && now - m_nameChecked >= std::chrono::milliseconds(m_nameCheckMs) &&
        (m_nameChecked = now, !os::StillNamedBy(m_file, m_path))) {
        if (FILE* f = fopen(m_path.c_str(), "ab")) {
            fclose(m_file);
            m_file = f;
        }
    }
    if (m_file) {
        fwrite(line.data(), 1, line.size(), m_file);
        fflush(m_file);
    }
    if (iLevel >= m_echoLevel) {
        std::string echo = "morel-host: log " + LevelWord(iLevel) + " " + os::GbkToUtf8(rec->Text()) + "\n";
        fwrite(echo.data(), 1, echo.size(), stderr);
        fflush(stderr);
    }
    if (m_keep) m_lines.push_back(LogLine{iLevel, rec->Context(), rec->Text(), line});
}

std::vector<LogLine> LogComponent::Lines() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_lines;
}

// The swap under the lock takes and empties the list in one step, so a line written meanwhile is
// neither lost nor returned twice.
std::vector<LogLine> LogComponent::TakeLines() {
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<LogLine> out;
    out.swap(m_lines);
    return out;
}

// Counts the non-null records given to Write, even if no file, echo or list took them.
uint64_t LogComponent::WriteCount() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_writes;
}

// ---- registry ------------------------------------------------------------

int32_t ProcComponent::Lookup(const char* szName, void** ppOut) {
    if (!szName || !ppOut) return -1;
    // The cast to the interface comes before the pointer turns into void*, because the receiver
    // can only cast back to exactly that type. On -1, *ppOut is left unchanged.
    if (strcmp(szName, "context") == 0) {
        *ppOut = static_cast<IContext*>(&m_context);
        return 0;
    }
    return -1;
}

// A contextValue of 0 stands for "use the process id", so 0 itself cannot be chosen as the
// context.
Registry::Registry(bool withDlog, uint32_t contextValue)
    : m_withDlog(withDlog), m_proc(contextValue ? contextValue : os::ProcessId()) {}

int32_t Registry::Lookup(const char* szName, void** ppOut) {
    if (!szName || !ppOut) return -1;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Counted before the name is matched, so requests that end in -1 show up in LookupCount
        // too.
        ++m_lookups[szName];
    }
    if (strcmp(szName, "proc_c") == 0) {
        *ppOut = static_cast<IKnown*>(&m_proc);
        return 0;
    }
    // Without withDlog the log component is answered like an unknown name, with -1, though the
    // request is still counted.
    if (m_withDlog && strcmp(szName, "cloud.dlog") == 0) {
        *ppOut = static_cast<IDLog*>(&m_log);
        return 0;
    }
    return -1;
}

int Registry::LookupCount(const std::string& name) const {
    std::lock_guard<std::mutex> g(m_mutex);
    // Uses find rather than [], which would add an entry for a name merely asked about.
    auto it = m_lookups.find(name);
    return it == m_lookups.end() ? 0 : it->second;
}

// ---- records ---------------------------------------------------------------

Request::Request(const std::string& inParam, int32_t corporationId, int32_t departmentId, bool eof)
    : m_eof(eof) {
    m_strs["in_param"] = inParam;
    m_ints["corporationId"] = corporationId;
    m_ints["departmentId"] = departmentId;
}

// The pointer refers to the string inside the request and is valid only while the request lives. A
// missing field and an empty one both read as "".
const char* Request::GetStr(const char* szField) {
    if (!szField) return "";
    auto it = m_strs.find(szField);
    return it == m_strs.end() ? "" : it->second.c_str();
}

int32_t Request::GetInt(const char* szField) {
    if (!szField) return 0;
    // Integers and strings sit in separate maps, so GetInt("in_param") gives 0 whatever the text
    // is.
    auto it = m_ints.find(szField);
    return it == m_ints.end() ? 0 : it->second;
}

// Starts a new field; the value follows through AddStr, which fills the field added last.
void Reply::AddField(const char* szName, char cType, int32_t iWidth, int32_t iScale) {
    ReplyField f;
    f.name = szName ? szName : "";
    f.type = cType;
    f.width = iWidth;
    f.scale = iScale;
    m_fields.push_back(std::move(f));
}

void Reply::AddStr(const char* szValue) {
    // A value before the first AddField has no field to go to and is dropped. A second AddStr for
    // the same field replaces the first.
    if (m_fields.empty()) return;
    m_fields.back().value = szValue ? szValue : "";
}

// Returns the first field of that name. The pointer leads into the vector, so a later AddField may
// invalidate it.
const ReplyField* Reply::Find(const std::string& name) const {
    for (const auto& f : m_fields)
        if (f.name == name) return &f;
    return nullptr;
}

// ---- plug-in -----------------------------------------------------------------

namespace {
// T is deduced from the member passed in, which gives the symbol its function type. Failed names
// are joined in missing, for example "OnStop, OnUnload"; missing must not be null.
template <typename T>
bool Resolve(void* lib, const char* name, T& out, std::string* missing) {
    out = reinterpret_cast<T>(os::FindSymbol(lib, name));
    if (!out) {
        if (!missing->empty()) *missing += ", ";
        *missing += name;
    }
    return out != nullptr;
}
}  // namespace

bool Plugin::Load(const std::string& path, std::string* error) {
    std::string why;
    void* lib = os::OpenLibrary(path, &why);
    if (!lib) {
        // A library of another machine is named as such (its header read by the library's rule).
        const ImageMachine found = MachineOfFile(path);
        // The reason is replaced only when the file's machine was recognised and differs from the
        // host's; otherwise the loader's own message stands.
        if (found.bKnown && !SameMachine(found, OwnMachine()))
            why = MachineWord(found) + " library; this host needs the " + std::to_string(OwnMachine().iBits) +
                  "-bit plug-in (" + why + ")";
        if (error) *error = "cannot load library " + path + ": " + why;
        return false;
    }
    // All exports are tried before the result is judged, so one error names everything that is
    // absent.
    std::string missing;
    Resolve(lib, "OnLoad", m_onLoad, &missing);
    Resolve(lib, "OnStart", m_onStart, &missing);
    Resolve(lib, "OnStop", m_onStop, &missing);
    Resolve(lib, "OnUnload", m_onUnload, &missing);
    Resolve(lib, "SetIKnown", m_setIKnown, &missing);
    Resolve(lib, "GetBizFunctionsInfo", m_getInfo, &missing);
    Resolve(lib, "GetLibVersion", m_getVersion, &missing);
    if (!missing.empty()) {
        if (error) *error = "library " + path + " lacks the export(s) " + missing;
        return false;
    }
    m_library = lib;
    return true;
}

std::string Plugin::Version() {
    const char* v = m_getVersion();
    return v ? v : "";
}

// Asks for index 0, 1, 2 and so on until the plug-in answers 0. Names are copied, but entry still
// points into the library and needs it loaded.
std::vector<FunctionInfo> Plugin::Functions() {
    std::vector<FunctionInfo> out;
    // A plug-in that never answers 0 is cut off rather than enumerated forever.
    for (int32_t i = 0; i < 100000; ++i) {
        BizFunctionInfo info;
        // Cleared for each index, so members the plug-in leaves unset read as zero or null instead
        // of the previous function's values.
        memset(&info, 0, sizeof info);
        if (m_getInfo(i, &info) == 0) break;
        FunctionInfo f;
        f.number = info.iFunctionNo;
        f.version = info.dwVersion;
        f.entry = info.pfnEntry;
        f.reserved = info.dwReserved;
        f.name = info.szName ? info.szName : "";
        out.push_back(std::move(f));
    }
    return out;
}

int32_t Plugin::Call(const FunctionInfo& fn, Request& request, Reply& reply) {
    if (!fn.entry) return -1;
    return fn.entry(nullptr, &request, &reply);
}

std::string DefaultPluginPath() { return os::ResolvePath(os::ProgramDir(), os::PluginFileName()); }

Host::Host(const HostOptions& options) : m_options(options), m_registry(options.withDlog) {
    // Set before Open loads the plug-in, so lines logged during loading are kept too.
    m_registry.Log().KeepInMemory(options.keepLogInMemory);
}

bool Host::Open(std::string* error) {
    // The log file is opened first so that it can receive what the plug-in writes while loading;
    // if that fails, no library is loaded.
    if (!m_options.logPath.empty() && !m_registry.Log().OpenFile(m_options.logPath, error)) return false;
    std::string path = m_options.libPath.empty() ? DefaultPluginPath() : m_options.libPath;
    if (!m_plugin.Load(path, error)) return false;
    // OnLoad runs first, then the registry is handed over, and only then is the function list
    // read. OnStart is not called here.
    m_plugin.OnLoad(nullptr);
    m_plugin.SetIKnown(&m_registry);
    m_functions = m_plugin.Functions();
    return true;
}

// Searches the list filled by Open, so before that no name is found. With duplicate names the
// first wins.
const FunctionInfo* Host::Find(const std::string& name) const {
    for (const auto& f : m_functions)
        if (f.name == name) return &f;
    return nullptr;
}

bool Host::Call(const std::string& name, Request& request, Reply& reply, std::string* error) {
    const FunctionInfo* fn = Find(name);
    if (!fn) {
        if (error) *error = "unknown function " + name;
        return false;
    }
    // True means the name was found; the entry's return code is not passed on, so the outcome is
    // read from reply.
    Plugin::Call(*fn, request, reply);
    return true;
}

std::string Host::CallOut(const std::string& name, const std::string& inParam, int32_t corporationId,
                          int32_t departmentId) {
    Request request(inParam, corporationId, departmentId);
    Reply reply;
    // An empty result can mean an unknown function, no out_param field, or an out_param that is
    // empty.
    if (!Call(name, request, reply)) return std::string();
    const ReplyField* f = reply.Find("out_param");
    return f ? f->value : std::string();
}

std::string GbkToUtf8(const std::string& gbk) { return os::GbkToUtf8(gbk); }

}  // namespace morelhost
