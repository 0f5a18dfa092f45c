// morel-host: loads the plug-in the way the trading server does and makes business
// calls from the command line (one call, or a batch on several threads).
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BatchTiming.h"
#include "HostLib.h"
#include "HostOs.h"

using namespace morelhost;

namespace {

// Exit statuses besides 0.
const int kExitMismatch = 1;
const int kExitUsage = 2;
const int kExitLibrary = 3;
const int kExitUnknownFunction = 4;

const char kUsage[] =
    "usage: morel-host [options] COMMAND [ARGS]\n"
    "commands:\n"
    "  functions                       list the business functions\n"
    "  version                         print GetLibVersion\n"
    "  start                           call OnStart and print its result\n"
    "  call NAME IN_PARAM [--corp N] [--dept N] [--eof]\n"
    "                                  one business call; prints out_param\n"
    "  batch FILE [--threads N] [--repeat M] [--check] [--quiet]\n"
    "                                  one call per line NAME<TAB>IN_PARAM\n"
    "  batch FILE --repeat M --timing  the file M times on one thread, replies not printed;\n"
    "                                  the median time per call of each line (whole, inside\n"
    "                                  the database library, the rest) and the memory\n"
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
    "relative paths are read from the folder the program was started in.\n"
    "exit status: 0 done, 1 --check found differing replies, 2 bad arguments or files,\n"
    "3 library or export missing, 4 unknown function.\n";

struct Options {
    std::string lib, workdir, log, command;
    std::vector<std::string> args;
    bool noDlog = false, start = false, raw = false, pretty = false, showFields = false, print0 = false;
    int32_t corp = 0, dept = 0;
    bool eof = false;
    int threads = 1, repeat = 1;
    bool threaded = false, check = false, quiet = false, timing = false;
};

[[noreturn]] void Fail(int status, const std::string& why) {
    fprintf(stderr, "morel-host: %s\n", why.c_str());
    exit(status);
}

bool ParseInt(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

Options ParseArgs(int argc, char** argv) {
    Options o;
    bool optionsEnded = false;
    auto value = [&](int& i, const char* name) -> std::string {
        if (i + 1 >= argc) Fail(kExitUsage, std::string(name) + " needs a value");
        return argv[++i];
    };
    auto number = [&](int& i, const char* name, long long lo, long long hi) -> long long {
        std::string v = value(i, name);
        long long n;
        if (!ParseInt(v, lo, hi, n)) Fail(kExitUsage, std::string("bad value for ") + name + ": " + v);
        return n;
    };
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-' || a[1] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") optionsEnded = true;
        else if (a == "--help") { fputs(kUsage, stdout); exit(0); }
        else if (a == "--lib") o.lib = value(i, "--lib");
        else if (a == "--workdir") o.workdir = value(i, "--workdir");
        else if (a == "--log") o.log = value(i, "--log");
        else if (a == "--no-dlog") o.noDlog = true;
        else if (a == "--start") o.start = true;
        else if (a == "--raw") o.raw = true;
        else if (a == "--pretty") o.pretty = true;
        else if (a == "--show-fields") o.showFields = true;
        else if (a == "--print0") o.print0 = true;
        else if (a == "--corp") o.corp = (int32_t)number(i, "--corp", INT32_MIN, INT32_MAX);
        else if (a == "--dept") o.dept = (int32_t)number(i, "--dept", INT32_MIN, INT32_MAX);
        else if (a == "--eof") o.eof = true;
        else if (a == "--threads") { o.threads = (int)number(i, "--threads", 1, 1024); o.threaded = true; }
        else if (a == "--repeat") { o.repeat = (int)number(i, "--repeat", 1, 100000000); o.threaded = true; }
        else if (a == "--check") o.check = true;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--timing") o.timing = true;
        else Fail(kExitUsage, "unknown option " + a + " (see --help)");
    }
    if (positional.empty()) Fail(kExitUsage, "no command given (see --help)");
    o.command = positional[0];
    o.args.assign(positional.begin() + 1, positional.end());
    size_t want;
    if (o.command == "functions" || o.command == "version" || o.command == "start") want = 0;
    else if (o.command == "call") want = 2;
    else if (o.command == "batch") want = 1;
    else Fail(kExitUsage, "unknown command " + o.command + " (see --help)");
    if (o.args.size() != want)
        Fail(kExitUsage, o.command + " takes " + std::to_string(want) + " argument(s), got " +
                             std::to_string(o.args.size()));
    return o;
}

struct BatchLine {
    int lineNo;
    std::string name, inParam;
    const FunctionInfo* fn = nullptr;
};

std::vector<BatchLine> ReadBatch(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(kExitUsage, "cannot read batch file " + path);
    std::vector<BatchLine> lines;
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        BatchLine b;
        b.lineNo = no;
        size_t tab = line.find('\t');
        b.name = line.substr(0, tab);
        if (tab != std::string::npos) b.inParam = line.substr(tab + 1);
        lines.push_back(std::move(b));
    }
    return lines;
}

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
        fwrite(s.data(), 1, s.size(), stdout);
    }
    void Reply(const morelhost::Reply& r) const {
        if (m_o.showFields) {
            if (r.Fields().empty()) fputs("morel-host: the reply holds no field\n", stderr);
            for (const auto& f : r.Fields()) {
                printf("%s %c %d %d\n", Render(f.name).c_str(), f.type ? f.type : '?', (int)f.width, (int)f.scale);
                Line(f.value);
            }
        } else {
            const ReplyField* f = r.Find("out_param");
            if (!f) fputs("morel-host: the reply holds no out_param field\n", stderr);
            Line(f ? f->value : std::string());
        }
        fflush(stdout);
    }

