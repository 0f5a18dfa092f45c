// The pieces a business call is made of, each on its own: loading a dataset text of
// 2,000 rows into a CResultSet against a bare parse of the same text, a log line below
// the level and a delivered one, the quote look-up, and the password cipher.
//
//   morel_bench_pieces [--constituents=N] [--workdir=DIR] [benchmark flags]
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "BenchSetup.h"
#include "config/PasswordCipher.h"
#include "data/ResultSet.h"
#include "etf/PCFInfo.h"
#include "log/QZLog.h"
#include "host/HostGlobals.h"
#include "quote/HQReader.h"
#include "sqlbridge.h"
#include "log/TestSeams.h"

namespace {

std::string g_dataset;  // the PCF constituent query's answer on the generated database
std::vector<std::pair<std::string, std::string>> g_securities;  // market, report code
CQZLog* g_log = nullptr;

// A host log component that takes records and drops them: what is timed is the
// library's side of a line.
class NullLog : public IDLog {
public:
    struct Record final : ILogRecord {
        std::string text;
        uint32_t context = 0;
        void SetText(const char* t) override { text = t; }
        void SetContext(uint32_t c) override { context = c; }
        void Release() override { delete this; }
    };
    ILogRecord* NewRecord() override { return new Record; }
    void Write(int32_t, int32_t, ILogRecord* rec) override {
        ++writes;
        benchmark::DoNotOptimize(static_cast<Record*>(rec)->text.data());
    }
    unsigned long long writes = 0;
};

class NullContext : public IContext {
public:
    uint32_t GetContextValue() override { return 1; }
};

class NullRegistry : public IKnown {
public:
    int32_t Lookup(const char* name, void** out) override {
        if (std::string(name) == "cloud.dlog") *out = static_cast<IDLog*>(&log);
        return 0;
    }
    NullLog log;
    NullContext context;
};

NullRegistry* g_registry = nullptr;

void BM_ResultSetLoad(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = g_dataset;  // the caller's copy, taken over by the result set
        CResultSet rs;
        rs.Load(std::move(text));
        benchmark::DoNotOptimize(rs.GetRowCount());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)g_dataset.size());
}

// What any reader of the text has to do at least: a writable copy and one parse.
void BM_RapidxmlParse(benchmark::State& state) {
    std::unique_ptr<rapidxml::xml_document<>> doc(new rapidxml::xml_document<>);
    doc->set_allocator(&benchsetup::ArenaAlloc, &benchsetup::ArenaFree);
    for (auto _ : state) {
        std::string text = g_dataset;
        doc->clear();
        benchsetup::ArenaReset();
        doc->parse<0>(&text[0]);
        benchmark::DoNotOptimize(doc->first_node());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)g_dataset.size());
}

// The commonest debug line of a business call, below level 3.
void BM_LogBelowLevel(benchmark::State& state) {
    const char* code = "600001";
    double last = 23.96, up = 26.36, down = 21.56;
    for (auto _ : state) {
        int32_t r = qzWriteDebug(g_log, "[CPCFStock::Calc]stock:%s, 最新价：%f, 涨停价：%f，跌停价：%f", code, last, up, down);
        benchmark::DoNotOptimize(r);
    }
}

void BM_LogDelivered(benchmark::State& state) {
    const char* code = "600001";
    const char* market = "1";
    unsigned long long before = g_registry->log.writes;
    for (auto _ : state) {
        int32_t r = qzWriteError(g_log, "[CPCFStock::GetHQInfo]获取行情失败！代码【%s】,市场【%s】", code, market);
        benchmark::DoNotOptimize(r);
    }
    if (g_registry->log.writes - before != (unsigned long long)state.iterations())
        state.SkipWithError("lines were not delivered");
}

// ReadQuote as every caller makes it, walking through all securities of the file.
void BM_ReadQuote(benchmark::State& state) {
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const auto& s = g_securities[i];
        const HqRecord* rec = ReadQuote(s.first, s.second);
        found += rec != nullptr;
        benchmark::DoNotOptimize(rec);
        if (++i == g_securities.size()) i = 0;
    }
    if (found != (size_t)state.iterations()) state.SkipWithError("a quote was missing");
}

