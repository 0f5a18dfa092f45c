// morel-soak: one host process making mixed calls of the three business functions on
// several threads against a PostgreSQL database for a given time, while the quote file
// is rewritten every second with prices the calls read and the plug-in's server sessions
// are ended at random; the plug-in's sessions on the server are counted now and then
// against db/sessions. scripts/soak prepares the server, the database and the working
// folder, then runs it.
//
// How the replies are judged (the rules a longer or wider soak keeps):
//  - The quote feed cycles through kPriceSets price sets: version v of the file has
//    every price and volume of the sample moved by (v mod kPriceSets) steps, so every
//    version changes what the calls read, and each record a call holds is superseded
//    while calls run. The market-data library looks at the file on every fetch and keeps
//    no superseded record for a retention time (TICKPORT_CHECK_MS=0, TICKPORT_RETAIN_MS=0):
//    only the library's promise that a call reads one reading of the file to its end keeps
//    a call's records valid.
//  - Before the run every call is made alone at each price set: its references.
//  - A reply is right when it equals the call's reference at the price set of a version
//    the call may have read: one written from just before the call began to just after it
//    ended. A call reads one version whole, so a reply mixing two is wrong.
//  - A reply that is no such reference is a clean failure only when it is a session loss
//    (the error envelope and nothing else, with the database library's ORA-03113 or
//    ORA-03114 and no other error: a fetch that lost its session twice) on a call whose
//    references succeeded. The same session loss on a call whose references are failures
//    is counted apart and is no fault either. Every other reply is wrong: a failure of
//    another kind (a missing table: ORA-00942), a price other than the versions', a reply
//    cut short.
//  - --plant table|price plants a fault for the middle third of the run (a table the calls
//    read renamed; a price the calls read changed in the file behind the references'
//    back); the run must then find wrong replies.
//  - --in-place makes the feed rewrite the file in place (truncated, half written, a pause,
//    the rest) instead of renaming a new file over it, with TICKPORT_SETTLE_MS 300: a
//    partial reading served would give a wrong reply.
//
//  - The plug-in's sessions seen on the server (sampled every 0.1 s) never exceed the
//    db/sessions of the configuration.
//  - --failover-kill CMD --failover-promote CMD --failover-admin-url URL: halfway through
//    the run CMD loses the primary and CMD promotes a standby (the name in the
//    configuration lists both), after which URL (the standby's superuser) ends and
//    counts the sessions. From the loss until 5 s after the promotion a reply whose
//    error elements (the call's, or those of the instances of a purchasing request)
//    name only lost sessions (ORA-03113, ORA-03114, ORA-00028) is a clean failure too.
//    The run prints the longest time from the loss on without a correct reply.
//
// Exit status: 0 no wrong reply and no more sessions than db/sessions (with --plant: the
// planted fault was found), 1 otherwise, 2 bad arguments or a reference call that failed.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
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
    "                  [--sessions N] [--plant table|price] [--in-place] [--lib PATH]\n"
    "  DIR holds if-config.xml (pointing at database NAME) and quotes.csv; URL is a\n"
    "  superuser's, used to end the plug-in's sessions (and to plant a fault); FILE has\n"
    "  one call per line, NAME<TAB>IN_PARAM. --sessions: the db/sessions of DIR's\n"
    "  if-config.xml, which the plug-in's sessions seen on the server (sampled) must not\n"
    "  exceed. Defaults: 60 seconds, 4 threads, 1 session.\n"
    "  --plant: rename tstockinfo, or change a price the calls read, for the middle third\n"
    "  of the run; the run then exits 0 only when it found wrong replies.\n"
    "  --failover-kill CMD --failover-promote CMD --failover-admin-url URL: lose the primary\n"
    "  and promote the standby halfway (shell commands); URL is the standby's superuser.\n";

const int kPriceSets = 8;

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

bool Succeeded(const std::string& reply) {
    static const std::string head = "<out><ErrorMsg code=\"0\" ";
    return reply.compare(0, head.size(), head) == 0;
}

