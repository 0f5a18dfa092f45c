// check's results as terminal lines and as JSON.
#include "CheckPrint.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "TerminalText.h"

namespace morelhost {

// The switch has no default, so a compiler can warn when a new status lacks a word. The words must
// stay shorter than kIndent, which PrintText pads them to.
const char* StatusWord(CheckStatus status) {
    switch (status) {
        case CheckStatus::kOk: return "ok";
        case CheckStatus::kWarn: return "warn";
        case CheckStatus::kFail: return "fail";
        case CheckStatus::kSkip: break;
    }
    return "skip";
}

int CheckReport::Count(CheckStatus status) const {
    int n = 0;
    for (const CheckResult& c : checks) n += c.status == status;
    return n;
}

// A failure gives 1 in either mode; two warnings and no failure give 0, or 1 under strict. Skips
// and an empty report give 0.
int CheckReport::ExitCode(bool strict) const {
    return Count(CheckStatus::kFail) || (strict && Count(CheckStatus::kWarn)) ? 1 : 0;
}

namespace {

// Must exceed the longest status word: the padding is an unsigned subtraction and would wrap round
// to a huge count.
const size_t kIndent = 6;  // the width of the status column

std::string Plural(int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

void PrintText(const CheckReport& report, const PrintOptions& options, FILE* out) {
    for (const CheckResult& c : report.checks) {
        if (options.quiet && c.status != CheckStatus::kWarn && c.status != CheckStatus::kFail) continue;
        const std::string status = StatusWord(c.status);
        // "ok" gets 4 spaces and "warn" 2, so the names line up in one column.
        std::string line = status + std::string(kIndent - status.size(), ' ') + c.name + ": " + c.message;
        if (!c.fix.empty()) line += " -> " + c.fix;
        // The text goes through TerminalText before it is wrapped, so the width is measured on
        // what is printed.
        for (const std::string& l : WrapText(TerminalText(line), options.width, kIndent)) fprintf(out, "%s\n", l.c_str());
    }
    if (!options.quiet) {
        // Counted over the whole report, not over the lines printed.
        const int failed = report.Count(CheckStatus::kFail), warned = report.Count(CheckStatus::kWarn);
        const int skipped = report.Count(CheckStatus::kSkip);
        std::string summary = "check: " + std::to_string(failed) + " failed, " + Plural(warned, "warning") + ", " +
                              std::to_string(skipped) + " skipped, " + std::to_string(report.checks.size()) +
                              " checks" + (options.strict && warned ? " (--strict: the warnings fail the run)" : "");
        fprintf(out, "%s\n", summary.c_str());
    }
    fflush(out);
}

void PrintJson(const CheckReport& report, const PrintOptions& options, FILE* out) {
    // The ordered type keeps the keys as inserted; the plain json type would sort them by name.
    nlohmann::ordered_json doc;
    // Taken from ExitCode, so a warning under strict makes "ok" false just as it makes the exit
    // code 1.
    doc["ok"] = report.ExitCode(options.strict) == 0;
    doc["strict"] = options.strict;
    doc["failed"] = report.Count(CheckStatus::kFail);
    doc["warned"] = report.Count(CheckStatus::kWarn);
    doc["skipped"] = report.Count(CheckStatus::kSkip);
    doc["checks"] = nlohmann::ordered_json::array();
    for (const CheckResult& c : report.checks) {
        nlohmann::ordered_json item;
        item["name"] = c.name;
        item["group"] = c.group;
        item["status"] = StatusWord(c.status);
        item["message"] = c.message;
        item["fix"] = c.fix;
        // Made an object at once, so a check without measures shows {} and not null.
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        for (const Measure& m : c.values) {
            // Counts stay integers in the document.
            if (std::floor(m.value) == m.value && std::fabs(m.value) < 9e15)
                values[m.name] = (long long)m.value;
            else
                values[m.name] = m.value;
        }
        item["values"] = values;
        doc["checks"].push_back(item);
    }
    // Bytes that are not UTF-8 (a value read from a file) are replaced, never refused.
    const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    fwrite(text.data(), 1, text.size(), out);
    fflush(out);
}

// Writes the document on a single line, unlike PrintJson's indented one. The exit code is only
// recorded here: the caller still has to end with it.
void PrintJsonError(const std::string& utf8, int exitCode, FILE* out) {
    nlohmann::ordered_json doc;
    doc["ok"] = false;
    doc["error"] = utf8;
    doc["exit"] = exitCode;
    const std::string text = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    fwrite(text.data(), 1, text.size(), out);
    fflush(out);
}

}  // namespace morelhost
