// morel-host: loads the plug-in the way the trading server does and makes business
// calls from the command line (one call, or a batch on several threads).
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BatchTiming.h"
#include "Check.h"
#include "CheckPrint.h"
#include "HostLib.h"
#include "HostOs.h"
#include "PrettyXml.h"
#include "TerminalText.h"
#include "config/PasswordCipher.h"

using namespace morelhost;

namespace {

// Exit statuses besides 0.
const int kExitMismatch = 1;
// The status that Fail treats specially: with it the short usage line follows the message on
// standard error. FailWithoutUsage leaves that line out even for this status.
const int kExitUsage = 2;
const int kExitLibrary = 3;
// Given by FindFunction alone, once neither a name nor a number has matched.
const int kExitUnknownFunction = 4;
// Needs --fail: without it a reply with another code, or an OnStart that does not answer 0, still
// ends with 0.
const int kExitReplyFailed = 5;

// Where replies and listings go: the process's standard output, kept for the host alone
// (what the plug-in prints to standard output goes to standard error).
FILE* g_out = stdout;

// Printed by Fail after a usage error, so that the message itself is not lost above the full text
// of kUsage.
const char kShortUsage[] =
    "usage: morel-host [options] COMMAND [ARGS]   (morel-host --help for the commands and options)\n";

const char kUsage[] =
    "usage: morel-host [options] COMMAND [ARGS]\n"
    "commands:\n"
    "  functions                       list the business functions\n"
    "  version                         print GetLibVersion\n"
    "  start                           call OnStart and print its result\n"
    "  call FUNCTION IN_PARAM [--corp N] [--dept N] [--eof]\n"
    "                                  one business call; prints out_param. FUNCTION is a\n"
    "                                  name or a number; IN_PARAM @FILE reads the file, -\n"
    "                                  reads standard input (a last line end is dropped)\n"
    "  batch FILE [--threads N] [--repeat M] [--check] [--quiet]\n"
    "                                  one call per line NAME<TAB>IN_PARAM\n"
    "  batch FILE --repeat M --timing  the file M times on one thread, replies not printed;\n"
    "                                  the median time per call of each line (whole, inside\n"
    "                                  the database library, the rest) and the memory\n"
    "  check [--json] [--quiet] [--strict] [--etf CODE] [--no-join] ...\n"
    "                                  checks the deployment in the working folder without\n"
    "                                  changing anything (morel-host check --help)\n"
    "  encrypt [--key K] TEXT          the 32-digit encrypted form of a password (at most 16\n"
    "                                  characters), as if-config.xml and qzuserpassword hold it\n"
    "  decrypt [--key K] HEX           the plain text of a 32-digit encrypted form\n"
    "                                  (--key: the cipher key; absent or empty: the built-in key)\n"
    "options:\n"
    "  --lib PATH      plug-in library (default: beside this program)\n"
    "  --workdir DIR   change to DIR before loading (where if-config.xml lives)\n"
    "  --log FILE      host log file (default: morel-host.log in the working folder)\n"
    "  --no-dlog       the registry does not offer \"cloud.dlog\"\n"
    "  --start         call OnStart before the calls\n"
    "  --raw           print replies as their exact bytes (GBK)\n"
    "  --pretty        indent the XML of replies\n"
    "  --show-fields   print each reply field's name, type, width and scale\n"
    "  --print0        end each reply with a NUL byte instead of a line end (replies\n"
    "                  may hold line ends of their own)\n"
    "  --json          each reply as one line {\"function\", \"code\", \"msg\", \"ms\", \"reply\"};\n"
    "                  check: one JSON document\n"
    "  --fail          call and batch exit 5 when a reply's code is not 0, start when\n"
    "                  OnStart does not answer 0\n"
    "  --log-stderr LEVEL  the plug-in's log lines of LEVEL and above also go to standard\n"
    "                  error in UTF-8: debug, info, warn, error (the default), fatal, none\n"
    "  -h, --help      this text (after check or call: that command's);  --version  the\n"
    "                  project's version\n"
    "an option's value follows it as the next word or after '=' (--lib=PATH); options and\n"
    "arguments may come in any order; -- ends the options (for an IN_PARAM that starts\n"
    "with -).\n"
    "standard output carries replies only: what the plug-in itself prints goes to standard\n"
    "error. relative paths are read from the folder the program was started in.\n"
    "exit status: 0 done, 1 --check found differing replies or check found a failure,\n"
    "2 bad arguments or files, 3 library or export missing, 4 unknown function, 5 --fail\n"
    "and a reply's code (or OnStart) was not 0.\n";

const char kCheckUsage[] =
    "usage: morel-host [--lib PATH] [--workdir DIR] check [options]\n"
    "checks the deployment in the working folder before the server starts, changing\n"
    "nothing: the plug-in, the working folder, if-config.xml, the database library, both\n"
    "accounts and what the calls' statements read, the Oracle client, the quote library\n"
    "and file, the Tuxedo library, listener and application, the log. It joins the\n"
    "Tuxedo application and leaves it at once.\n"
    "options:\n"
    "  --json              one JSON document: every check with its name, group, status\n"
    "                      (ok, warn, fail, skip), message, fix and measured values\n"
    "  --quiet             only the warnings and failures (nothing when all is well)\n"
    "  --strict            a warning fails the run (exit 1) as a failure does\n"
    "  --width N           break lines at N columns, the rest indented (default: the\n"
    "                      terminal's width; not a terminal, or 0: one line per check)\n"
    "  --etf CODE          the constituents of that ETF without a quote\n"
    "  --no-join           do not join the Tuxedo application\n"
    "  --quote-age SECONDS a quote file more than SECONDS (default 60) behind the feed\n"
    "                      is a warning (0: never)\n"
    "each line: STATUS NAME: what was found -> what to do.\n"
    "exit status: 0 nothing failed (with --strict: nor warned), 1 a check failed (or\n"
    "warned, with --strict), 2 bad arguments or an unusable --workdir.\n";

const char kCallUsage[] =
    "usage: morel-host [options] call FUNCTION IN_PARAM [--corp N] [--dept N] [--eof]\n"
    "one business call, as the trading server makes it; prints the reply's out_param.\n"
    "  FUNCTION        a name (get_pcf_info) or a number (morel-host functions lists them)\n"
    "  IN_PARAM        the request; @FILE reads the file, - reads standard input (a last\n"
    "                  line end is dropped)\n"
    "  --corp N, --dept N  the request's corporationId and departmentId (default 0)\n"
    "  --eof           the request record answers IsEof\n"
    "  --start         call OnStart first (joins the Tuxedo application)\n"
    "  --json          {\"function\", \"code\" (a number, null when the reply has none),\n"
    "                  \"msg\", \"ms\", \"reply\"} on one line\n"
    "  --raw, --pretty, --show-fields, --print0, --fail, --log FILE, --log-stderr LEVEL\n"
    "                  as in morel-host --help\n"
    "exit status: 0 answered, 2 bad arguments or files, 3 library or export missing,\n"
    "4 unknown function, 5 --fail and the reply's code was not 0.\n";

// Errors of a command run with --json are also written as a JSON document on stdout.
bool g_jsonErrors = false;

struct Options {
    std::string lib, workdir, log, command;
    std::vector<std::string> args;
    bool noDlog = false, start = false, raw = false, pretty = false, showFields = false, print0 = false;
    int32_t corp = 0, dept = 0;
    bool eof = false;
    int threads = 1, repeat = 1;
    bool threaded = false, check = false, quiet = false, timing = false;
    bool json = false, fail = false;
    int32_t logStderr = 3;  // 5: none
    std::string key, etf;
    bool keyGiven = false;
    bool noJoin = false, quoteAgeGiven = false;
    long quoteAge = 60;
    bool help = false, strict = false, widthGiven = false;
    long width = 0;
};

[[noreturn]] void Fail(int status, const std::string& why) {
    if (g_jsonErrors) PrintJsonError(why, status, stdout);
    fprintf(stderr, "morel-host: %s\n", why.c_str());
    if (status == kExitUsage) fputs(kShortUsage, stderr);
    exit(status);
}

[[noreturn]] void FailWithoutUsage(int status, const std::string& why) {
    if (g_jsonErrors) PrintJsonError(why, status, stdout);
    fprintf(stderr, "morel-host: %s\n", why.c_str());
    exit(status);
}

// Takes the word or its position in the list, so "warn" and "2" both give 2. The order of the
// words is therefore the numbering handed to the log, with "none" as 5.
int32_t LevelNumber(const std::string& word) {
    static const char* const words[] = {"debug", "info", "warn", "error", "fatal", "none"};
    for (int32_t i = 0; i < 6; ++i)
        if (word == words[i] || word == std::to_string(i)) return i;
    Fail(kExitUsage, "bad value for --log-stderr: " + word + " (debug, info, warn, error, fatal or none)");
}

// Accepts a decimal number from lo to hi, both included, and leaves out untouched on failure. As
// strtoll does the reading, leading blanks and a plus sign pass.
bool ParseInt(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 10);
    // A character left at end means trailing text: "12x" stops at the x and is refused. Text
    // without digits leaves end at its start and is refused the same way.
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// The options, long and short, as getopt_long reads them: "--opt value" and
// "--opt=value" alike, options and arguments in any order, "--" ends the options.
enum OptionId {
    kOptVersion = 256, kOptJson, kOptFail, kOptLogStderr, kOptKey, kOptEtf, kOptLib, kOptWorkdir, kOptLog,
    kOptNoDlog, kOptStart, kOptRaw, kOptPretty, kOptShowFields, kOptPrint0, kOptCorp, kOptDept, kOptEof,
    kOptThreads, kOptRepeat, kOptCheck, kOptQuiet, kOptTiming, kOptNoJoin, kOptQuoteAge, kOptStrict, kOptWidth
};
const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {"json", no_argument, nullptr, kOptJson},
    {"fail", no_argument, nullptr, kOptFail},
    {"log-stderr", required_argument, nullptr, kOptLogStderr},
    {"key", required_argument, nullptr, kOptKey},
    {"etf", required_argument, nullptr, kOptEtf},
    {"lib", required_argument, nullptr, kOptLib},
    {"workdir", required_argument, nullptr, kOptWorkdir},
    {"log", required_argument, nullptr, kOptLog},
    {"no-dlog", no_argument, nullptr, kOptNoDlog},
    {"start", no_argument, nullptr, kOptStart},
    {"raw", no_argument, nullptr, kOptRaw},
    {"pretty", no_argument, nullptr, kOptPretty},
    {"show-fields", no_argument, nullptr, kOptShowFields},
    {"print0", no_argument, nullptr, kOptPrint0},
    {"corp", required_argument, nullptr, kOptCorp},
    {"dept", required_argument, nullptr, kOptDept},
    {"eof", no_argument, nullptr, kOptEof},
    {"threads", required_argument, nullptr, kOptThreads},
    {"repeat", required_argument, nullptr, kOptRepeat},
    {"check", no_argument, nullptr, kOptCheck},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {"timing", no_argument, nullptr, kOptTiming},
    {"no-join", no_argument, nullptr, kOptNoJoin},
    {"quote-age", required_argument, nullptr, kOptQuoteAge},
    {"strict", no_argument, nullptr, kOptStrict},
    {"width", required_argument, nullptr, kOptWidth},
    {nullptr, 0, nullptr, 0},
};