// The market-data library's own function, without the reader around it.
void BM_TickFetch(benchmark::State& state) {
    PFN_TICKFETCH fetch = CHQReader::GetInstance()->m_pfnQuote;
    size_t i = 0;
    for (auto _ : state) {
        const auto& s = g_securities[i];
        benchmark::DoNotOptimize(fetch(static_cast<unsigned char>(s.first[0]), s.second.c_str()));
        if (++i == g_securities.size()) i = 0;
    }
}

void BM_EncryptPassword(benchmark::State& state) {
    char out[CIPHER_TEXT_LEN + 1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncryptPassword("PiCkLeJaRdOg", out, "Trade#2018"));
        benchmark::ClobberMemory();
    }
}

void BM_DecryptPassword(benchmark::State& state) {
    char cipher[CIPHER_TEXT_LEN + 1];
    EncryptPassword("PiCkLeJaRdOg", cipher, "Trade#2018");
    char out[CIPHER_MAX_PLAIN + 1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecryptPassword(cipher, "PiCkLeJaRdOg", out));
        benchmark::ClobberMemory();
    }
}

bool LoadDataset(const benchsetup::Workdir& w, std::string* error) {
    char err[1024] = {0};
    int h = connectDb(w.dbPath.c_str(), benchsetup::kUser, benchsetup::kPassword, err, sizeof err);
    if (h < 0) {
        *error = std::string("connectDb: ") + err;
        return false;
    }
    std::string sql = CPCFInfo::MakeStockSql("GEN001", 1001, true);
    char* result = nullptr;
    int rc = fetchSql(h, sql.c_str(), &result);
    if (rc != 0 || !result) {
        *error = std::string("fetchSql: ") + (result ? result : "no text");
        deleteP(result);
        return false;
    }
    g_dataset = result;
    deleteP(result);
    disConnectDb(h);
    return true;
}

bool LoadSecurities(const benchsetup::Workdir& w) {
    g_securities = benchsetup::ReadSecurities(w.quotes);
    return !g_securities.empty();
}

}  // namespace

BENCHMARK(BM_ResultSetLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidxmlParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogBelowLevel);
BENCHMARK(BM_LogDelivered);
BENCHMARK(BM_ReadQuote);
BENCHMARK(BM_TickFetch);
BENCHMARK(BM_EncryptPassword);
BENCHMARK(BM_DecryptPassword);

const char kUsage[] =
    "usage: morel_bench_pieces [--constituents=N] [--workdir=DIR] [--benchmark_...]\n"
    "  the pieces of a call (result-set load, log lines, quote look-up, cipher) on a\n"
    "  generated database of N constituents (default 2000): SQLite in DIR (default\n"
    "  BUILD/bench-work/nN). The --benchmark_... flags are Google Benchmark's.\n";

int main(int argc, char** argv) {
    benchsetup::Options options = benchsetup::ParseArgs(&argc, argv, 2000, kUsage);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) benchsetup::UsageError("morel_bench_pieces", "unknown argument", kUsage);

    benchsetup::Workdir w;
    std::string error;
    if (!benchsetup::Prepare(options, 3, &w, &error) || !LoadDataset(w, &error)) {
        std::fprintf(stderr, "morel_bench_pieces: %s\n", error.c_str());
        return 1;
    }
    if (!LoadSecurities(w)) {
        std::fprintf(stderr, "morel_bench_pieces: no securities in %s\n", w.quotes.c_str());
        return 1;
    }
    setenv("TICKPORT_QUOTES", w.quotes.c_str(), 1);

    // The registry and context the host would have handed over; a logger of its own
    // on the folder's if-config.xml (loglevel 3).
    g_registry = new NullRegistry;
    g_pKnown = g_registry;
    g_pContext = &g_registry->context;
    qzForgetHostLog();
    g_log = new CQZLog(w.config);
    if (g_log->GetLogLevel() != 3) {
        std::fprintf(stderr, "morel_bench_pieces: log level %d, expected 3\n", g_log->GetLogLevel());
        return 1;
    }
    benchmark::AddCustomContext("dataset_bytes", std::to_string(g_dataset.size()));
    benchmark::AddCustomContext("quote_securities", std::to_string(g_securities.size()));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
