// morel-soak: one host process making mixed calls of the three business functions on
// several threads against a PostgreSQL database for a given time, while the quote file
// is rewritten every second and the plug-in's server sessions are ended at random.
// Every reply is compared with the reply of the same call made alone before the run, and
// the plug-in's sessions on the server are counted now and then against db/sessions.
// scripts/soak prepares the server, the database and the working folder, then runs it.
//
// The quote file changes every second in its layout (line order, comments) and in the
// prices of securities that no call reads, so the market-data library reads every
// version anew while the replies stay comparable byte for byte.
//
// Exit status: 0 no wrong reply, 1 a reply differed and was no clean failure, 2 bad
// arguments or a reference call that failed.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostLib.h"

namespace {

const char kUsage[] =
    "usage: morel-soak --workdir DIR --db NAME --admin-url URL --calls FILE [--seconds N] [--threads N]\n"
    "                  [--sessions N] [--lib PATH]\n"
    "  DIR holds if-config.xml (pointing at database NAME) and quotes.csv; URL is a\n"
    "  superuser's, used to end the plug-in's sessions; FILE has one call per line,\n"
    "  NAME<TAB>IN_PARAM. --sessions: the db/sessions of DIR's if-config.xml, which the\n"
    "  plug-in's sessions seen on the server (sampled) must not exceed. Defaults: 60\n"
    "  seconds, 4 threads, 1 session.\n";

struct CallLine {
    std::string function, inParam;
};

// The calls of a file of NAME<TAB>IN_PARAM lines; lines starting with '#' and empty ones skipped.
std::vector<CallLine> ReadCalls(const std::string& path) {
    std::vector<CallLine> calls;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        calls.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return calls;
}

double RssMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// A reply of a call whose database session was gone twice within one fetch: the
// envelope with code -1 and the database library's error text.
bool IsCleanFailure(const std::string& reply) {
    const size_t e = reply.find("<ErrorMsg code=\"-1\" msg=\"");
    return reply.compare(0, 5, "<out>") == 0 && reply.size() >= 6 && reply.compare(reply.size() - 6, 6, "</out>") == 0 &&
           e != std::string::npos && reply.find("ORA-", e) < reply.find("\"/>", e);
}

std::string Difference(const std::string& expected, const std::string& actual) {
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    const size_t from = i > 100 ? i - 100 : 0;
    return "at byte " + std::to_string(i) + "\n  alone: ..." + morelhost::GbkToUtf8(expected.substr(from, 200)) +
           "\n  now:   ..." + morelhost::GbkToUtf8(actual.substr(from, 200));
}

// Rewrites the quote file as version v: the lines of the original in their order or
// reversed, a comment, and securities no call reads at prices of this version.
class QuoteFeed {
public:
    explicit QuoteFeed(const std::string& path) : m_path(path) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#') m_lines.push_back(line);
    }
    bool Ok() const { return !m_lines.empty(); }
    void Write(unsigned v) {
        std::mt19937 rnd(v);
        std::ostringstream out;
        out << "# version " << v << "\n";
        std::vector<std::string> lines = m_lines;
        if (v % 2) std::reverse(lines.begin(), lines.end());
        for (const auto& l : lines) out << l << "\n";
        for (int k = 0; k < 20; ++k)
            out << (k % 2 ? "2" : "1") << ",X" << 90000 + k << "," << (rnd() % 100000) / 1000.0 << "\n";
        const std::string tmp = m_path + ".new";
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            f << out.str();
        }
        std::rename(tmp.c_str(), m_path.c_str());
    }

private:
    std::string m_path;
    std::vector<std::string> m_lines;
};

// A superuser's session of the soak's own, reconnected when the server ended it.
class AdminSession {
public:
    explicit AdminSession(const std::string& adminUrl) : m_url(adminUrl) {}
    ~AdminSession() { PQfinish(m_conn); }
    // The one number a statement answers, or -1 when it cannot be had.
    int Number(const std::string& sql) {
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            PQfinish(m_conn);
            m_conn = PQconnectdb(m_url.c_str());
            if (PQstatus(m_conn) != CONNECTION_OK) return -1;
        }
        PGresult* res = PQexec(m_conn, sql.c_str());
        int n = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 ? std::atoi(PQgetvalue(res, 0, 0)) : -1;
        PQclear(res);
        return n;
    }

private:
    std::string m_url;
    PGconn* m_conn = nullptr;
};

// The plug-in's sessions on the database: those of its two accounts.
std::string PluginSessions(const std::string& db) {
    return "from pg_stat_activity where datname = '" + db +
           "' and usename in ('morel_ro', 'morel_trade') and pid <> pg_backend_pid()";
}

// Ends one of the plug-in's sessions, chosen at random; 1 when one was ended.
int EndOneSession(AdminSession& admin, const std::string& db) {
    int n = admin.Number("select count(*) from (select pid " + PluginSessions(db) +
                         " order by random() limit 1) s where pg_terminate_backend(s.pid)");
    return n < 0 ? 0 : n;
}

// The plug-in's sessions now (counted so that the most seen can be held against
// db/sessions), or -1.
int CountSessions(AdminSession& admin, const std::string& db) {
    return admin.Number("select count(*) " + PluginSessions(db));
}

