// The plug-in on a PostgreSQL server through morel-host: one table of business calls
// answered with the same reply bytes as on SQLite, a privileged account the server
// refuses ending the host as a failed connection must, and further sessions the server
// refuses leaving the calls on the sessions open.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "PgServer.h"
#include "support/Harness.h"

namespace {

const char kAccounts[] = "sh=\"A100000001\" shseat=\"20001\" sz=\"0100000001\" szseat=\"300001\"";

std::string Purchase(const std::string& items) { return "get_purchasing_info\t<r>" + items + "</r>"; }
std::string Item(const std::string& id, const std::string& etf, int count, const char* type) {
    return "<i id=\"" + id + "\" etf=\"" + etf + "\" count=\"" + std::to_string(count) + "\" type=\"" + type + "\" " +
           kAccounts + "/>";
}

// The instance detail lists its stocks in the order the database returns the holdings
// query's rows, which asks for none: its stock lines compare as a set of lines.
std::string Comparable(const std::string& call, const std::string& reply) {
    if (call.compare(0, 20, "get_instance_detail2") != 0) return reply;
    std::vector<std::string> lines = harness::SplitAt(reply, '\n');
    if (lines.size() > 2) std::sort(lines.begin() + 1, lines.end() - 1);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

struct Side {
    std::string workdir;
    std::vector<std::string> replies;
};

Side RunBatch(const std::string& name, const std::string& dbname, const std::string& quotes,
              const std::vector<std::string>& calls) {
    Side s;
    s.workdir = harness::MakeWorkdir(name);
    harness::Config cfg;
    cfg.dbname = dbname;
    harness::WriteConfig(s.workdir, cfg);
    harness::WriteQuotes(s.workdir, quotes);
    std::string batch;
    for (const auto& c : calls) batch += c + "\n";
    harness::WriteFile(s.workdir + "/calls.txt", batch);
    harness::RunResult r = harness::RunHost(s.workdir, {"--raw", "--print0", "batch", s.workdir + "/calls.txt"});
    EXPECT_EQ(0, r.exitCode) << name << ": " << r.err;
    s.replies = harness::SplitAt(r.out, '\0');
    return s;
}

TEST(PgHost, RepliesMatchSqlite) {
    PG_REQUIRE_SERVER();
    enum Kind { kSample, kWithoutOptional, kGenerated };
    struct Variant {
        const char* name;
        Kind kind;
        std::vector<std::string> calls;
    };
    std::vector<std::string> sampleCalls = pgtest::ParityCalls();
    for (const char* more : {"get_pcf_info\t159919|1002", "get_pcf_info\t510050|4711", "get_instance_detail2\t3005",
                             "get_instance_detail2\t3006", "get_instance_detail2\t3007", "get_instance_detail2\t3008"})
        sampleCalls.push_back(more);
    sampleCalls.push_back(Purchase(Item("3008", "159919", 1, "R") + Item("3007", "159901", 2, "R")));
    sampleCalls.push_back(Purchase(Item("3005", "510050", 2, "P") + Item("3001", "510050", 1, "P")));
    const Variant variants[] = {
        {"sample", kSample, sampleCalls},
        {"older-database", kWithoutOptional,
         {"get_pcf_info\t510050|1001", "get_instance_detail2\t3002", "get_instance_detail2\t3004",
          Purchase(Item("3005", "510050", 3, "P") + Item("3006", "510050", 5, "R"))}},
        {"generated", kGenerated,
         {"get_pcf_info\tGEN001|1001", "get_pcf_info\tGEN001|1", "get_instance_detail2\t9001",
          "get_instance_detail2\t9002", "get_instance_detail2\t9003",
          Purchase(Item("9001", "GEN001", 2, "P") + Item("9002", "GEN001", 1, "R"))}},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string dir = harness::MakeWorkdir(std::string("pg-parity-") + v.name);
        const std::string liteDb = dir + "/trade.db";
        const std::string pgDb = pgtest::UniqueDbName("parity");
        std::string quotes;
        if (v.kind == kGenerated) {
            quotes = dir + "/quotes.csv";
            ASSERT_TRUE(harness::GenerateDb(80, liteDb, quotes));
            ASSERT_TRUE(pgtest::GenerateDb(80, pgDb, dir + "/quotes-pg.csv"));
            EXPECT_EQ(harness::ReadFile(quotes), harness::ReadFile(dir + "/quotes-pg.csv"));
        } else {
            const bool optional = v.kind == kSample;
            ASSERT_TRUE(harness::BuildDb(liteDb, true, {}, optional));
            ASSERT_TRUE(pgtest::BuildDb(pgDb, true, {}, optional));
        }
        Side lite = RunBatch(std::string("lite-") + v.name, liteDb, quotes, v.calls);
        Side pg = RunBatch(std::string("pg-") + v.name, pgtest::DbUrl(pgDb), quotes, v.calls);
        ASSERT_EQ(v.calls.size(), lite.replies.size());
        ASSERT_EQ(v.calls.size(), pg.replies.size());
        int same = 0;
        for (size_t i = 0; i < v.calls.size(); ++i) {
            if (Comparable(v.calls[i], lite.replies[i]) == Comparable(v.calls[i], pg.replies[i])) {
                ++same;
                continue;
            }
            ADD_FAILURE() << "differs: " << v.calls[i] << "\nsqlite: " << harness::ToUtf8(lite.replies[i])
                          << "\nserver: " << harness::ToUtf8(pg.replies[i]);
        }
        // Sanity: the sample's calls really read the database.
        EXPECT_NE(std::string::npos, pg.replies[0].find("code=\"0\"")) << harness::ToUtf8(pg.replies[0]);
        std::printf("%s: %d of %zu replies the same on both backends\n", v.name, same, v.calls.size());
        pgtest::DropDb(pgDb);
    }
}

// Another session holding locks on the privileged account's table and on a table of the
// call: the first call answers within the statement time limits, with the failure named,
// instead of waiting for the locks.
TEST(PgHost, ACallAnswersWhileAnotherSessionHoldsItsTables) {
    PG_REQUIRE_SERVER();
    const std::string db = pgtest::UniqueDbName("locked");
    ASSERT_TRUE(pgtest::BuildDb(db));
    std::string admin = pgtest::AdminUrl();
    PGconn* holder = PQconnectdb((admin.substr(0, admin.rfind('/') + 1) + db).c_str());
    ASSERT_EQ(CONNECTION_OK, PQstatus(holder)) << PQerrorMessage(holder);
    PQclear(PQexec(holder, "begin; lock table qzuserpassword, tetfstocklistinfo in access exclusive mode"));
    const std::string work = harness::MakeWorkdir("pg-locked");
    harness::Config cfg;
    cfg.dbname = pgtest::DbUrl(db);
    harness::WriteConfig(work, cfg);
    harness::WriteQuotes(work);
    harness::RunResult r =
        harness::RunProgram({harness::BinDir() + "/morel-host", "--workdir", work, "--raw", "call", "get_pcf_info",
                             "510050|1001"},
                            work, {{"SQLBRIDGE_STATEMENT_TIMEOUT_MS", "1000"}}, 60);
    PQclear(PQexec(holder, "rollback"));
    PQfinish(holder);
    EXPECT_EQ(0, r.exitCode) << "the call did not answer: " << r.err;
    EXPECT_EQ(0u, r.out.find("<out><ErrorMsg code=\"-1\"")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("ORA-01013")) << r.out;
    EXPECT_TRUE(harness::LogHas(work, "[CQrySQL::Connect]无法获取数据库大权限用户名和密码:ORA-01013"))
        << harness::ToUtf8(harness::HostLog(work));
    pgtest::DropDb(db);
}

TEST(PgHost, RefusedPrivilegedAccountEndsTheHost) {
    PG_REQUIRE_SERVER();
    // The privileged account of qzuserpassword exists on the server with another password
    // than the one its stored cipher text decrypts to.
    const std::string db = pgtest::UniqueDbName("wrongpw");
    ASSERT_TRUE(pgtest::BuildDb(db, true,
                                {"update qzuserpassword set vc_user_name = 'morel_wrongpw' where l_user_type = 5;\n"
                                 "insert into sqlbridge_users (username, password) values ('morel_wrongpw', "
                                 "'Not-Trade#2018');\n"}));
    const std::string work = harness::MakeWorkdir("pg-wrongpw");
    harness::Config cfg;
    cfg.dbname = pgtest::DbUrl(db);
    harness::WriteConfig(work, cfg);
    harness::WriteQuotes(work);
    harness::RunResult r = harness::RunHost(work, {"--raw", "call", "get_pcf_info", "510050|1001"});
    EXPECT_EQ(255, r.exitCode) << r.out << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(harness::LogHas(work, "terrible Error ORA-01017: invalid username/password; logon denied"))
        << harness::ToUtf8(harness::HostLog(work));
    // The limited account did get in: the failure is the privileged one's.
    EXPECT_TRUE(harness::LogHas(work, "[CQrySQL::Connect]数据库服务器的版本号为:10.2.0.")) << harness::ToUtf8(harness::HostLog(work));
    pgtest::DropDb(db);
}

// db/sessions 4 against a privileged account the server lets hold 2 connections: the
// sessions beyond are refused, the host goes on, and eight threads making the parity
// calls three times each answer what each call made alone answered.
TEST(PgHost, SessionsBeyondTheAccountsLimitAreNotOpened) {
    PG_REQUIRE_SERVER();
    const std::string db = pgtest::UniqueDbName("cap");
    const std::string role = db;  // roles are the server's: one of this test's own
    ASSERT_TRUE(pgtest::BuildDb(db, true,
                                {"update qzuserpassword set vc_user_name = '" + role + "' where l_user_type = 5;\n"
                                 "insert into sqlbridge_users (username, password) values ('" + role +
                                     "', 'Trade#2018');\n"}));
    {
        pgtest::Admin admin;
        ASSERT_TRUE(admin.Ok());
        admin.Query("alter role " + role + " connection limit 2");
    }
    const std::string work = harness::MakeWorkdir("pg-cap");
    harness::Config cfg;
    cfg.dbname = pgtest::DbUrl(db);
    cfg.loglevel = 2;
    cfg.sessions = "4";
    harness::WriteConfig(work, cfg);
    harness::WriteQuotes(work);
    std::string batch;
    for (const auto& c : pgtest::ParityCalls()) batch += c + "\n";
    harness::WriteFile(work + "/calls.txt", batch);
    harness::RunResult r =
        harness::RunHost(work, {"--quiet", "batch", work + "/calls.txt", "--threads", "8", "--repeat", "3", "--check"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("mismatch")) << r.err;
    EXPECT_TRUE(harness::LogHas(work, "[CDbSessions::Take]无法打开更多数据库会话，会话数上限降为"))
        << harness::ToUtf8(harness::HostLog(work));
    EXPECT_FALSE(harness::LogHas(work, "terrible Error")) << harness::ToUtf8(harness::HostLog(work));
    pgtest::DropDb(db);
}

}  // namespace
