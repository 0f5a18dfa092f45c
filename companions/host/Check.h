// morel-host check: a read-only look at a deployment before the trading server starts:
// the plug-in, the working folder, the configuration file, the database library and
// both accounts, the Oracle client probe, the quote library and file, the Tuxedo
// client library and listener, the log. Nothing is written: if-config.xml stays byte
// for byte as it was.
#ifndef MOREL_HOST_CHECK_H
#define MOREL_HOST_CHECK_H

#include <string>

#include "CheckResult.h"

namespace morelhost {

struct CheckOptions {
    std::string pluginPath;  // the plug-in; its platform libraries are looked for beside it
    std::string etf;         // with a report code: the constituents of that ETF without a quote
    bool join = true;        // join the Tuxedo application as OnStart does, and leave it
    long quoteAge = 60;      // seconds a quote file may lag in a session (0: not judged)
};

// Runs every group of checks in order from the current working directory.
CheckReport RunChecks(const CheckOptions& options);

}  // namespace morelhost

#endif
