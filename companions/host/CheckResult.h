// What morel-host check found, apart from how it is shown: one result per check, in
// the order the checks ran, every check of every group present (a check that could
// not run is skipped with the reason).
#ifndef MOREL_HOST_CHECKRESULT_H
#define MOREL_HOST_CHECKRESULT_H

#include <string>
#include <vector>

namespace morelhost {

enum class CheckStatus { kOk, kWarn, kFail, kSkip };

// "ok", "warn", "fail", "skip".
const char* StatusWord(CheckStatus status);

// A number the check measured; its name carries its unit ("age_seconds", "sessions").
struct Measure {
    std::string name;
    double value = 0;
};

struct CheckResult {
    std::string group;    // "configuration", "database", ...
    std::string name;     // "config.file", "db.limited": no blanks
    CheckStatus status = CheckStatus::kOk;
    std::string message;  // what was found (UTF-8); for a skipped check, why it was not run
    std::string fix;      // what to do about it; empty for ok and skip
    std::vector<Measure> values;

    CheckResult& Value(const std::string& measure, double value) {
        values.push_back({measure, value});
        return *this;
    }
};

struct CheckReport {
    std::vector<CheckResult> checks;
    int Count(CheckStatus status) const;
    // 0 when nothing failed (nor warned, when strict); 1 otherwise.
    int ExitCode(bool strict) const;
};

}  // namespace morelhost

#endif
