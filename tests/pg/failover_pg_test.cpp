// The plug-in on a replicated pair: a primary and a hot standby streaming from it
// (db/pg/cluster standby), named together in one multi-host URI. Four threads on four
// sessions make the parity calls in a loop; the primary is shut down at once (its
// connections just break) and the standby promoted. Every reply must be the reply the
// call gave before, or a clean failure of the lost session (code -1 with the library's
// error text): never another answer with code 0. Each test prints its outage: from the
// loss of the primary to the first correct reply after it, and the calls that failed.
// One plug-in per process: run each test alone (as CTest does).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostLib.h"
#include "PgServer.h"
#include "support/Harness.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kPgCtl[] = "/usr/lib/postgresql/15/bin/pg_ctl";

// db/pg/cluster COMMAND DIR [MORE]; false with the output reported.
bool Cluster(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {harness::SourceDir() + "/db/pg/cluster"};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::RunResult r = harness::RunProgram(argv, harness::SourceDir(), {}, 120);
    if (r.exitCode == 0) return true;
    ADD_FAILURE() << "db/pg/cluster " << args[0] << ": " << r.out << r.err;
    return false;
}

// NAME=VALUE of a server's settings file.
std::string Setting(const std::string& dir, const std::string& name) {
    for (const std::string& line : harness::SplitAt(harness::ReadFile(dir + "/env"), '\n'))
        if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    return std::string();
}

std::string PortOf(const std::string& url) { return url.substr(url.rfind(':') + 1); }

// A reply of a call whose session was lost: an error element (of the call, or of one
// instance of a purchasing request) with code -1 and the library's error text.
bool IsCleanFailure(const std::string& reply) {
    if (reply.compare(0, 5, "<out>") != 0) return false;
    const std::string element = "<ErrorMsg code=\"-1\" msg=\"";
    for (std::size_t e = reply.find(element); e != std::string::npos; e = reply.find(element, e + 1))
        if (reply.find("ORA-", e) < reply.find("\"/>", e)) return true;
    return false;
}

