// The plug-in losing its server connection, many times in one process, through the
// reference host loaded in-process: its session ended between calls and while calls
// run, the server restarted between calls, the server down during calls and back.
// Every reply is compared with the reply of the same call made before any loss; each
// case prints how many losses it caused and how many replies were wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HostLib.h"
#include "PgServer.h"
#include "support/Harness.h"

namespace {

const char kRelinked[] = "重新连接数据库已成功!";
const char kTrade[] = "morel_trade";

struct CallLine {
    const char* function;
    const char* inParam;
};

const CallLine kCalls[] = {
    {"get_pcf_info", "510050|1001"},
    {"get_instance_detail2", "3004"},
    {"get_purchasing_info",
     "<r><i id=\"3005\" etf=\"510050\" count=\"3\" type=\"P\" sh=\"A100000001\" shseat=\"20001\" sz=\"0100000001\" "
     "szseat=\"300001\"/><i id=\"3006\" etf=\"510050\" count=\"5\" type=\"R\" sh=\"A100000001\" shseat=\"20001\" "
     "sz=\"0100000001\" szseat=\"300001\"/></r>"},
    {"get_instance_detail2", "3002"},
    {"get_pcf_info", "159919|1002"},
};
const int kCallCount = sizeof kCalls / sizeof kCalls[0];

// The plug-in in this process, on a sample database of its own. One per process: the
// plug-in's connection and settings live as long as the process.
class InProcessPlugin {
public:
    static InProcessPlugin& Get() {
        static InProcessPlugin* p = new InProcessPlugin;
        return *p;
    }
    bool Ready() const { return m_ready; }
    const std::string& Db() const { return m_db; }

    std::string Call(int i) {
        const CallLine& c = kCalls[i % kCallCount];
        return m_host->CallOut(c.function, c.inParam);
    }
    const std::string& Expected(int i) const { return m_expected[i % kCallCount]; }

    // How many times the plug-in logged a successful re-link so far.
    int Relinks() const {
        int n = 0;
        for (const auto& l : m_host->Log().Lines())
            if (l.text == kRelinked) ++n;
        return n;
    }

private:
    InProcessPlugin() {
        m_db = pgtest::UniqueDbName("loss");
        if (!pgtest::BuildDb(m_db)) return;
        const std::string work = harness::MakeWorkdir("pg-loss");
        harness::Config cfg;
        cfg.dbname = pgtest::DbUrl(m_db);
        harness::WriteConfig(work, cfg);
        harness::WriteQuotes(work);
        // The plug-in reads its configuration and quotes from the working folder.
        if (chdir(work.c_str()) != 0) return;
        morelhost::HostOptions o;
        o.libPath = harness::BinDir() + "/libmorel_data.so";
        o.logPath = work + "/morel-host.log";
        m_host = new morelhost::Host(o);
        std::string error;
        if (!m_host->Open(&error)) {
            ADD_FAILURE() << error;
            return;
        }
        for (int i = 0; i < kCallCount; ++i) {
            m_expected.push_back(Call(i));
            if (m_expected.back().find("<ErrorMsg code=\"0\"") == std::string::npos) {
                ADD_FAILURE() << "reference call failed: " << harness::ToUtf8(m_expected.back());
                return;
            }
        }
        m_ready = true;
    }

    morelhost::Host* m_host = nullptr;  // kept for the life of the process, as a host does
    std::string m_db;
    std::vector<std::string> m_expected;
    bool m_ready = false;
};

// Where a reply parts from the expected one, for the failure message.
std::string Difference(const std::string& expected, const std::string& actual) {
    std::size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    const std::size_t from = i > 120 ? i - 120 : 0;
    return "at byte " + std::to_string(i) + "\nexpected: ..." + harness::ToUtf8(expected.substr(from, 240)) +
           "\nactual:   ..." + harness::ToUtf8(actual.substr(from, 240));
}

// A reply of a call whose database was gone: an error element with code -1 and the
// library's error text (a purchasing reply has one element per instance).
bool IsDatabaseFailure(const std::string& reply) {
    const std::size_t e = reply.find("<ErrorMsg code=\"-1\" msg=\"");
    return reply.compare(0, 5, "<out>") == 0 && e != std::string::npos &&
           reply.find("ORA-", e) < reply.find("\"/>", e);
}

class PgLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        PG_REQUIRE_SERVER();
        ASSERT_TRUE(InProcessPlugin::Get().Ready()) << "the plug-in could not be set up on the server";
    }
    void Report(const char* what, int losses, int calls, int wrong) {
        std::printf("%s: %d losses caused, %d calls, %d wrong replies\n", what, losses, calls, wrong);
    }
};

TEST_F(PgLossTest, SessionEndedBetweenCalls) {
    InProcessPlugin& p = InProcessPlugin::Get();
    pgtest::Admin admin;
    ASSERT_TRUE(admin.Ok());
    const int relinksBefore = p.Relinks();
    int losses = 0, wrong = 0, calls = 0;
    for (int round = 0; round < 40; ++round) {
        if (p.Call(round) != p.Expected(round)) ++wrong;
        losses += admin.TerminateSessions(p.Db(), kTrade);
        ++calls;
        std::string r = p.Call(round + 1);
        ++calls;
        if (r != p.Expected(round + 1)) {
            ++wrong;
            ADD_FAILURE() << "after a lost session: " << Difference(p.Expected(round + 1), r);
        }
    }
    Report("session ended between calls", losses, calls, wrong);
    EXPECT_EQ(40, losses);
    EXPECT_EQ(0, wrong);
    // Each loss cost exactly one re-link, made by the next call.
    EXPECT_EQ(losses, p.Relinks() - relinksBefore);
}

