// morel-host check: the groups in the order a server meets them, each reading what the
// plug-in will read by the plug-in's own rules (config/ for if-config.xml and the
// password step, deploy/ for the libraries, the server type, the statements, the
// probes and the Oracle client), calling the platform libraries beside the plug-in by
// their published functions, and nothing logged. This file holds the group frame and
// the groups of the plug-in, the working folder and the log.
#include "Check.h"

#include <sys/stat.h>

#include <algorithm>

#include "CheckGroups.h"
#include "HostLib.h"
#include "HostOs.h"
#include "deploy/Deployment.h"
#include "deploy/LibraryFile.h"

namespace morelhost {

// ---- the group frame ---------------------------------------------------------------

Group::Group(CheckReport& report, const char* group, std::vector<std::string> names)
    : m_report(report), m_group(group), m_names(std::move(names)) {}

// Closing the group gives a skip to each declared name that has no result yet, so a group function
// may return early anywhere and the report still holds a line for each declared check. The reason
// is the last failure: after db.limited fails, the checks behind it read "db.limited failed".
Group::~Group() { SkipRest(m_lastFailed.empty() ? "not reached" : m_lastFailed + " failed"); }

// The search covers the whole report, not this group alone, so a check name must be unique across
// groups: a name already reported elsewhere would silence a later Skip of the same name here.
bool Group::Reported(const std::string& name) const {
    return std::any_of(m_report.checks.begin(), m_report.checks.end(),
                       [&](const CheckResult& c) { return c.name == name; });
}

// The reference leads into m_report.checks, so that a caller can chain values or finish the
// message. Callers are done with it before they add the next check, because a growing container
// may move its elements.
CheckResult& Group::Add(const std::string& name, CheckStatus status, const std::string& message,
                        const std::string& fix) {
    CheckResult c;
    c.group = m_group;
    c.name = name;
    c.status = status;
    c.message = message;
    c.fix = fix;
    // Only a failure is remembered; a warning or a skip leaves the reason for later skips
    // unchanged.
    if (status == CheckStatus::kFail) m_lastFailed = name;
    m_report.checks.push_back(std::move(c));
    return m_report.checks.back();
}

// Does nothing for a name that has a result. Callers rely on this: CheckDatabaseGroup skips
// db.sessions unconditionally after CheckPrivileged, and the skip counts only when that one did
// not report it.
void Group::Skip(const std::string& name, const std::string& reason) {
    if (!Reported(name)) Add(name, CheckStatus::kSkip, reason);
}

// Skips follow the order in which the names were declared. After this call the destructor finds
// nothing left, so the reason given here wins over its own.
void Group::SkipRest(const std::string& reason) {
    for (const std::string& name : m_names) Skip(name, reason);
}

// ---- helpers -----------------------------------------------------------------------

std::string U(const std::string& gbk) { return GbkToUtf8(gbk); }

// The separator goes in only once s holds text: {"a", "b"} with ", " gives "a, b", and an empty
// list gives "".
std::string Joined(const std::vector<std::string>& parts, const char* sep) {
    std::string s;
    for (const auto& p : parts) s += (s.empty() ? "" : sep) + p;
    return s;
}

namespace {

// Takes either slash on every platform: "lib/x.so" gives "lib", and a bare "x.so" gives ".", the
// current folder.
std::string Folder(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

}  // namespace

// *where is set before the library is opened, so after a failure the caller still has the full
// path to hand to NotLoaded.
void* LoadBeside(const std::string& pluginPath, const char* dllName, std::string* where, std::string* error) {
    *where = os::ResolvePath(Folder(pluginPath), platform::ModuleFileName(dllName));
    return os::OpenLibrary(*where, error);
}

// Causes are tried from the plainest on: no file, a library for another machine, then the loader's
// own text. *wrongMachine stays untouched when the file is missing, so a caller must set it to
// false beforehand.
std::string NotLoaded(const std::string& where, const std::string& error, bool* wrongMachine) {
    struct stat st;
    if (stat(where.c_str(), &st) != 0) return where + ": no such file";
    const ImageMachine found = MachineOfFile(where);
    // A file whose machine cannot be told is not called wrong; it falls through to the loader's
    // error.
    const bool wrong = found.bKnown && !SameMachine(found, OwnMachine());
    if (wrongMachine) *wrongMachine = wrong;
    if (wrong)
        return where + ": " + MachineWord(found) + " library; the plug-in needs the " +
               std::to_string(OwnMachine().iBits) + "-bit one";
    return where + ": does not load (" + error + ")";
}

// kIo breaks out of the switch to the general text at the end, which also serves a value outside
// the enumeration.
std::string FaultText(platform::FileFault fault) {
    switch (fault) {
        case platform::FileFault::kNone: return "read";
        case platform::FileFault::kMissing: return "no such file";
        case platform::FileFault::kNotRegular: return "not a regular file (a folder, a FIFO or a device): not read";
        case platform::FileFault::kDenied: return "cannot be read: permission denied";
        case platform::FileFault::kPathTooLong: return "the path is too long for the system, or cannot be written";
        case platform::FileFault::kChanged: return "replaced while it was read";
        case platform::FileFault::kNoSpace: return "no room on its file system";
        case platform::FileFault::kIo: break;
    }
    return "cannot be read";
}

// The answer follows from the current folder at the moment of the call, so the check must run in
// the server's working folder to judge as the server would.
bool ServerTypeIsTuxedo() { return ServerTypeOf(platform::GetCurrentDir()) == SERVER_TYPE_TUXEDO; }

// ---- the plug-in -------------------------------------------------------------------

void CheckPluginGroup(CheckState& s, CheckReport& r) {
    Group g(r, "plugin", {"plugin"});
    const std::string& path = s.options.pluginPath;
    Plugin plugin;
    std::string error;
    if (plugin.Load(path, &error)) {
        g.Ok("plugin", path + ": loads, seven entry points, GetLibVersion \"" + U(plugin.Version()) + "\"");
        return;
    }
    // The file's machine is looked at only after a failed load: when the word size is the cause,
    // it makes a clearer message than the loader's error, which is kept for the other cases.
    const ImageMachine found = MachineOfFile(path);
    if (found.bKnown && !SameMachine(found, OwnMachine())) {
        const std::string bits = std::to_string(OwnMachine().iBits);
        g.Fail("plugin", path + ": " + MachineWord(found) + " library; the " + bits + "-bit server needs the " + bits +
                             "-bit plug-in",
               "take morel_data.dll of the release package");
        return;
    }
    g.Fail("plugin", path + ": " + error, "put the plug-in beside morel-host or name it with --lib");
}

// ---- the working folder ------------------------------------------------------------
// The host writes its log there, and the library replaces if-config.xml through a new
// file beside it. One file is made and removed at once to tell.

void CheckWorkdirGroup(CheckState&, CheckReport& r) {
    Group g(r, "workdir", {"workdir"});
    const std::string dir = os::CurrentDir();
    std::string why;
    if (os::FolderTakesNewFile(dir, &why)) {
        g.Ok("workdir", dir + ": files can be made in it");
        return;
    }
    g.Fail("workdir", dir + ": no file can be made in it (" + why + ")",
           "give the server's account the right to write in its working folder: the host writes its log "
           "there (morel-host.log) and the library rewrites if-config.xml through a new file beside it");
}

// ---- the log -----------------------------------------------------------------------

void CheckLogGroup(CheckState& s, CheckReport& r) {
    Group g(r, "log", {"log.level", "log.fallback"});
    // The log service's reading: below the root if-config, the default otherwise.
    int32_t level = CFG_DEFAULT_LOG_LEVEL;
    std::string why = "built-in";
    // The document is consulted only when CheckConfigGroup has read it; otherwise level keeps the
    // default. LogLevelOf can succeed without the key being present, so the key is looked up again
    // to name the true source.
    if (s.configRead && LogLevelOf(s.config.doc, level))
        why = FindConfigPath(s.config.doc, kCfgLogLevel.szPath) ? "log/loglevel" : "built-in (no log/loglevel)";
    static const char* const words[] = {"debug", "info", "warn", "error", "fatal"};
    // The two outer tests keep the index within the table: 0 or less is every line, 5 or more is
    // no line, and 1 gives "info and above".
    std::string delivered = level <= 0 ? "every line" : level > 4 ? "no line" : std::string(words[level]) + " and above";
    g.Ok("log.level", std::to_string(level) + " from " + why + ": " + delivered + " delivered to the host's log")
        .Value("level", level);

    const std::string path = MOREL_FALLBACK_LOG;
    struct stat st;
    // Opening for append creates a missing file, so its absence must be noted first: only a file
    // this check made is removed below. Append mode leaves the contents of an existing one as they
    // are.
    const bool existed = stat(path.c_str(), &st) == 0;
    FILE* f = fopen(path.c_str(), "ab");
    if (!f) {
        g.Warn("log.fallback", path + ": cannot be written",
               "the emergency line of a failed fatal delivery is then lost; make it writable");
        return;
    }
    fclose(f);
    if (!existed) remove(path.c_str());
    g.Ok("log.fallback", path + ": can be written");
}

// ---- the run -----------------------------------------------------------------------

CheckReport RunChecks(const CheckOptions& options) {
    CheckReport report;
    // One state passes through the groups, and their order matters: the configuration group fills
    // the settings the database group connects with, and the database group finds the server
    // version the Oracle client group compares.
    CheckState state(options);
    CheckPluginGroup(state, report);
    CheckWorkdirGroup(state, report);
    CheckConfigGroup(state, report);
    CheckDatabaseGroup(state, report);
    CheckOracleClientGroup(state, report);
    CheckQuotesGroup(state, report);
    CheckTuxedoGroup(state, report);
    CheckLogGroup(state, report);
    // The handle of the limited account is closed here, after the last group, so no group may
    // close it itself.
    state.sql.Disconnect(state.handle);
    return report;
}

}  // namespace morelhost