// The envelope of a call whose database session was gone twice within one fetch: code
// -1, nothing but the error element, and of the database library's errors only the lost
// session (ORA-03113 end-of-file on the channel, ORA-03114 not connected).
// A reply of a failover: one or more error elements of code -1 (the call's, or of
// instances of a purchasing request), every database error among them a lost session.
bool IsFailoverLoss(const std::string& reply) {
    if (reply.compare(0, 5, "<out>") != 0) return false;
    const std::string element = "<ErrorMsg code=\"-1\" msg=\"";
    bool lost = false;
    for (size_t e = reply.find(element); e != std::string::npos; e = reply.find(element, e + 1)) {
        const size_t end = reply.find("\"/>", e);
        if (end == std::string::npos) return false;
        for (size_t at = reply.find("ORA-", e); at < end; at = reply.find("ORA-", at + 4)) {
            const std::string code = reply.substr(at, 10);
            if (code != "ORA-03113:" && code != "ORA-03114:" && code != "ORA-00028:") return false;
            lost = true;
        }
    }
    return lost;
}

bool IsSessionLoss(const std::string& reply) {
    const std::string head = "<out><ErrorMsg code=\"-1\" msg=\"", tail = "\"/></out>";
    if (reply.size() < head.size() + tail.size() || reply.compare(0, head.size(), head) != 0 ||
        reply.compare(reply.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string msg = reply.substr(head.size(), reply.size() - head.size() - tail.size());
    if (msg.find('"') != std::string::npos) return false;
    bool lost = false;
    for (size_t at = msg.find("ORA-"); at != std::string::npos; at = msg.find("ORA-", at + 4)) {
        const std::string code = msg.substr(at, 10);
        if (code != "ORA-03113:" && code != "ORA-03114:") return false;
        lost = true;
    }
    return lost;
}

std::string Difference(const std::string& expected, const std::string& actual) {
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    const size_t from = i > 100 ? i - 100 : 0;
    return "at byte " + std::to_string(i) + "\n  alone: ..." + morelhost::GbkToUtf8(expected.substr(from, 200)) +
           "\n  now:   ..." + morelhost::GbkToUtf8(actual.substr(from, 200));
}

// Writes the quote file as version v: the sample's lines (in their order or reversed)
// with every price moved by (v mod kPriceSets) hundredths and every volume by as many
// hundreds; a planted version moves the last price of 600000 by one more unit.
class QuoteFeed {
public:
    explicit QuoteFeed(const std::string& path) : m_path(path) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> fields;
            std::stringstream ss(line);
            for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
            if (fields.size() >= 3) m_lines.push_back(fields);
        }
    }
    bool Ok() const { return !m_lines.empty(); }
    // inPlace: the file itself truncated and written in two halves 5 ms apart.
    // false when the file could not be written whole (a full disk): nothing is renamed
    // over the file then, and the version stays the one before.
    bool Write(unsigned v, bool planted = false, bool inPlace = false) {
        const int step = (int)(v % kPriceSets);
        std::ostringstream out;
        out << "# version " << v << "\n";
        std::vector<std::vector<std::string>> lines = m_lines;
        if (v % 2) std::reverse(lines.begin(), lines.end());
        char buf[64];
        for (const auto& l : lines) {
            out << l[0] << "," << l[1];
            for (size_t i = 2; i < l.size(); ++i) {
                // Fields 2-12 and 23-32 are prices, 13-22 and 33-42 volumes.
                const bool volume = (i >= 13 && i <= 22) || i >= 33;
                if (volume) {
                    snprintf(buf, sizeof buf, ",%ld", std::atol(l[i].c_str()) + 100L * step);
                } else {
                    double price = std::atof(l[i].c_str()) + step / 100.0;
                    if (planted && i == 2 && l[1] == "600000") price += 1.0;
                    snprintf(buf, sizeof buf, ",%.2f", price);
                }
                out << buf;
            }
            out << "\n";
        }
        if (inPlace) {
            const std::string text = out.str();
            std::ofstream f(m_path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
            f.write(text.data(), (std::streamsize)(text.size() / 2)).flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f.write(text.data() + text.size() / 2, (std::streamsize)(text.size() - text.size() / 2));
            f.close();
            return !f.fail();
        }
        const std::string tmp = m_path + ".new";
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            f << out.str();
            f.close();
            if (f.fail()) {
                fprintf(stderr, "morel-soak: the quote file could not be written (%s): version %u left out\n",
                        strerror(errno), v);
                std::remove(tmp.c_str());
                return false;
            }
        }
        return std::rename(tmp.c_str(), m_path.c_str()) == 0;
    }

private:
    std::string m_path;
    std::vector<std::vector<std::string>> m_lines;
};