// The pair, the sample database on the primary, and the plug-in in this process on both.
class PgFailoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kPgCtl, X_OK) != 0) GTEST_SKIP() << "no PostgreSQL 15 server programs (scripts/deps postgres)";
        static bool loaded = false;
        if (loaded) GTEST_SKIP() << "one plug-in per process: run this test alone";
        loaded = true;
        char tmpl[] = "/tmp/morel-pair-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        m_dir = tmpl;
        chmod(tmpl, 0755);  // the servers run as postgres when the tests run as root
        m_primary = m_dir + "/primary";
        m_standby = m_dir + "/standby";
        ASSERT_TRUE(Cluster({"start", m_primary}));
        ASSERT_EQ(0, harness::RunProgram({harness::SourceDir() + "/db/build", "--postgres",
                                          Setting(m_primary, "MOREL_PG_ADMIN_URL"), "trade"},
                                         harness::SourceDir(), {}, 300)
                         .exitCode);
        ASSERT_TRUE(Cluster({"standby", m_standby, m_primary}));
    }
    void TearDown() override {
        if (m_dir.empty()) return;
        harness::RunProgram({harness::SourceDir() + "/db/pg/cluster", "destroy", m_standby}, "/");
        harness::RunProgram({harness::SourceDir() + "/db/pg/cluster", "destroy", m_primary}, "/");
        harness::RunProgram({"/bin/rm", "-rf", m_dir}, "/");
    }

    // The plug-in on "primary,standby" with the given target_session_attrs, 4 sessions.
    bool Load(const std::string& attrs) {
        const std::string url = "postgresql://127.0.0.1:" + PortOf(Setting(m_primary, "MOREL_PG_URL")) +
                                ",127.0.0.1:" + PortOf(Setting(m_standby, "MOREL_PG_URL")) +
                                "/trade?target_session_attrs=" + attrs;
        const std::string work = harness::MakeWorkdir("pg-pair-" + attrs);
        harness::Config cfg;
        cfg.dbname = url;
        cfg.sessions = "4";
        harness::WriteConfig(work, cfg);
        harness::WriteQuotes(work);
        if (chdir(work.c_str()) != 0) return false;
        morelhost::HostOptions o;
        o.libPath = harness::BinDir() + "/libmorel_data.so";
        o.logPath = work + "/morel-host.log";
        m_host = new morelhost::Host(o);  // kept for the life of the process, as a host does
        std::string error;
        if (!m_host->Open(&error)) {
            ADD_FAILURE() << error;
            return false;
        }
        for (const std::string& line : pgtest::ParityCalls()) {
            const std::size_t tab = line.find('\t');
            m_calls.push_back({line.substr(0, tab), line.substr(tab + 1)});
            m_expected.push_back(m_host->CallOut(m_calls.back().first, m_calls.back().second));
        }
        return true;
    }

    struct Outcome {
        long long outageMs = -1;      // the longest time from the loss on without a correct reply
        long long afterPromoteMs = -1;  // the promotion to the first correct reply after it
        long long lossMs = 0;         // the time the loss itself took (the shutdown)
        int calls = 0, failed = 0, wrong = 0;
    };

    // Four threads call until each has answered 20 calls correctly after the promotion
    // (or 120 s have passed); the primary goes ("kill": shut down at once, "freeze":
    // stopped, its connections kept) once each thread has made a full round.
    Outcome Run(const char* loss = "kill") {
        Outcome o;
        std::mutex m;
        std::condition_variable cv;
        int warm = 0;
        std::atomic<bool> stop{false};
        std::atomic<long long> killAt{-1}, lostAt{-1}, promotedAt{-1}, firstAfterPromote{-1};
        long long lastGood = -1, longestGap = -1;  // under m
        std::atomic<int> calls{0}, failed{0}, wrong{0}, settled{0};
        const Clock::time_point t0 = Clock::now();
        const auto now = [&] {
            return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        };
        const auto firstAfter = [](std::atomic<long long>& first, long long at) {
            long long none = -1;
            first.compare_exchange_strong(none, at);
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                int good = 0;
                for (std::size_t k = t;; ++k) {
                    const std::size_t i = k % m_calls.size();
                    const long long started = now();
                    const std::string r = m_host->CallOut(m_calls[i].first, m_calls[i].second);
                    const long long done = now();
                    ++calls;
                    if (r == m_expected[i]) {
                        if (killAt >= 0) {
                            std::lock_guard<std::mutex> lock(m);
                            const long long from = lastGood > killAt ? lastGood : killAt.load();
                            if (done - from > longestGap) longestGap = done - from;
                            if (done > lastGood) lastGood = done;
                        }
                        if (promotedAt >= 0 && started >= promotedAt) {
                            firstAfter(firstAfterPromote, done);
                            if (++good == 20) ++settled;
                        }
                    } else if (IsCleanFailure(r)) {
                        ++failed;
                    } else if (++wrong <= 3) {
                        ADD_FAILURE() << "neither the reply nor a clean failure: " << m_calls[i].first << " "
                                      << m_calls[i].second << "\nexpected: " << harness::ToUtf8(m_expected[i])
                                      << "\nactual:   " << harness::ToUtf8(r);
                    }
                    if (k - t == m_calls.size()) {
                        std::lock_guard<std::mutex> lock(m);
                        ++warm;
                        cv.notify_all();
                    }
                    if (stop) return;
                }
            });
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::seconds(120), [&] { return warm == 4; });
        }
        EXPECT_EQ(4, warm) << "the calls did not get going";
        // Each moment is taken once the step is done: a call started after it cannot have
        // been answered by the server before it.
        killAt = now();
        EXPECT_TRUE(Cluster({loss, m_primary}));
        lostAt = now();
        o.lossMs = lostAt - killAt;
        EXPECT_TRUE(Cluster({"promote", m_standby}));
        promotedAt = now();
        const long long deadline = now() + 120000;
        while (settled < 4 && now() < deadline) std::this_thread::yield();
        stop = true;
        for (auto& th : threads) th.join();
        EXPECT_EQ(4, settled.load()) << "calls did not answer again after the promotion";
        o.calls = calls;
        o.failed = failed;
        o.wrong = wrong;
        {
            std::lock_guard<std::mutex> lock(m);
            o.outageMs = longestGap;
        }
        if (firstAfterPromote >= 0) o.afterPromoteMs = firstAfterPromote - promotedAt;
        return o;
    }

    void Report(const char* attrs, const Outcome& o) {
        std::printf("failover %s: outage %lld ms (answering %lld ms after the promotion, the loss took %lld ms), "
                    "%d calls, %d failed, %d wrong\n",
                    attrs, o.outageMs, o.afterPromoteMs, o.lossMs, o.calls, o.failed, o.wrong);
    }

    std::string m_dir, m_primary, m_standby;
    morelhost::Host* m_host = nullptr;
    std::vector<std::pair<std::string, std::string>> m_calls;
    std::vector<std::string> m_expected;
};

// Sessions on the primary: calls fail cleanly from the loss until the promotion, then
// answer again on the promoted standby.
TEST_F(PgFailoverTest, ReadWriteCallsFailCleanlyUntilThePromotion) {
    ASSERT_TRUE(Load("read-write"));
    const Outcome o = Run();
    Report("read-write", o);
    EXPECT_EQ(0, o.wrong);
    EXPECT_GE(o.afterPromoteMs, 0);
    EXPECT_LT(o.afterPromoteMs, 30000) << "calls answered again too late after the promotion";
}

// A primary that stops answering but keeps its connections: the calls in flight are
// given up at the silence limit, and their re-link passes over the frozen host (it
// never lets a session start) at the connection limit to the promoted standby.
TEST_F(PgFailoverTest, FrozenPrimaryIsGivenUpAtTheSilenceLimit) {
    setenv("SQLBRIDGE_SERVER_SILENCE_MS", "3000", 1);
    setenv("SQLBRIDGE_CONNECT_TIMEOUT_MS", "2000", 1);
    ASSERT_TRUE(Load("read-write"));
    const Outcome o = Run("freeze");
    Report("read-write, frozen primary", o);
    Cluster({"thaw", m_primary});
    EXPECT_EQ(0, o.wrong);
    EXPECT_GE(o.afterPromoteMs, 0);
    EXPECT_LT(o.afterPromoteMs, 30000) << "the frozen primary held the calls";
}

// Sessions on the standby: the loss of the primary costs no call.
TEST_F(PgFailoverTest, PreferStandbyRidesThroughTheLoss) {
    ASSERT_TRUE(Load("prefer-standby"));
    const Outcome o = Run();
    Report("prefer-standby", o);
    EXPECT_EQ(0, o.wrong);
    EXPECT_EQ(0, o.failed);
}

}  // namespace