Options ParseArgs(int argc, char** argv) {
    Options o;
    auto number = [&](const char* name, long long lo, long long hi) -> long long {
        long long n;
        if (!ParseInt(optarg, lo, hi, n)) Fail(kExitUsage, std::string("bad value for --") + name + ": " + optarg);
        return n;
    };
    opterr = 0;  // the messages below, each with the usage line
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], "--json") == 0) g_jsonErrors = true;
    int c;
    while ((c = getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'h': o.help = true; break;
            case kOptVersion: printf("morel-host %s\n", MOREL_VERSION); exit(0);
            case kOptJson: o.json = true; break;
            case kOptFail: o.fail = true; break;
            case kOptLogStderr: o.logStderr = LevelNumber(optarg); break;
            case kOptKey: o.key = optarg; o.keyGiven = true; break;
            case kOptEtf: o.etf = optarg; break;
            case kOptLib: o.lib = optarg; break;
            case kOptWorkdir: o.workdir = optarg; break;
            case kOptLog: o.log = optarg; break;
            case kOptNoDlog: o.noDlog = true; break;
            case kOptStart: o.start = true; break;
            case kOptRaw: o.raw = true; break;
            case kOptPretty: o.pretty = true; break;
            case kOptShowFields: o.showFields = true; break;
            case kOptPrint0: o.print0 = true; break;
            case kOptCorp: o.corp = (int32_t)number("corp", INT32_MIN, INT32_MAX); break;
            case kOptDept: o.dept = (int32_t)number("dept", INT32_MIN, INT32_MAX); break;
            case kOptEof: o.eof = true; break;
            case kOptThreads: o.threads = (int)number("threads", 1, 1024); o.threaded = true; break;
            case kOptRepeat: o.repeat = (int)number("repeat", 1, 100000000); o.threaded = true; break;
            case kOptCheck: o.check = true; break;
            case kOptQuiet: o.quiet = true; break;
            case kOptTiming: o.timing = true; break;
            case kOptNoJoin: o.noJoin = true; break;
            case kOptQuoteAge: o.quoteAge = (long)number("quote-age", 0, 100000000); o.quoteAgeGiven = true; break;
            case kOptStrict: o.strict = true; break;
            case kOptWidth: o.width = (long)number("width", 0, 100000); o.widthGiven = true; break;
            case ':': Fail(kExitUsage, std::string(argv[optind - 1]) + " needs a value");
            default: {
                // A value given to an option that takes none, or an unknown option.
                if (optopt >= kOptVersion) Fail(kExitUsage, std::string(argv[optind - 1]) + ": the option takes no value");
                Fail(kExitUsage, "unknown option " + (optopt ? std::string("-") + (char)optopt : std::string(argv[optind - 1])));
            }
        }
    }
    std::vector<std::string> positional(argv + optind, argv + argc);
    if (o.help) {
        // The help of the command named, else the program's.
        const std::string command = positional.empty() ? std::string() : positional[0];
        fputs(command == "check" ? kCheckUsage : command == "call" ? kCallUsage : kUsage, stdout);
        exit(0);
    }
    if (positional.empty()) Fail(kExitUsage, "no command given");
    o.command = positional[0];
    o.args.assign(positional.begin() + 1, positional.end());
    size_t want;
    if (o.command == "functions" || o.command == "version" || o.command == "start" || o.command == "check") want = 0;
    else if (o.command == "call") want = 2;
    else if (o.command == "batch" || o.command == "encrypt" || o.command == "decrypt") want = 1;
    else Fail(kExitUsage, "unknown command " + o.command);
    if (o.keyGiven && o.command != "encrypt" && o.command != "decrypt") Fail(kExitUsage, "--key is for encrypt and decrypt");
    if (!o.etf.empty() && o.command != "check") Fail(kExitUsage, "--etf is for check");
    if ((o.noJoin || o.quoteAgeGiven) && o.command != "check") Fail(kExitUsage, "--no-join and --quote-age are for check");
    if ((o.strict || o.widthGiven) && o.command != "check") Fail(kExitUsage, "--strict and --width are for check");
    if (o.quiet && o.command != "check" && o.command != "batch") Fail(kExitUsage, "--quiet is for check and batch");
    if (o.args.size() != want)
        Fail(kExitUsage, o.command + " takes " + std::to_string(want) + " argument(s), got " +
                             std::to_string(o.args.size()));
    return o;
}

