// The groups of check, each one function that reads what it needs of the earlier ones
// from the state and returns early once a check fails that the rest depend on.
#ifndef MOREL_HOST_CHECKGROUPS_H
#define MOREL_HOST_CHECKGROUPS_H

#include <string>
#include <vector>

#include "Check.h"
#include "SqlClient.h"
#include "config/ConfigFile.h"
#include "config/Settings.h"
#include "platform/Platform.h"

namespace morelhost {

// What a group leaves for the later ones.
struct CheckState {
    explicit CheckState(const CheckOptions& o) : options(o) {}
    const CheckOptions& options;
    // configuration
    std::string configPath;
    ConfigDocument config;
    bool configRead = false;  // parsed, with a first element
    bool passwordOk = false;  // the limited account's password is usable
    bool configWritable = true;
    std::string configWriteError;
    DbSettings settings;
    std::string tuxHost, tuxPort, tuxAddress, tuxPassword;
    // database
    SqlClient sql;
    int handle = -1;  // the limited account's connection, open until the end
    std::string serverVersion;
    bool serverKnown = false;
};

// The results of one group: its checks declared up front, so that those an early
// return leaves out are reported as skipped with the reason.
class Group {
public:
    Group(CheckReport& report, const char* group, std::vector<std::string> names);
    ~Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    CheckResult& Add(const std::string& name, CheckStatus status, const std::string& message,
                     const std::string& fix = std::string());
    CheckResult& Ok(const std::string& name, const std::string& message) { return Add(name, CheckStatus::kOk, message); }
    CheckResult& Warn(const std::string& name, const std::string& message, const std::string& fix) {
        return Add(name, CheckStatus::kWarn, message, fix);
    }
    CheckResult& Fail(const std::string& name, const std::string& message, const std::string& fix) {
        return Add(name, CheckStatus::kFail, message, fix);
    }
    // The checks of the group not reported yet are skipped, for this reason. When the
    // group ends, those still left are skipped after its last failed check.
    void SkipRest(const std::string& reason);
    // The one check named is skipped, for this reason.
    void Skip(const std::string& name, const std::string& reason);

private:
    bool Reported(const std::string& name) const;
    CheckReport& m_report;
    const char* m_group;
    std::vector<std::string> m_names;
    std::string m_lastFailed;
};

void CheckPluginGroup(CheckState& s, CheckReport& r);
void CheckWorkdirGroup(CheckState& s, CheckReport& r);
void CheckConfigGroup(CheckState& s, CheckReport& r);
void CheckDatabaseGroup(CheckState& s, CheckReport& r);
void CheckOracleClientGroup(CheckState& s, CheckReport& r);
void CheckQuotesGroup(CheckState& s, CheckReport& r);
void CheckTuxedoGroup(CheckState& s, CheckReport& r);
void CheckLogGroup(CheckState& s, CheckReport& r);

// ---- helpers shared by the groups ------------------------------------------------

// GBK text of the library shown in UTF-8.
std::string U(const std::string& gbk);
std::string Joined(const std::vector<std::string>& parts, const char* sep = ", ");
// A platform library beside the plug-in, loaded by its path.
void* LoadBeside(const std::string& pluginPath, const char* dllName, std::string* where, std::string* error);
// Why a library beside the plug-in did not load: no file, a library of another machine
// (its header read by the library's own rule), or the system's reason.
std::string NotLoaded(const std::string& where, const std::string& error, bool* wrongMachine = nullptr);
// Why a file could not be read, as check says it.
std::string FaultText(platform::FileFault fault);
// The library's server type (the working folder's ../bin holds the Tuxedo library: ELMA).
bool ServerTypeIsTuxedo();

}  // namespace morelhost

#endif
