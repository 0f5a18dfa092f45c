// Many callers: one host process, the plug-in loaded once, N threads making business
// calls one after another for a fixed time, as a trading server's threads do. Prints
// one line per workload: the calls completed, calls per second and the latency of a
// call (median, 99th percentile).
//
//   morel_bench_threads --threads=N [--sessions=S] [--seconds=T] [--workloads=LIST]
//                       [--constituents=N] [--workdir=DIR] [--postgres=ADMIN_URL
//                       [--via-port=PORT] [--reuse-db]]
//   morel_bench_threads --statements=DIR [the database options]
//
// --workloads: comma-separated, "mix" (every thread draws each call at random among the
// benchmark's cases, equally weighted) and case names (get_pcf_info,
// get_purchasing_info:creation, ...); default "mix" and every case alone. --sessions
// writes db/sessions into if-config.xml (0, the default: the key is left out).
// --statements writes, for every case, the statements one warm call of it sends (from
// the database library's trace) as DIR/NAME.sql, one statement a line with ':' of the case
// name as '-': the scripts pgbench replays as the server's own part; then exits.
//
// Output, tab-separated after a header line:
//   workload threads sessions calls seconds calls_per_s p50_ms p99_ms failed
// failed: calls whose reply was not code 0 (the figures of such a run mean nothing).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchHost.h"
#include "BenchSetup.h"
#include "HostLib.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kOk[] = "<out><ErrorMsg code=\"0\"";

const char kUsage[] =
    "usage: morel_bench_threads --threads=N [--sessions=S] [--seconds=T] [--workloads=LIST] [--constituents=N]\n"
    "                           [--workdir=DIR] [--postgres=ADMIN_URL [--via-port=PORT] [--reuse-db]]\n"
    "       morel_bench_threads --statements=DIR [the database options]\n"
    "  N threads making the benchmark's calls for T seconds (default 5) a workload: \"mix\" and\n"
    "  the calls' names (default all); one line per workload: calls, calls per second, the\n"
    "  median and 99th percentile of a call's time. --sessions writes db/sessions.\n";

struct Args {
    int threads = 1;
    int sessions = 0;
    double seconds = 5;
    std::vector<std::string> workloads;
    std::string statementsDir;
};

std::vector<std::string> SplitCommas(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, ','))
        if (!part.empty()) out.push_back(part);
    return out;
}

// The options of this program, as --name=VALUE or --name VALUE; UsageError otherwise.
void ParseOwn(int argc, char** argv, Args* a) {
    const char* program = "morel_bench_threads";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string name = arg.substr(0, arg.find('='));
        if (name != "--threads" && name != "--sessions" && name != "--seconds" && name != "--workloads" &&
            name != "--statements")
            benchsetup::UsageError(program, "unknown argument " + arg, kUsage);
        std::string v;
        if (arg.size() > name.size()) v = arg.substr(name.size() + 1);
        else if (i + 1 < argc) v = argv[++i];
        if (v.empty()) benchsetup::UsageError(program, name + " needs a value", kUsage);
        if (name == "--threads") a->threads = std::atoi(v.c_str());
        else if (name == "--sessions") a->sessions = std::atoi(v.c_str());
        else if (name == "--seconds") a->seconds = std::atof(v.c_str());
        else if (name == "--workloads") a->workloads = SplitCommas(v);
        else a->statementsDir = v;
    }
    if (a->threads < 1 || a->threads > 256 || a->sessions < 0 || !(a->seconds > 0))
        benchsetup::UsageError(program, "--threads takes 1 to 256, --sessions 0 or more, --seconds more than 0",
                               kUsage);
}

std::string FileName(std::string name) {
    std::replace(name.begin(), name.end(), ':', '-');
    return name;
}

// The statements of one warm call of every case, from the trace of that call alone: every
// case is called once untraced first, so that the statements of the process's first call
// (the connection's version and account queries) stay out, as a warm call never sends them.
bool WriteStatements(morelhost::Host& host, const std::string& dir, const std::string& workdir) {
    const std::string trace = workdir + "/threads-statements.trace";
    for (const benchsetup::Case& c : benchsetup::Cases())
        if (host.CallOut(c.function, c.inParam).compare(0, sizeof kOk - 1, kOk) != 0) {
            std::fprintf(stderr, "morel_bench_threads: %s is not code 0\n", c.name.c_str());
            return false;
        }
    for (const benchsetup::Case& c : benchsetup::Cases()) {
        std::remove(trace.c_str());
        setenv("SQLBRIDGE_TRACE", trace.c_str(), 1);
        std::string reply = host.CallOut(c.function, c.inParam);
        setenv("SQLBRIDGE_TRACE", "", 1);
        if (reply.compare(0, sizeof kOk - 1, kOk) != 0) {
            std::fprintf(stderr, "morel_bench_threads: %s is not code 0\n", c.name.c_str());
            return false;
        }
        std::ifstream in(trace, std::ios::binary);
        std::ofstream out(dir + "/" + FileName(c.name) + ".sql", std::ios::binary | std::ios::trunc);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            if (line.compare(0, 2, "--") == 0 || line.empty()) continue;
            out << line << ";\n";
            ++n;
        }
        if (n == 0 || !out) {
            std::fprintf(stderr, "morel_bench_threads: %s ran no statement (or %s cannot be written)\n",
                         c.name.c_str(), dir.c_str());
            return false;
        }
    }
    return true;
}

