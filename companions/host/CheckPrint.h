// The two ways check's results are shown: lines for an operator's terminal, and one
// JSON document for programs.
#ifndef MOREL_HOST_CHECKPRINT_H
#define MOREL_HOST_CHECKPRINT_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "CheckResult.h"

namespace morelhost {

struct PrintOptions {
    bool quiet = false;   // only warnings and failures (text); JSON keeps every check
    bool strict = false;  // a warning fails the run
    size_t width = 0;     // lines broken at this width; 0: one line per check
};

// "STATUS NAME: MESSAGE -> FIX", broken at the width with the rest indented, then the
// summary line (left out by quiet).
void PrintText(const CheckReport& report, const PrintOptions& options, FILE* out);
// {"ok", "strict", "failed", "warned", "skipped", "checks": [{"name", "group",
// "status", "message", "fix", "values": {MEASURE: NUMBER}}]}, one document and a line end.
void PrintJson(const CheckReport& report, const PrintOptions& options, FILE* out);
// A command that could not run at all, as JSON: {"ok": false, "error": TEXT, "exit": N}.
void PrintJsonError(const std::string& utf8, int exitCode, FILE* out);

}  // namespace morelhost

#endif
