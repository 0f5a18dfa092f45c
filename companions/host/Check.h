// morel-host check: a read-only look at a deployment before the trading server starts:
// the configuration file, the database library and both accounts, the Oracle client
// probe, the quote library and file, the Tuxedo client library and listener, the log.
// Nothing is written: if-config.xml stays byte for byte as it was.
#ifndef MOREL_HOST_CHECK_H
#define MOREL_HOST_CHECK_H

#include <cstdio>
#include <string>
#include <vector>

namespace morelhost {

struct CheckOptions {
    std::string pluginPath;  // the plug-in; its platform libraries are looked for beside it
    std::string etf;         // with a report code: the constituents of that ETF without a quote
    bool json = false;       // one JSON document instead of one line per check
    bool join = true;        // join the Tuxedo application as OnStart does, and leave it
    long quoteAge = 60;      // seconds a quote file may lag in a session (0: not judged)
};

struct CheckItem {
    std::string name;    // "config.file", "db.limited", ...
    std::string status;  // "ok", "warn" or "fail"
    std::string found;   // what was found (UTF-8)
    std::string todo;    // what to do about it; empty for ok
};

// Runs every check in order from the current working directory.
std::vector<CheckItem> RunChecks(const CheckOptions& options);
// Prints the items (lines or one JSON document) to out; 0 when none failed, 1 otherwise.
int PrintChecks(const std::vector<CheckItem>& items, bool json, FILE* out);

}  // namespace morelhost

#endif