// One call of a batch file. ReadBatch leaves fn null; RunBatch fills it before the first call,
// once the library is loaded and the functions are known.
struct BatchLine {
    int lineNo;
    std::string name, inParam;
    const FunctionInfo* fn = nullptr;
};

// Reads the whole file before the library is loaded. The name ends at the first tab, and later
// tabs belong to the parameter: "F<TAB>a<TAB>b" gives the name F and the parameter "a<TAB>b". An
// empty file gives an empty batch, which is no error.
std::vector<BatchLine> ReadBatch(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(kExitUsage, "cannot read batch file " + path);
    std::vector<BatchLine> lines;
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        // Counted before blank and '#' lines are skipped, so the number in a message matches what
        // an editor shows.
        ++no;
        // The file is opened in binary, so a CR LF line end leaves its CR here; kept, it would
        // become part of the parameter, or of the name on a line without a tab.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        BatchLine b;
        b.lineNo = no;
        size_t tab = line.find('\t');
        // Without a tab, find gives npos and substr takes the whole line as the name; the
        // parameter stays empty.
        b.name = line.substr(0, tab);
        if (tab != std::string::npos) b.inParam = line.substr(tab + 1);
        lines.push_back(std::move(b));
    }
    return lines;
}

// The code and msg of a reply's ErrorMsg element ("" when it holds none).
std::string ReplyAttribute(const std::string& out, const char* name) {
    // A plain byte search, which GBK allows: the second byte of a character is 0x40 or higher, so
    // it cannot be mistaken for '"' or '>'. Entities in the value are returned as written.
    size_t at = out.find("<ErrorMsg ");
    if (at == std::string::npos) return std::string();
    size_t end = out.find('>', at);
    // The blank in front keeps "code" from matching the end of a longer attribute name such as
    // "errcode".
    std::string key = std::string(" ") + name + "=\"";
    // Starts at the tag itself, not after the matched text, because the first attribute's blank is
    // part of that match. In <ErrorMsg code="0"> the key is found at 9, is 7 long, and the value
    // starts at 16.
    size_t v = out.find(key, at);
    // A match beyond the tag's '>' belongs to some later element and does not count.
    if (v == std::string::npos || v > end) return std::string();
    v += key.size();
    size_t close = out.find('"', v);
    return close == std::string::npos ? std::string() : out.substr(v, close - v);
}