// A second session of the test watches the plug-in's and ends it while a statement of it
// runs. A statement is told from the next by the start of its transaction (each runs in
// its own), as its query_start moves between the protocol's parse and execute steps.
// The watcher never ends a session during the first two statements it saw that session
// run: one of them may be the one retry a fetch makes after re-linking, and a fetch that
// loses its retry too fails by design.
TEST_F(PgLossTest, SessionEndedWhileCallsRun) {
    InProcessPlugin& p = InProcessPlugin::Get();
    pgtest::Admin watcher;
    ASSERT_TRUE(watcher.Ok());
    const int relinksBefore = p.Relinks();
    std::atomic<bool> stop{false};
    std::atomic<int> losses{0};
    std::thread killer([&] {
        std::map<std::string, std::set<std::string>> seen;  // pid -> transaction starts seen
        std::set<std::string> ended;
        while (!stop && losses < 40) {
            std::vector<std::string> rows = watcher.Query(
                "select pid || '|' || xact_start from pg_stat_activity where datname = '" + p.Db() +
                "' and usename = '" + kTrade + "' and state = 'active' and xact_start is not null");
            for (const std::string& row : rows) {
                const std::string pid = row.substr(0, row.find('|'));
                std::set<std::string>& starts = seen[pid];
                starts.insert(row.substr(pid.size() + 1));
                if (starts.size() < 3 || ended.count(pid)) continue;
                std::vector<std::string> r = watcher.Query("select pg_terminate_backend(" + pid + ")::int");
                if (!r.empty() && r[0] == "1") {
                    ended.insert(pid);
                    ++losses;
                }
            }
        }
    });
    int calls = 0, wrong = 0;
    while (losses < 40 && calls < 20000) {
        std::string r = p.Call(calls);
        if (r != p.Expected(calls)) {
            ++wrong;
            if (wrong <= 3) ADD_FAILURE() << "while sessions were ended: " << Difference(p.Expected(calls), r);
        }
        ++calls;
    }
    stop = true;
    killer.join();
    // One more call re-links after the last loss, if that loss came after the last statement.
    for (int i = 0; i < kCallCount; ++i, ++calls)
        if (p.Call(i) != p.Expected(i)) ++wrong;
    Report("session ended while calls run", losses, calls, wrong);
    EXPECT_GE(losses, 40);
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(losses.load(), p.Relinks() - relinksBefore);
}

TEST_F(PgLossTest, ServerRestartedBetweenCalls) {
    InProcessPlugin& p = InProcessPlugin::Get();
    const int relinksBefore = p.Relinks();
    int losses = 0, wrong = 0, calls = 0;
    for (int round = 0; round < 8; ++round) {
        if (p.Call(round) != p.Expected(round)) ++wrong;
        ASSERT_TRUE(pgtest::Cluster("restart"));
        ++losses;
        std::string r = p.Call(round + 1);
        calls += 2;
        if (r != p.Expected(round + 1)) {
            ++wrong;
            ADD_FAILURE() << "after a restart: " << Difference(p.Expected(round + 1), r);
        }
    }
    Report("server restarted between calls", losses, calls, wrong);
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(losses, p.Relinks() - relinksBefore);
}

// The server goes down (alternately at once and by a fast shutdown) while a call runs and
// stays down for at least one more call; then it comes back between two calls. Calls
// made meanwhile answer code -1 with the library's error text (for a purchasing request,
// in the error element of each instance that failed); the first call after the server
// is back answers as before.
TEST_F(PgLossTest, ServerDownDuringCallsThenBack) {
    InProcessPlugin& p = InProcessPlugin::Get();
    int losses = 0, wrong = 0, calls = 0, failed = 0;
    for (int round = 0; round < 6; ++round) {
        std::atomic<bool> inCall{false}, down{false}, wantUp{false}, back{false};
        std::thread controller([&] {
            while (!inCall) std::this_thread::yield();
            pgtest::Cluster(round % 2 ? "stop" : "kill");
            down = true;
            while (!wantUp) std::this_thread::yield();
            pgtest::Cluster("up");
            back = true;
        });
        for (;;) {
            inCall = true;
            std::string r = p.Call(calls);
            ++calls;
            if (r == p.Expected(calls - 1)) continue;
            if (!IsDatabaseFailure(r)) {
                ++wrong;
                ADD_FAILURE() << "neither the reply nor a database failure: " << Difference(p.Expected(calls - 1), r);
            }
            ++failed;
            if (down) break;
        }
        wantUp = true;
        controller.join();
        ++losses;
        std::string r = p.Call(calls);
        ++calls;
        if (r != p.Expected(calls - 1)) {
            ++wrong;
            ADD_FAILURE() << "first call after the server came back: " << Difference(p.Expected(calls - 1), r);
        }
    }
    Report("server down during calls", losses, calls, wrong);
    std::printf("server down during calls: %d calls answered code -1 while it was down\n", failed);
    EXPECT_EQ(0, wrong);
    EXPECT_GE(failed, losses);
}

}  // namespace