// A superuser's session of its own: ends one of the plug-in's sessions now and then, and
// runs the statements of a planted fault.
class Admin {
public:
    explicit Admin(const std::string& url) : m_url(url) {}
    ~Admin() { PQfinish(m_conn); }
    // The first column of the first row of a statement's answer ("" on failure).
    std::string Run(const std::string& sql) {
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            PQfinish(m_conn);
            m_conn = PQconnectdb(m_url.c_str());
            if (PQstatus(m_conn) != CONNECTION_OK) return "";
        }
        PGresult* res = PQexec(m_conn, sql.c_str());
        std::string v = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 ? PQgetvalue(res, 0, 0) : "";
        if (PQresultStatus(res) == PGRES_COMMAND_OK) v = "ok";
        PQclear(res);
        return v;
    }
    // Ends one of the plug-in's sessions on the database, chosen at random; 1 when one
    // was ended.
    int EndOne(const std::string& db) {
        return std::atoi(
            Run("select count(*) from (select pid " + PluginSessions(db) + " order by random() limit 1) s "
                "where pg_terminate_backend(s.pid)")
                .c_str());
    }
    // The plug-in's sessions on the database now, or -1.
    int Count(const std::string& db) {
        const std::string n = Run("select count(*) " + PluginSessions(db));
        return n.empty() ? -1 : std::atoi(n.c_str());
    }

private:
    // The plug-in's sessions: those of its two accounts on the database.
    static std::string PluginSessions(const std::string& db) {
        return "from pg_stat_activity where datname = '" + db +
               "' and usename in ('morel_ro', 'morel_trade') and pid <> pg_backend_pid()";
    }
    std::string m_url;
    PGconn* m_conn = nullptr;
};