// A missing field and an empty one look alike here. Both leave ReplyAttribute without a code, so
// ReplyFailed counts them as failures.
std::string OutParam(const morelhost::Reply& r) {
    const ReplyField* f = r.Find("out_param");
    return f ? f->value : std::string();
}

// --fail: a reply whose code is not 0 (an empty reply too).
bool ReplyFailed(const morelhost::Reply& r) { return ReplyAttribute(OutParam(r), "code") != "0"; }

class Printer {
public:
    explicit Printer(const Options& o) : m_o(o) {}
    std::string Render(const std::string& gbk) const {
        std::string s = m_o.pretty ? PrettyXml(gbk) : gbk;
        return m_o.raw ? s : GbkToUtf8(s);
    }
    void Line(const std::string& gbk) const {
        std::string s = Render(gbk);
        s += m_o.print0 ? '\0' : '\n';
        fwrite(s.data(), 1, s.size(), g_out);
    }
    void Reply(const morelhost::Reply& r, const std::string& function = std::string(), double ms = 0) const {
        if (m_o.json) {
            const std::string out = OutParam(r);
            long long code = 0;
            nlohmann::ordered_json line;
            line["function"] = GbkToUtf8(function);
            // The reply's code as a number; null when it has none or it is not a whole number.
            if (ParseInt(ReplyAttribute(out, "code"), INT64_MIN, INT64_MAX, code))
                line["code"] = code;
            else
                line["code"] = nullptr;
            line["msg"] = GbkToUtf8(ReplyAttribute(out, "msg"));
            line["ms"] = std::round(ms * 1000) / 1000;
            line["reply"] = GbkToUtf8(m_o.pretty ? PrettyXml(out) : out);
            const std::string text =
                line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
            fwrite(text.data(), 1, text.size(), g_out);
        } else if (m_o.showFields) {
            if (r.Fields().empty()) fputs("morel-host: the reply holds no field\n", stderr);
            for (const auto& f : r.Fields()) {
                fprintf(g_out, "%s %c %d %d\n", Render(f.name).c_str(), f.type ? f.type : '?', (int)f.width,
                        (int)f.scale);
                Line(f.value);
            }
        } else {
            const ReplyField* f = r.Find("out_param");
            if (!f) fputs("morel-host: the reply holds no out_param field\n", stderr);
            Line(f ? f->value : std::string());
        }
        fflush(g_out);
    }

private:
    const Options& m_o;
};

