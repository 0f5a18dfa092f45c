// Business functions end to end: the plug-in loaded once by the in-process host on a
// generated database, each call timed whole and split into the time spent inside the
// database library's fetch functions (the companion's own counters) and the rest.
//
//   morel_bench_calls [--constituents=N] [--workdir=DIR] [--postgres=ADMIN_URL [--via-port=PORT]
//                     [--reuse-db]] [benchmark flags]
//
// --postgres: the database on that PostgreSQL server (made afresh by db/generate), so
// that db_ns includes the round trips to the server; --via-port: reached through that
// port on 127.0.0.1 (the delaying relay); --reuse-db: the database of an earlier run.
// On a server, round_trip: one empty statement through fetchSql on a session of the
// benchmark's own, the round trip the database library pays per statement.
//
// Counters per call: db_ns (inside fetchSql), lib_ns (everything else: parsing the
// dataset texts, quotes, computing, the reply, logging), lib_share, fetches.
//
// Beside each call, floor:<call>: the least any library has to do with what the call
// fetches and answers, without the database: a writable copy and one bare rapidxml
// parse of every dataset text the call received, one quote look-up in the market-data
// library per constituent, and one copy of the reply's bytes. Its time over that time
// plus the call's db_ns is the smallest library share the call can have; converting
// the cells and formatting the reply's numbers come on top.
#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "BenchHost.h"
#include "BenchSetup.h"
#include "HostLib.h"

namespace {

typedef const void* (*PFN_TickFetch)(int, const char*);

benchsetup::Bridge g_bridge;
PFN_TickFetch g_tickFetch = nullptr;
std::vector<std::pair<std::string, std::string>> g_securities;  // of the quotes file
morelhost::Host* g_host = nullptr;
int g_constituents = 0;

const char kOk[] = "<out><ErrorMsg code=\"0\"";

// The market-data library as the plug-in loaded it.
bool ResolveTickFetch(std::string* error) {
    const std::string own = benchsetup::ProgramFolder();
    void* t = dlopen((own + "/libtickport.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!t) t = dlopen("libtickport.so", RTLD_NOW | RTLD_NOLOAD);
    g_tickFetch = t ? reinterpret_cast<PFN_TickFetch>(dlsym(t, "tickFetch")) : nullptr;
    if (!g_tickFetch) {
        *error = "the plug-in has not loaded libtickport.so, or it lacks tickFetch";
        return false;
    }
    return true;
}

void RunCall(benchmark::State& state, const benchsetup::Case& c) {
    // One call outside the timing: the first call of the process connects, and every
    // case must answer code 0 or its figures mean nothing.
    std::string reply = g_host->CallOut(c.function, c.inParam);
    if (reply.compare(0, sizeof kOk - 1, kOk) != 0) {
        state.SkipWithError(("reply is not code 0: " + reply.substr(0, 200)).c_str());
        return;
    }
    const size_t replyBytes = reply.size();

    g_bridge.resetStats();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::string out = g_host->CallOut(c.function, c.inParam);
        benchmark::DoNotOptimize(out.data());
    }
    double wallNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    unsigned long long dbNs = 0, fetches = 0;
    g_bridge.fetchStats(&dbNs, &fetches);

    const double n = (double)state.iterations();
    state.counters["db_ns"] = benchmark::Counter((double)dbNs / n);
    state.counters["lib_ns"] = benchmark::Counter((wallNs - (double)dbNs) / n);
    state.counters["lib_share"] = benchmark::Counter(wallNs > 0 ? (wallNs - (double)dbNs) / wallNs : 0);
    state.counters["fetches"] = benchmark::Counter((double)fetches / n);
    state.counters["constituents"] = benchmark::Counter(g_constituents);
    state.counters["reply_bytes"] = benchmark::Counter((double)replyBytes);
}

// What one call received from the database and answered.
struct Floor {
    std::vector<std::string> texts;
    std::string reply;
};

// The call's statements, from the database library's statement trace while the call
// runs once, fetched again on a session of the benchmark's own (the same account).
bool CaptureFloor(const benchsetup::Case& c, const std::string& dbPath, const std::string& tracePath, Floor* floor,
                  std::string* error) {
    std::remove(tracePath.c_str());
    setenv("SQLBRIDGE_TRACE", tracePath.c_str(), 1);
    floor->reply = g_host->CallOut(c.function, c.inParam);
    setenv("SQLBRIDGE_TRACE", "", 1);
    if (!benchsetup::ReplayTrace(g_bridge, dbPath, tracePath, &floor->texts, error)) {
        *error = c.name + ": " + *error;
        return false;
    }
    return true;
}

void RunFloor(benchmark::State& state, const Floor& floor) {
    std::unique_ptr<rapidxml::xml_document<>> doc(new rapidxml::xml_document<>);
    doc->set_allocator(&benchsetup::ArenaAlloc, &benchsetup::ArenaFree);
    try {
        for (auto _ : state) {
            for (const std::string& t : floor.texts) {
                std::string text = t;
                doc->clear();
                benchsetup::ArenaReset();
                doc->parse<0>(&text[0]);
                benchmark::DoNotOptimize(doc->first_node());
            }
            for (int i = 0; i < g_constituents; ++i) {
                const auto& sec = g_securities[(size_t)i % g_securities.size()];
                benchmark::DoNotOptimize(g_tickFetch((unsigned char)sec.first[0], sec.second.c_str()));
            }
            std::string reply = floor.reply;
            benchmark::DoNotOptimize(reply.data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("bare parse failed: ") + e.what()).c_str());
        return;
    }
    state.counters["texts"] = benchmark::Counter((double)floor.texts.size());
    state.counters["constituents"] = benchmark::Counter(g_constituents);
}

// One empty statement on a session of the benchmark's own, the way the plug-in's are run.
void RunRoundTrip(benchmark::State& state, const std::string& dbPath) {
    char err[1024] = {0};
    int h = g_bridge.connectDb(dbPath.c_str(), benchsetup::kUser, benchsetup::kPassword, err, sizeof err);
    if (h < 0) {
        state.SkipWithError((std::string("connectDb: ") + err).c_str());
        return;
    }
    for (auto _ : state) {
        char* result = nullptr;
        int rc = g_bridge.fetchSql(h, "select 1 n from dual", &result);
        g_bridge.deleteP(result);
        if (rc != 0) {
            state.SkipWithError("fetchSql of the empty statement failed");
            break;
        }
    }
    g_bridge.disConnectDb(h);
}

}  // namespace

const char kUsage[] =
    "usage: morel_bench_calls [--constituents=N] [--workdir=DIR] [--postgres=ADMIN_URL [--via-port=PORT] [--reuse-db]]\n"
    "                         [--benchmark_...]\n"
    "  the three business functions through the host library on a generated database of N\n"
    "  constituents (default 300, at most 2000): SQLite in DIR (default BUILD/bench-work/nN),\n"
    "  or a database on the PostgreSQL server of ADMIN_URL, reached through 127.0.0.1:PORT\n"
    "  when given; --reuse-db takes that database as an earlier run left it. The\n"
    "  --benchmark_... flags are Google Benchmark's (--benchmark_filter=REGEX, ...).\n";

int main(int argc, char** argv) {
    benchsetup::Options options = benchsetup::ParseArgs(&argc, argv, 300, kUsage);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) benchsetup::UsageError("morel_bench_calls", "unknown argument", kUsage);