// The market-data library's counts of its readings, through its diagnostic exports.
struct QuoteCounts {
    unsigned long long taken = 0, supersededWhileHeld = 0;
    unsigned long heldNow = 0;
    bool known = false;
};
QuoteCounts ReadQuoteCounts() {
    QuoteCounts c;
    void* lib = dlopen("libtickport.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return c;
    auto taken = (unsigned long long (*)())dlsym(lib, "tickportVersionsTaken");
    auto superseded = (unsigned long long (*)())dlsym(lib, "tickportSupersededWhileHeld");
    auto held = (unsigned long (*)())dlsym(lib, "tickportHeldVersions");
    if (taken && superseded && held) {
        c.taken = taken();
        c.supersededWhileHeld = superseded();
        c.heldNow = held();
        c.known = true;
    }
    dlclose(lib);
    return c;
}

[[noreturn]] void Usage(const std::string& why) {
    if (!why.empty()) fprintf(stderr, "morel-soak: %s\n", why.c_str());
    fputs(kUsage, stderr);
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string workdir, db, adminUrl, lib, callsPath, plant, failKill, failPromote, failAdminUrl;
    long seconds = 60;
    int threads = 4, sessions = 1;
    bool inPlace = false;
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
        else if (a == "--plant") plant = value();
        else if (a == "--sessions") sessions = std::atoi(value().c_str());
        else if (a == "--failover-kill") failKill = value();
        else if (a == "--failover-promote") failPromote = value();
        else if (a == "--failover-admin-url") failAdminUrl = value();
        else if (a == "--in-place") inPlace = true;
        else Usage("unknown argument " + a);
    }
    if (workdir.empty() || db.empty() || adminUrl.empty() || callsPath.empty() || seconds < 1 || threads < 1 ||
        threads > 64 || sessions < 1 || sessions > 256)
        Usage("--workdir, --db, --admin-url and --calls are needed; --seconds at least 1, --threads 1 to 64, "
              "--sessions 1 to 256");
    if (!plant.empty() && plant != "table" && plant != "price") Usage("--plant takes table or price");
    const bool failover = !failKill.empty();
    if (failover != !failPromote.empty() || failover != !failAdminUrl.empty() || (failover && !plant.empty()))
        Usage("--failover-kill, --failover-promote and --failover-admin-url go together, without --plant");
    const std::vector<CallLine> calls = ReadCalls(callsPath);
    if (calls.empty()) Usage("no calls in " + callsPath);
    if (chdir(workdir.c_str()) != 0) Usage("cannot change to " + workdir);

    QuoteFeed feed(workdir + "/quotes.csv");
    if (!feed.Ok()) Usage("no quotes in " + workdir + "/quotes.csv");
    feed.Write(0);
    setenv("TICKPORT_QUOTES", (workdir + "/quotes.csv").c_str(), 1);
    setenv("TICKPORT_CHECK_MS", "0", 1);
    setenv("TICKPORT_RETAIN_MS", "0", 1);
    if (inPlace) setenv("TICKPORT_SETTLE_MS", "300", 1);

    morelhost::HostOptions o;
    o.libPath = lib;
    o.logPath = workdir + "/morel-host.log";
    o.keepLogInMemory = false;
    auto* host = new morelhost::Host(o);  // kept for the life of the process, as a host does
    std::string error;
    if (!host->Open(&error)) Usage(error);

    // Each call made alone at each price set, before anything else runs: alone[k][i].
    std::vector<std::vector<std::string>> alone(kPriceSets);
    for (int k = 0; k < kPriceSets; ++k) {
        feed.Write((unsigned)k);
        for (const CallLine& c : calls) {
            alone[k].push_back(host->CallOut(c.function, c.inParam));
            if (alone[k].back().compare(0, 5, "<out>") != 0) {
                fprintf(stderr, "morel-soak: reference call %s %s answered: %s\n", c.function.c_str(),
                        c.inParam.c_str(), morelhost::GbkToUtf8(alone[k].back()).c_str());
                return 2;
            }
        }
    }
    std::vector<bool> referenceSucceeded;
    size_t quoteDependent = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        bool ok = true, differs = false;
        for (int k = 0; k < kPriceSets; ++k) {
            ok = ok && Succeeded(alone[k][i]);
            differs = differs || alone[k][i] != alone[0][i];
        }
        referenceSucceeded.push_back(ok);
        quoteDependent += differs;
    }
    const double rssStart = RssMiB();
    const QuoteCounts countsStart = ReadQuoteCounts();

    std::atomic<bool> stop{false}, planted{false};
    std::atomic<uint64_t> made{0}, same{0}, clean{0}, lostOnFailing{0}, wrong{0}, wrongWhilePlanted{0};
    std::atomic<uint64_t> bySet[kPriceSets] = {};
    std::atomic<int> lost{0};
    // The failover: from the loss until 5 s after the promotion (seconds since the start),
    // and the longest time from the loss on without a correct reply.
    std::atomic<bool> failingOver{false}, failedOver{false};
    std::atomic<uint64_t> failoverLosses{0};
    std::mutex goodMutex;
    double lossAt = -1, lastGood = -1, longestGap = 0;
    const auto runStart = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count(); };
    // The last version of the quote file written whole (the feed counts after the rename).
    std::atomic<unsigned> version{(unsigned)kPriceSets - 1};
    std::atomic<unsigned> written{0};
    std::mutex shownMutex;
    int shown = 0;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::mt19937 rnd((unsigned)t * 7919u + 1);
            while (!stop) {
                const size_t i = rnd() % calls.size();
                const unsigned first = version.load() - 1;  // one before, for a reading that failed
                std::string reply = host->CallOut(calls[i].function, calls[i].inParam);
                const unsigned last = version.load() + 1;  // renamed, not counted yet
                ++made;
                int matched = -1;
                for (unsigned v = first; v <= last && matched < 0 && v - first < (unsigned)kPriceSets; ++v)
                    if (reply == alone[v % kPriceSets][i]) matched = (int)(v % kPriceSets);
                if (matched >= 0) {
                    ++same;
                    ++bySet[matched];
                    std::lock_guard<std::mutex> g(goodMutex);
                    const double now = since();
                    if (lossAt >= 0) longestGap = std::max(longestGap, now - std::max(lastGood, lossAt));
                    lastGood = std::max(lastGood, now);
                } else if (IsSessionLoss(reply)) {
                    ++(referenceSucceeded[i] ? clean : lostOnFailing);
                    if (failingOver) ++failoverLosses;
                } else if (failingOver && IsFailoverLoss(reply)) {
                    ++clean;
                    ++failoverLosses;
                } else {
                    ++wrong;
                    if (planted) ++wrongWhilePlanted;
                    std::lock_guard<std::mutex> g(shownMutex);
                    if (++shown <= 5)
                        fprintf(stderr, "morel-soak: wrong reply to %s %s %s\n", calls[i].function.c_str(),
                                calls[i].inParam.c_str(),
                                Difference(alone[(first + 1) % kPriceSets][i], reply).c_str());
                }
            }
        });
    // Sleeps in short steps, so that the end of the run is not held up.
    auto nap = [&](long ms) {
        for (long left = ms; left > 0 && !stop; left -= 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    std::thread feeder([&] {
        while (!stop) {
            nap(1000);
            if (stop) break;
            const unsigned v = version.load() + 1;
            if (!feed.Write(v, planted && plant == "price", inPlace)) continue;
            version = v;
            ++written;
        }
    });
    std::thread killer([&] {
        Admin k(adminUrl), promoted(failAdminUrl);
        std::mt19937 rnd(12345);
        while (!stop) {
            nap(200 + (long)(rnd() % 2800));  // 0.2 to 3 s
            if (!stop) lost += (failedOver ? promoted : k).EndOne(db);
        }
    });
    std::atomic<int> mostSessions{0};
    std::atomic<uint64_t> samples{0};
    std::thread counter([&] {
        Admin admin(adminUrl), promoted(failAdminUrl);
        while (!stop) {
            const int n = (failedOver ? promoted : admin).Count(db);
            if (n >= 0) {
                ++samples;
                int most = mostSessions.load();
                while (n > most && !mostSessions.compare_exchange_weak(most, n)) {
                }
            }
            nap(100);
        }
    });
    // The planted table fault: tstockinfo renamed, through a superuser's session on the
    // soak's database, and named back.
    Admin dbAdmin(adminUrl.substr(0, adminUrl.rfind('/') + 1) + db);
    auto rename = [&](const char* from, const char* to) {
        if (dbAdmin.Run(std::string("alter table ") + from + " rename to " + to) != "ok")
            fprintf(stderr, "morel-soak: could not rename %s to %s\n", from, to);
    };

    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    double rssMinute = -1;
    bool plantDone = false;
    double promotedAt = -1, promoteMs = -1;
    while (elapsed() < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (rssMinute < 0 && elapsed() >= 60) rssMinute = RssMiB();
        if (!plant.empty() && !planted && !plantDone && elapsed() >= seconds / 3.0) {
            if (plant == "table") rename("tstockinfo", "tstockinfo_planted");
            planted = true;
        }
        if (failover && lossAt < 0 && elapsed() >= seconds / 2.0) {
            {
                std::lock_guard<std::mutex> g(goodMutex);
                lossAt = since();
            }
            failingOver = true;
            if (std::system(failKill.c_str()) != 0) fprintf(stderr, "morel-soak: failed: %s\n", failKill.c_str());
            const double promoteStart = since();
            if (std::system(failPromote.c_str()) != 0)
                fprintf(stderr, "morel-soak: failed: %s\n", failPromote.c_str());
            promotedAt = since();
            promoteMs = (promotedAt - promoteStart) * 1000;
            failedOver = true;
        }
        if (failingOver && promotedAt >= 0 && since() >= promotedAt + 5) failingOver = false;
        if (planted && elapsed() >= 2.0 * seconds / 3.0) {
            planted = false;
            plantDone = true;
            if (plant == "table") rename("tstockinfo_planted", "tstockinfo");
        }
    }
    stop = true;
    for (auto& w : workers) w.join();
    feeder.join();
    killer.join();
    counter.join();
    if (planted && plant == "table") rename("tstockinfo_planted", "tstockinfo");
    const double rssEnd = RssMiB();
    if (rssMinute < 0) rssMinute = rssEnd;
    const QuoteCounts countsEnd = ReadQuoteCounts();

    printf("soak: %.1f minutes, %d threads, PostgreSQL database %s%s\n", elapsed() / 60.0, threads, db.c_str(),
           plant.empty() ? "" : (", planted fault: " + plant).c_str());
    printf("calls made:                %llu (%.1f calls/s, %zu different calls, %zu of them read quotes)\n",
           (unsigned long long)made.load(), made / elapsed(), calls.size(), quoteDependent);
    std::string sets;
    for (int k = 0; k < kPriceSets; ++k) sets += (k ? " " : "") + std::to_string(bySet[k].load());
    printf("replies as made alone:     %llu (at the price sets 0-%d: %s)\n", (unsigned long long)same.load(),
           kPriceSets - 1, sets.c_str());
    printf("wrong replies:             %llu\n", (unsigned long long)wrong.load());
    printf("failures answered cleanly: %llu (a lost session on a call that succeeds alone)\n",
           (unsigned long long)clean.load());
    printf("lost session, failing call: %llu (a call that fails alone, failing with a lost session)\n",
           (unsigned long long)lostOnFailing.load());
    printf("sessions lost:             %d\n", lost.load());
    printf("server sessions:           at most %d of the plug-in's at once (%llu samples), db/sessions %d\n",
           mostSessions.load(), (unsigned long long)samples.load(), sessions);
    printf("quote versions written:    %u (each moving every price the calls read)\n", written.load());
    if (countsStart.known && countsEnd.known)
        printf("quote readings:            %llu taken, %llu superseded while a call read them, %lu held at the end\n",
               countsEnd.taken - countsStart.taken, countsEnd.supersededWhileHeld - countsStart.supersededWhileHeld,
               countsEnd.heldNow);
    printf("resident memory:           start %.1f MiB, after 1 minute %.1f MiB, end %.1f MiB (end %+.1f%% of 1 minute)\n",
           rssStart, rssMinute, rssEnd, rssMinute > 0 ? (rssEnd / rssMinute - 1) * 100 : 0.0);
    if (failover) {
        std::lock_guard<std::mutex> g(goodMutex);
        printf("failover:                  primary lost at %.1f s, promotion took %.0f ms, longest time without a "
               "correct reply %.0f ms, %llu calls failed cleanly around it\n",
               lossAt, promoteMs, longestGap * 1000, (unsigned long long)failoverLosses.load());
    }
    if (!plant.empty()) {
        printf("planted fault %s:       %s (%llu wrong replies while it was planted)\n", plant.c_str(),
               wrongWhilePlanted > 0 ? "found" : "NOT FOUND", (unsigned long long)wrongWhilePlanted.load());
        fflush(stdout);
        return wrongWhilePlanted > 0 && made > 0 ? 0 : 1;
    }
    fflush(stdout);
    if (mostSessions > sessions)
        fprintf(stderr, "morel-soak: the server showed %d sessions of the plug-in, more than db/sessions %d\n",
                mostSessions.load(), sessions);
    return wrong == 0 && made > 0 && mostSessions <= sessions ? 0 : 1;
}