// Fields are compared by position, so the same fields in another order count as a difference. The
// sizes are compared first, which keeps the index into b within range.
bool SameReply(const Reply& a, const Reply& b) {
    if (a.Packs() != b.Packs() || a.Fields().size() != b.Fields().size()) return false;
    for (size_t i = 0; i < a.Fields().size(); ++i) {
        const ReplyField& x = a.Fields()[i];
        const ReplyField& y = b.Fields()[i];
        if (x.name != y.name || x.type != y.type || x.width != y.width || x.scale != y.scale || x.value != y.value)
            return false;
    }
    return true;
}

// A function by its name or its number; an unknown one ends the program with the list
// of the known ones.
const FunctionInfo* FindFunction(const Host& host, const std::string& nameOrNumber, const std::string& where) {
    // The name is tried first, so a function whose name consists of digits wins over one with that
    // number.
    if (const FunctionInfo* fn = host.Find(nameOrNumber)) return fn;
    long long number;
    if (ParseInt(nameOrNumber, INT32_MIN, INT32_MAX, number))
        for (const auto& f : host.Functions())
            if (f.number == number) return &f;
    std::string known;
    for (const auto& f : host.Functions())
        known += (known.empty() ? "" : ", ") + std::to_string(f.number) + " " + GbkToUtf8(f.name);
    Fail(kExitUnknownFunction, where + "unknown function " + nameOrNumber + "; known: " + known);
}