private:
    const Options& m_o;
};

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

int RunBatch(Host& host, const Options& o, std::vector<BatchLine>& lines, const Printer& print) {
    for (auto& b : lines) {
        b.fn = host.Find(b.name);
        if (!b.fn) Fail(kExitUnknownFunction, "line " + std::to_string(b.lineNo) + ": unknown function " + b.name);
    }
    if (o.timing) {
        std::vector<TimedCall> timed;
        for (const auto& b : lines) timed.push_back({b.lineNo, b.fn, b.inParam});
        return RunTimedBatch(timed, o.repeat, stdout);
    }
    auto callOne = [](const BatchLine& b, Reply& reply) {
        Request request(b.inParam, 0, 0);
        Plugin::Call(*b.fn, request, reply);
    };

    if (!o.threaded && !o.check) {
        // Printed as they come, so the replies made before a crash are not lost.
        auto t0 = std::chrono::steady_clock::now();
        for (const auto& b : lines) {
            Reply reply;
            callOne(b, reply);
            if (!o.quiet) print.Reply(reply);
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fprintf(stderr, "batch: %zu calls, 1 thread, %.3f s, %.1f calls/s\n", lines.size(), secs,
                secs > 0 ? lines.size() / secs : 0.0);
        return 0;
    }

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
        std::vector<size_t> mismatches;  // indices of the thread's calls
    };
    std::vector<Worker> done((size_t)o.threads);
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::thread> workers;
    for (int t = 0; t < o.threads; ++t) {
        workers.emplace_back([&, t] {
            Worker& mine = done[(size_t)t];
            if (!o.quiet) mine.replies.reserve(lines.size() * (size_t)o.repeat);
            started.wait();
            size_t k = 0;
            for (int r = 0; r < o.repeat; ++r)
                for (size_t i = 0; i < lines.size(); ++i, ++k) {
                    Reply reply;
                    callOne(lines[i], reply);
                    if (o.check && !SameReply(reply, reference[i])) mine.mismatches.push_back(k);
                    if (!o.quiet) mine.replies.push_back(std::move(reply));
                }
        });
    }
    auto t0 = std::chrono::steady_clock::now();
    go.set_value();
    for (auto& w : workers) w.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    size_t mismatches = 0;
    for (int t = 0; t < o.threads; ++t) {
        const Worker& mine = done[(size_t)t];
        for (const Reply& reply : mine.replies) print.Reply(reply);
        for (size_t k : mine.mismatches) {
            size_t i = k % lines.size();
            if (++mismatches <= 20)
                fprintf(stderr, "morel-host: mismatch: thread %d, round %zu, line %d (%s)\n", t, k / lines.size() + 1,
                        lines[i].lineNo, lines[i].name.c_str());
        }
    }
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

}  // namespace

int main(int argc, char** argv) {
    os::BinaryStdio();
    Options o = ParseArgs(argc, argv);
    Printer print(o);

    // Paths given on the command line are read from where the program was started.
    std::string startDir = os::CurrentDir();
    std::string lib = o.lib.empty() ? DefaultPluginPath() : os::ResolvePath(startDir, o.lib);
    std::string logPath = o.log.empty() ? std::string() : os::ResolvePath(startDir, o.log);
    std::vector<BatchLine> lines;
    if (o.command == "batch") lines = ReadBatch(os::ResolvePath(startDir, o.args[0]));

    if (!o.workdir.empty() && !os::ChangeDir(o.workdir)) Fail(kExitUsage, "cannot change to folder " + o.workdir);
    if (logPath.empty()) logPath = os::ResolvePath(os::CurrentDir(), "morel-host.log");

    HostOptions ho;
    ho.libPath = lib;
    ho.withDlog = !o.noDlog;
    ho.keepLogInMemory = false;
    Host host(ho);
    std::string error;
    if (!host.Log().OpenFile(logPath, &error)) Fail(kExitUsage, error);
    if (!host.Open(&error)) Fail(kExitLibrary, error);

    if (o.command == "functions") {
        for (const auto& f : host.Functions())
            printf("%d %u %s\n", (int)f.number, (unsigned)f.version, print.Render(f.name).c_str());
        return 0;
    }
    if (o.command == "version") {
        printf("%s\n", print.Render(host.GetPlugin().Version()).c_str());
        return 0;
    }
    if (o.command == "start") {
        printf("%d\n", (int)host.GetPlugin().OnStart());
        return 0;
    }
    if (o.start) fprintf(stderr, "morel-host: OnStart answered %d\n", (int)host.GetPlugin().OnStart());

    if (o.command == "call") {
        const FunctionInfo* fn = host.Find(o.args[0]);
        if (!fn) Fail(kExitUnknownFunction, "unknown function " + o.args[0]);
        Request request(o.args[1], o.corp, o.dept, o.eof);
        Reply reply;
        Plugin::Call(*fn, request, reply);
        print.Reply(reply);
        return 0;
    }
    return RunBatch(host, o, lines, print);
}
