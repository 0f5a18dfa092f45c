// Working folders of the benchmarks: a database and quotes file made by db/generate
// for one number of constituents (an SQLite file in the folder, or a database on a
// PostgreSQL server), and an if-config.xml pointing at them.
#ifndef MOREL_BENCH_BENCHSETUP_H
#define MOREL_BENCH_BENCHSETUP_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace benchsetup {

// The most constituents a benchmark's database takes (as db/generate).
const int kMaxConstituents = 100000;

struct Options {
    int constituents = 300;
    std::string workdir;  // empty: BUILD/bench-work/n<constituents> (pg-n<constituents> on a server)
    std::string postgres;  // a superuser's URL: the database goes to that server instead
    int viaPort = 0;       // with postgres: the plug-in reaches the server through 127.0.0.1:viaPort
    bool reuse = false;    // with postgres: the database made by an earlier run is used as it is
    int sessions = 0;      // > 0: if-config.xml sets db/sessions to it (0: the key is left out)
};

// Takes --constituents=N, --workdir=DIR, --postgres=ADMIN_URL, --via-port=PORT (each
// also as two words) and --reuse-db out of argv (call it before benchmark::Initialize,
// which rejects flags it does not know). -h or --help prints USAGE on standard output
// and ends the program with 0; a value that is missing or wrong ends it with
// UsageError.
Options ParseArgs(int* argc, char** argv, int defaultConstituents, const char* usage);

// "PROGRAM: WHY" and USAGE on standard error, then exit status 2.
[[noreturn]] void UsageError(const char* program, const std::string& why, const char* usage);

// The sample's limited account, which if-config.xml names and the benchmarks' own
// sessions log on with.
extern const char kUser[];
extern const char kPassword[];

struct Workdir {
    std::string dir;      // absolute
    std::string dbPath;   // dir/trade.db, or postgresql://HOST:PORT/morel_bench_n<constituents>
    std::string quotes;   // dir/quotes.csv
    std::string config;   // dir/if-config.xml
};

// Makes the folder, runs db/generate unless its database is newer than db/generate
// and db/schema.sql and was made for the same number, and writes if-config.xml at
// the given log level (the sample's limited account, db/sessions when options.sessions
// is set). false with a reason.
// With options.postgres the database is made afresh on that server on every call
// (db/generate --postgres, then ANALYZE so that the planner has its statistics from
// the first call on), the quotes file in the folder; with options.reuse the database
// and quotes of an earlier run are taken as they are. With options.viaPort dbPath names
// that port on 127.0.0.1 (a relay in front of the server).
bool Prepare(const Options& options, int loglevel, Workdir* out, std::string* error);

std::string ReadFile(const std::string& path);

// The pool blocks of a bare rapidxml parse from one arena of 256 MiB (its pages are
// touched only as used), reset before each parse so that a figure is the parse and not
// the heap's page faults. ArenaAlloc throws std::bad_alloc when the arena is full. For
// one thread.
void* ArenaAlloc(std::size_t size);
void ArenaFree(void* p);
void ArenaReset();

// Folder of the running program, where the build puts the companions' libraries.
std::string ProgramFolder();

// The database library as the plug-in loaded it (the same object, not a second copy):
// its fetch counter and the functions a session of the benchmark's own needs. Resolve
// after the plug-in's first business call, which loads it.
struct Bridge {
    void (*fetchStats)(unsigned long long*, unsigned long long*) = nullptr;
    void (*resetStats)() = nullptr;
    int (*connectDb)(const char*, const char*, const char*, char*, int) = nullptr;
    int (*fetchSql)(int, const char*, char**) = nullptr;
    void (*deleteP)(char*) = nullptr;
    int (*disConnectDb)(int) = nullptr;
};
bool ResolveBridge(Bridge* out, std::string* error);

// Every statement of a statement trace (SQLBRIDGE_TRACE) run again on a session of the
// benchmark's own (the sample's limited account): the dataset texts they answer, in order.
bool ReplayTrace(const Bridge& bridge, const std::string& dbPath, const std::string& tracePath,
                 std::vector<std::string>* texts, std::string* error);

// One business call of the benchmarks on a database of db/generate.
struct Case {
    std::string name;      // function:variant
    std::string function;  // the business function called
    std::string inParam;
};
// Every function and variant: the PCF, a creation and a redemption, the detail of an
// ETF and of an index-futures instance.
std::vector<Case> Cases();

// Market and report code of every quote in a quotes file, in the file's order.
std::vector<std::pair<std::string, std::string>> ReadSecurities(const std::string& quotesPath);

}  // namespace benchsetup

#endif