// Uses the steady clock, which a change of the system time does not move, so a duration cannot
// come out negative.
double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Has three ways to run: timed, one by one with immediate output, or on threads with the output at
// the end. Each reply printed in the last two comes from callOne.
int RunBatch(Host& host, const Options& o, std::vector<BatchLine>& lines, const Printer& print) {
    // All names are resolved before any call, so a bad name on the last line ends the program
    // before the first line has had an effect.
    for (auto& b : lines) b.fn = FindFunction(host, b.name, "line " + std::to_string(b.lineNo) + ": ");
    // Tested before the other modes, so --threads, --check and --quiet have no influence on a
    // timed run.
    if (o.timing) {
        std::vector<TimedCall> timed;
        for (const auto& b : lines) timed.push_back({b.lineNo, b.fn, b.inParam});
        return RunTimedBatch(timed, o.repeat, g_out);
    }
    auto callOne = [](const BatchLine& b, Reply& reply) -> double {
        // Built before the clock starts, so that the time covers the plug-in's call alone.
        Request request(b.inParam, 0, 0);
        auto t0 = std::chrono::steady_clock::now();
        Plugin::Call(*b.fn, request, reply);
        return MsSince(t0);
    };
    bool anyFailed = false;

    if (!o.threaded && !o.check) {
        // Printed as they come, so the replies made before a crash are not lost.
        auto t0 = std::chrono::steady_clock::now();
        for (const auto& b : lines) {
            Reply reply;
            double ms = callOne(b, reply);
            anyFailed |= ReplyFailed(reply);
            if (!o.quiet) print.Reply(reply, b.fn->name, ms);
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fprintf(stderr, "batch: %zu calls, 1 thread, %.3f s, %.1f calls/s\n", lines.size(), secs,
                secs > 0 ? lines.size() / secs : 0.0);
        return o.fail && anyFailed ? kExitReplyFailed : 0;
    }

    // One reply per line, made before any thread exists and therefore without overlap. These calls
    // are left out of the count and the time reported at the end.
    std::vector<Reply> reference;
    if (o.check) {
        reference.resize(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) callOne(lines[i], reference[i]);
    }

    // Every thread runs the whole file o.repeat times. The threads start together, so
    // their calls overlap from the first one; with --check each reply is compared with
    // the reference as it comes, and replies are kept only when they are printed.
    struct Worker {
        std::vector<Reply> replies;
        std::vector<double> ms;          // time of each kept reply
        // Counted across all rounds, so one number holds both line and round. With 3 lines, 7 is
        // index 7 % 3 = 1, the second line, in round 7 / 3 + 1 = 3.
        std::vector<size_t> mismatches;  // indices of the thread's calls
        bool failed = false;             // a reply's code was not 0
    };
    // Sized in full before the first thread starts: each thread keeps a reference to its own
    // element, which growth would leave dangling. As no two threads share an element, no lock is
    // needed.
    std::vector<Worker> done((size_t)o.threads);
    std::promise<void> go;
    // One promise releases all threads. A thread that reaches the wait after set_value finds the
    // value ready and goes on at once.
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::thread> workers;
    for (int t = 0; t < o.threads; ++t) {
        // t is captured by value because the loop changes it while threads are starting; by
        // reference, two threads could pick the same Worker.
        workers.emplace_back([&, t] {
            Worker& mine = done[(size_t)t];
            // Room for all replies is made before the start signal, so moving them to larger
            // storage does not disturb the timed run. It grows with lines times rounds for each
            // thread; --quiet avoids it.
            if (!o.quiet) mine.replies.reserve(lines.size() * (size_t)o.repeat);
            started.wait();
            size_t k = 0;
            for (int r = 0; r < o.repeat; ++r)
                for (size_t i = 0; i < lines.size(); ++i, ++k) {
                    Reply reply;
                    double ms = callOne(lines[i], reply);
                    if (o.check && !SameReply(reply, reference[i])) mine.mismatches.push_back(k);
                    mine.failed |= ReplyFailed(reply);
                    if (!o.quiet) {
                        mine.replies.push_back(std::move(reply));
                        mine.ms.push_back(ms);
                    }
                }
        });
    }
    // Taken after the threads are created, so creating them is not counted in the calls per
    // second.
    auto t0 = std::chrono::steady_clock::now();
    go.set_value();
    // Must come before done is read: join makes each thread's writes visible here, and an unjoined
    // std::thread would end the program when destroyed.
    for (auto& w : workers) w.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    size_t mismatches = 0;
    // Output goes thread by thread, each in the order of its calls, so it does not show how the
    // calls overlapped. With an empty batch the inner loops do not run, and k % lines.size() does
    // not divide by zero.
    for (int t = 0; t < o.threads; ++t) {
        const Worker& mine = done[(size_t)t];
        anyFailed |= mine.failed;
        for (size_t k = 0; k < mine.replies.size(); ++k)
            print.Reply(mine.replies[k], lines[k % lines.size()].fn->name, mine.ms[k]);
        for (size_t k : mine.mismatches) {
            size_t i = k % lines.size();
            // The count goes on past 20 while the messages stop, so the total below stays right
            // without flooding the terminal.
            if (++mismatches <= 20)
                fprintf(stderr, "morel-host: mismatch: thread %d, round %zu, line %d (%s)\n", t, k / lines.size() + 1,
                        lines[i].lineNo, lines[i].name.c_str());
        }
    }
    // The casts keep the product out of int: one line on 1024 threads with 100000000 rounds makes
    // 102400000000 calls, more than 32 bits hold.
    size_t calls = lines.size() * (size_t)o.threads * (size_t)o.repeat;
    fprintf(stderr, "batch: %zu calls, %d thread(s), %.3f s, %.1f calls/s\n", calls, o.threads, secs,
            secs > 0 ? calls / secs : 0.0);
    if (mismatches) {
        fprintf(stderr, "morel-host: %zu of %zu replies differ from the reply of the same line made alone\n",
                mismatches, calls);
        return kExitMismatch;
    }
    return 0;
}

// The parameter of call: the text itself, @FILE (the file's bytes) or - (standard
// input), the last line end of a file or of standard input dropped.
std::string CallParameter(const std::string& arg, const std::string& startDir) {
    // The test for empty protects arg[0]. As a leading '@' is taken as a file name, text that
    // really starts with one has to come from a file or standard input.
    if (arg != "-" && (arg.empty() || arg[0] != '@')) return arg;
    std::string text;
    if (arg == "-") {
        std::ostringstream all;
        // Empty input makes this insertion set the stream's fail bit; str() still gives the empty
        // text, which is a valid parameter.
        all << std::cin.rdbuf();
        text = all.str();
    } else {
        std::string path = os::ResolvePath(startDir, arg.substr(1));
        std::ifstream in(path, std::ios::binary);
        if (!in) Fail(kExitUsage, "cannot read parameter file " + path);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    // LF goes first, then the CR that may have stood before it. One line end at most is dropped:
    // "a\r\n" gives "a", while "a\n\n" keeps its first LF.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// encrypt and decrypt with the library's own cipher; an empty or absent key is the
// built-in one, as in if-config.xml.
int RunCipher(const Options& o, const Printer& print) {
    // Runs before any library is loaded, so passwords can be converted on a machine without the
    // plug-in.
    std::string key = o.key.empty() ? std::string(MOREL_CIPHER_KEY) : o.key;
    if (key.size() > CIPHER_MAX_KEY) Fail(kExitUsage, "the key has " + std::to_string(key.size()) + " characters; at most 15");
    const std::string& text = o.args[0];
    if (o.command == "encrypt") {
        // One byte more than the encrypted form for the closing NUL, which the %s below relies on;
        // plain has the same extra byte.
        char out[CIPHER_TEXT_LEN + 1];
        if (EncryptPassword(key.c_str(), out, text.c_str()) != 0)
            Fail(kExitUsage, "the text has " + std::to_string(text.size()) + " characters; at most 16");
        fprintf(g_out, "%s\n", out);
        return 0;
    }
    char plain[CIPHER_MAX_PLAIN + 1];
    if (DecryptPassword(text.c_str(), key.c_str(), plain) != 0)
        Fail(kExitUsage, "the encrypted form has " + std::to_string(text.size()) + " characters; it must have 32");
    // Another key gives 16 bytes of noise: said, never printed.
    if (!DecryptsToPassword(text, key))
        FailWithoutUsage(kExitUsage, std::string("it does not decrypt to a password with ") +
                                         (o.key.empty() ? "the built-in key" : "this key") +
                                         " (the text is not printable or runs past its end): the key is likely "
                                         "not the one it was encrypted with (--key)");
    fprintf(g_out, "%s\n", print.Render(plain).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    os::BinaryStdio();
    Options o = ParseArgs(argc, argv);
    // The plug-in's own messages reach a terminal in UTF-8, as its log lines do (--raw: its bytes).
    g_out = os::SeparateLibraryStdout(!o.raw);
    Printer print(o);
    if (o.command == "encrypt" || o.command == "decrypt") return RunCipher(o, print);

    // Paths given on the command line are read from where the program was started.
    std::string startDir = os::CurrentDir();
    std::string lib = o.lib.empty() ? DefaultPluginPath() : os::ResolvePath(startDir, o.lib);
    std::string logPath = o.log.empty() ? std::string() : os::ResolvePath(startDir, o.log);
    std::vector<BatchLine> lines;
    if (o.command == "batch") lines = ReadBatch(os::ResolvePath(startDir, o.args[0]));
    if (o.command == "call") o.args[1] = CallParameter(o.args[1], startDir);

    if (!o.workdir.empty() && !os::ChangeDir(o.workdir)) Fail(kExitUsage, "cannot change to folder " + o.workdir);
    if (o.command == "check") {
        // Read-only: no log file, no registry handed over, no call into the plug-in
        // besides GetLibVersion.
        CheckOptions co;
        co.pluginPath = lib;
        co.etf = o.etf;
        co.join = !o.noJoin;
        co.quoteAge = o.quoteAge;
        const CheckReport report = RunChecks(co);
        PrintOptions po;
        po.quiet = o.quiet;
        po.strict = o.strict;
        po.width = o.widthGiven ? (size_t)o.width : TerminalWidth();
        if (o.json)
            PrintJson(report, po, g_out);
        else
            PrintText(report, po, g_out);
        return report.ExitCode(o.strict);
    }
    if (logPath.empty()) logPath = os::ResolvePath(os::CurrentDir(), "morel-host.log");

    HostOptions ho;
    ho.libPath = lib;
    ho.withDlog = !o.noDlog;
    ho.keepLogInMemory = false;
    Host host(ho);
    host.Log().EchoToStderr(o.logStderr);
    std::string error;
    // A file the host cannot write is no fault of the command line: no usage line.
    if (!host.Log().OpenFile(logPath, &error)) FailWithoutUsage(kExitUsage, error);
    if (!host.Open(&error)) Fail(kExitLibrary, error);

    if (o.command == "functions") {
        for (const auto& f : host.Functions())
            fprintf(g_out, "%d %u %s\n", (int)f.number, (unsigned)f.version, print.Render(f.name).c_str());
        return 0;
    }
    if (o.command == "version") {
        fprintf(g_out, "%s\n", print.Render(host.GetPlugin().Version()).c_str());
        return 0;
    }
    if (o.command == "start") {
        int32_t started = host.GetPlugin().OnStart();
        fprintf(g_out, "%d\n", (int)started);
        return o.fail && started != 0 ? kExitReplyFailed : 0;
    }
    if (o.start) fprintf(stderr, "morel-host: OnStart answered %d\n", (int)host.GetPlugin().OnStart());

    if (o.command == "call") {
        const FunctionInfo* fn = FindFunction(host, o.args[0], "");
        Request request(o.args[1], o.corp, o.dept, o.eof);
        Reply reply;
        auto t0 = std::chrono::steady_clock::now();
        Plugin::Call(*fn, request, reply);
        double ms = MsSince(t0);
        print.Reply(reply, fn->name, ms);
        return o.fail && ReplyFailed(reply) ? kExitReplyFailed : 0;
    }
    return RunBatch(host, o, lines, print);
}