    benchsetup::Workdir w;
    g_host = benchsetup::OpenHost(options, "morel_bench_calls", &w);
    g_constituents = options.constituents;
    std::string error;
    // The first business call creates the connection service, which loads the database library.
    std::string first = g_host->CallOut("get_pcf_info", "GEN001|1001");
    if (first.compare(0, sizeof kOk - 1, kOk) != 0) {
        std::fprintf(stderr, "morel_bench_calls: first call failed: %s\n", first.substr(0, 300).c_str());
        return 1;
    }
    if (!benchsetup::ResolveBridge(&g_bridge, &error) || !ResolveTickFetch(&error)) {
        std::fprintf(stderr, "morel_bench_calls: %s\n", error.c_str());
        return 1;
    }
    g_securities = benchsetup::ReadSecurities(w.quotes);
    if (g_securities.empty()) {
        std::fprintf(stderr, "morel_bench_calls: no securities in %s\n", w.quotes.c_str());
        return 1;
    }

    if (!options.postgres.empty()) {
        const std::string dbPath = w.dbPath;
        benchmark::RegisterBenchmark(("round_trip/" + std::to_string(options.constituents)).c_str(),
                                     [dbPath](benchmark::State& st) { RunRoundTrip(st, dbPath); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const benchsetup::Case& c : benchsetup::Cases()) {
        std::string name = c.name + "/" + std::to_string(options.constituents);
        benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& st) { RunCall(st, c); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        auto floor = std::make_shared<Floor>();
        if (!CaptureFloor(c, w.dbPath, w.dir + "/statements.trace", floor.get(), &error)) {
            std::fprintf(stderr, "morel_bench_calls: %s\n", error.c_str());
            return 1;
        }
        benchmark::RegisterBenchmark(("floor:" + name).c_str(), [floor](benchmark::State& st) { RunFloor(st, *floor); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