struct Result {
    unsigned long long calls = 0, failed = 0;
    double seconds = 0;
    double p50 = 0, p99 = 0;
};

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t k = (size_t)(p * (double)(v.size() - 1) + 0.5);
    return v[std::min(k, v.size() - 1)];
}

// Every thread calls from the cases given (at random when there are several) until the
// time is up; the calls that end after it are not counted.
Result Run(morelhost::Host& host, const std::vector<benchsetup::Case>& cases, int threads, double seconds) {
    std::vector<std::vector<double>> latencies((size_t)threads);
    std::vector<unsigned long long> failed((size_t)threads, 0);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    Clock::time_point start, end;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 rnd(1000u + (unsigned)t);
            std::uniform_int_distribution<size_t> pick(0, cases.size() - 1);
            std::vector<double>& lat = latencies[(size_t)t];
            lat.reserve(1 << 16);
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            const Clock::time_point stop = end;
            for (;;) {
                const benchsetup::Case& c = cases[pick(rnd)];
                const Clock::time_point t0 = Clock::now();
                std::string reply = host.CallOut(c.function, c.inParam);
                const Clock::time_point t1 = Clock::now();
                if (t1 > stop) break;
                lat.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                if (reply.compare(0, sizeof kOk - 1, kOk) != 0) ++failed[(size_t)t];
            }
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    start = Clock::now();
    end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go.store(true, std::memory_order_release);
    for (std::thread& w : workers) w.join();

    Result r;
    r.seconds = seconds;
    std::vector<double> all;
    for (size_t t = 0; t < latencies.size(); ++t) {
        all.insert(all.end(), latencies[t].begin(), latencies[t].end());
        r.failed += failed[t];
    }
    r.calls = all.size();
    r.p50 = Percentile(all, 0.50);
    r.p99 = Percentile(all, 0.99);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    benchsetup::Options options = benchsetup::ParseArgs(&argc, argv, 300, kUsage);
    Args args;
    ParseOwn(argc, argv, &args);
    options.sessions = args.sessions;

    const std::vector<benchsetup::Case> all = benchsetup::Cases();
    if (args.workloads.empty()) {
        args.workloads.push_back("mix");
        for (const benchsetup::Case& c : all) args.workloads.push_back(c.name);
    }
    std::vector<std::vector<benchsetup::Case>> loads;
    for (const std::string& w : args.workloads) {
        std::vector<benchsetup::Case> cases;
        for (const benchsetup::Case& c : all)
            if (w == "mix" || w == c.name) cases.push_back(c);
        if (cases.empty()) benchsetup::UsageError("morel_bench_threads", "no workload " + w, kUsage);
        loads.push_back(cases);
    }

    benchsetup::Workdir w;
    morelhost::Host* host = benchsetup::OpenHost(options, "morel_bench_threads", &w);
    if (!args.statementsDir.empty()) return WriteStatements(*host, args.statementsDir, w.dir) ? 0 : 1;

    // Every thread makes every call once before the clock starts: the first call of the
    // process connects, and each thread's first calls open what it needs.
    {
        std::vector<std::thread> warm;
        std::atomic<int> bad{0};
        for (int t = 0; t < args.threads; ++t)
            warm.emplace_back([&] {
                for (const benchsetup::Case& c : all)
                    if (host->CallOut(c.function, c.inParam).compare(0, sizeof kOk - 1, kOk) != 0) bad.fetch_add(1);
            });
        for (std::thread& t : warm) t.join();
        if (bad.load() != 0) {
            std::fprintf(stderr, "morel_bench_threads: %d warm-up calls were not code 0\n", bad.load());
            return 1;
        }
    }

    std::printf("workload\tthreads\tsessions\tcalls\tseconds\tcalls_per_s\tp50_ms\tp99_ms\tfailed\n");
    for (size_t i = 0; i < loads.size(); ++i) {
        Result r = Run(*host, loads[i], args.threads, args.seconds);
        std::printf("%s\t%d\t%d\t%llu\t%.3f\t%.1f\t%.3f\t%.3f\t%llu\n", args.workloads[i].c_str(), args.threads,
                    args.sessions > 0 ? args.sessions : 1, r.calls, r.seconds, (double)r.calls / r.seconds, r.p50,
                    r.p99, r.failed);
        std::fflush(stdout);
    }
    return 0;
}