[[noreturn]] void Usage(const std::string& why) {
    if (!why.empty()) fprintf(stderr, "morel-soak: %s\n", why.c_str());
    fputs(kUsage, stderr);
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string workdir, db, adminUrl, lib, callsPath;
    long seconds = 60;
    int threads = 4, sessions = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--workdir") workdir = value();
        else if (a == "--db") db = value();
        else if (a == "--admin-url") adminUrl = value();
        else if (a == "--lib") lib = value();
        else if (a == "--calls") callsPath = value();
        else if (a == "--seconds") seconds = std::atol(value().c_str());
        else if (a == "--threads") threads = std::atoi(value().c_str());
        else if (a == "--sessions") sessions = std::atoi(value().c_str());
        else Usage("unknown argument " + a);
    }
    if (workdir.empty() || db.empty() || adminUrl.empty() || callsPath.empty() || seconds < 1 || threads < 1 ||
        threads > 64 || sessions < 1 || sessions > 256)
        Usage("--workdir, --db, --admin-url and --calls are needed; --seconds at least 1, --threads 1 to 64, "
              "--sessions 1 to 256");
    const std::vector<CallLine> calls = ReadCalls(callsPath);
    if (calls.empty()) Usage("no calls in " + callsPath);
    if (chdir(workdir.c_str()) != 0) Usage("cannot change to " + workdir);

    QuoteFeed feed(workdir + "/quotes.csv");
    if (!feed.Ok()) Usage("no quotes in " + workdir + "/quotes.csv");
    setenv("TICKPORT_QUOTES", (workdir + "/quotes.csv").c_str(), 1);

    morelhost::HostOptions o;
    o.libPath = lib;
    o.logPath = workdir + "/morel-host.log";
    o.keepLogInMemory = false;
    auto* host = new morelhost::Host(o);  // kept for the life of the process, as a host does
    std::string error;
    if (!host->Open(&error)) Usage(error);

    // Each call made alone, before anything else runs.
    std::vector<std::string> alone;
    for (const CallLine& c : calls) {
        alone.push_back(host->CallOut(c.function, c.inParam));
        if (alone.back().compare(0, 5, "<out>") != 0) {
            fprintf(stderr, "morel-soak: reference call %s %s answered: %s\n", c.function.c_str(), c.inParam.c_str(),
                    morelhost::GbkToUtf8(alone.back()).c_str());
            return 2;
        }
    }
    const double rssStart = RssMiB();

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> made{0}, same{0}, clean{0}, wrong{0};
    std::atomic<int> lost{0};
    std::atomic<unsigned> versions{0};
    std::mutex shownMutex;
    int shown = 0;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::mt19937 rnd((unsigned)t * 7919u + 1);
            while (!stop) {
                const size_t i = rnd() % calls.size();
                std::string reply = host->CallOut(calls[i].function, calls[i].inParam);
                ++made;
                if (reply == alone[i]) {
                    ++same;
                } else if (IsCleanFailure(reply)) {
                    ++clean;
                } else {
                    ++wrong;
                    std::lock_guard<std::mutex> g(shownMutex);
                    if (++shown <= 5)
                        fprintf(stderr, "morel-soak: wrong reply to %s %s %s\n", calls[i].function.c_str(),
                                calls[i].inParam.c_str(), Difference(alone[i], reply).c_str());
                }
            }
        });
    // Sleeps in short steps, so that the end of the run is not held up.
    auto nap = [&](long ms) {
        for (long left = ms; left > 0 && !stop; left -= 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    std::thread feeder([&] {
        while (!stop) {
            feed.Write(versions.fetch_add(1) + 1);
            nap(1000);
        }
    });
    std::thread killer([&] {
        AdminSession admin(adminUrl);
        std::mt19937 rnd(12345);
        while (!stop) {
            nap(200 + (long)(rnd() % 2800));  // 0.2 to 3 s
            if (!stop) lost += EndOneSession(admin, db);
        }
    });

    std::atomic<int> mostSessions{0};
    std::atomic<uint64_t> samples{0};
    std::thread counter([&] {
        AdminSession admin(adminUrl);
        while (!stop) {
            const int n = CountSessions(admin, db);
            if (n >= 0) {
                ++samples;
                int most = mostSessions.load();
                while (n > most && !mostSessions.compare_exchange_weak(most, n)) {
                }
            }
            nap(100);
        }
    });

    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    double rssMinute = -1;
    while (elapsed() < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (rssMinute < 0 && elapsed() >= 60) rssMinute = RssMiB();
    }
    stop = true;
    for (auto& w : workers) w.join();
    feeder.join();
    killer.join();
    counter.join();
    const double rssEnd = RssMiB();
    if (rssMinute < 0) rssMinute = rssEnd;

    printf("soak: %.1f minutes, %d threads, PostgreSQL database %s\n", elapsed() / 60.0, threads, db.c_str());
    printf("calls made:                %llu (%.1f calls/s, %zu different calls)\n", (unsigned long long)made.load(),
           made / elapsed(), calls.size());
    printf("replies as made alone:     %llu\n", (unsigned long long)same.load());
    printf("wrong replies:             %llu\n", (unsigned long long)wrong.load());
    printf("failures answered cleanly: %llu\n", (unsigned long long)clean.load());
    printf("sessions lost:             %d\n", lost.load());
    printf("server sessions:           at most %d of the plug-in's at once (%llu samples), db/sessions %d\n",
           mostSessions.load(), (unsigned long long)samples.load(), sessions);
    printf("quote file versions:       %u\n", versions.load());
    printf("resident memory:           start %.1f MiB, after 1 minute %.1f MiB, end %.1f MiB (end %+.1f%% of 1 minute)\n",
           rssStart, rssMinute, rssEnd, rssMinute > 0 ? (rssEnd / rssMinute - 1) * 100 : 0.0);
    fflush(stdout);
    if (mostSessions > sessions)
        fprintf(stderr, "morel-soak: the server showed %d sessions of the plug-in, more than db/sessions %d\n",
                mostSessions.load(), sessions);
    return wrong == 0 && made > 0 && mostSessions <= sessions ? 0 : 1;
}
