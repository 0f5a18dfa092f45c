// Working folders of the benchmarks: a database and quotes file made by db/generate
// for one number of constituents, and an if-config.xml pointing at them.
#ifndef MOREL_BENCH_BENCHSETUP_H
#define MOREL_BENCH_BENCHSETUP_H

#include <string>

namespace benchsetup {

struct Options {
    int constituents = 300;
    std::string workdir;  // empty: BUILD/bench-work/n<constituents>
};

// Takes --constituents=N and --workdir=DIR out of argv (call it before
// benchmark::Initialize, which rejects flags it does not know).
Options ParseArgs(int* argc, char** argv, int defaultConstituents);

struct Workdir {
    std::string dir;      // absolute
    std::string dbPath;   // dir/trade.db
    std::string quotes;   // dir/quotes.csv
    std::string config;   // dir/if-config.xml
};

// Makes the folder, runs db/generate unless its database is newer than db/generate
// and db/schema.sql and was made for the same number, and writes if-config.xml at
// the given log level (the sample's limited account). false with a reason.
bool Prepare(const Options& options, int loglevel, Workdir* out, std::string* error);

std::string ReadFile(const std::string& path);

}  // namespace benchsetup

#endif
