// morel-host check on a PostgreSQL server: a right the calls' statements need and the
// account lacks, a server that does not answer, the server's session budget and each
// host of a multi-host URI, each named in check's line with its fix, and the call's
// answer beside it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "PgServer.h"
#include "support/Harness.h"

namespace {

// One statement as the server's superuser on a database of the test.
void AdminOn(const std::string& db, const std::string& sql) {
    std::string url = pgtest::AdminUrl();
    const size_t at = url.rfind("/postgres");
    ASSERT_NE(std::string::npos, at) << url;
    url.replace(at, 9, "/" + db);
    PGconn* c = PQconnectdb(url.c_str());
    ASSERT_EQ(CONNECTION_OK, PQstatus(c)) << PQerrorMessage(c);
    PGresult* r = PQexec(c, sql.c_str());
    EXPECT_EQ(PGRES_COMMAND_OK, PQresultStatus(r)) << sql << ": " << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
}

// The port of a URL "postgresql://HOST:PORT/..." replaced.
std::string WithPort(const std::string& url, const std::string& port) {
    const size_t colon = url.find(':', url.find("://") + 3), end = url.find('/', colon);
    return url.substr(0, colon + 1) + port + url.substr(end);
}

nlohmann::json Named(const nlohmann::json& doc, const std::string& name) {
    if (doc.is_object())
        for (const auto& c : doc["checks"])
            if (c.value("name", "") == name) return c;
    return nullptr;
}

TEST(PgCheck, EachFaultOfTheServerNamedWithItsFix) {
    PG_REQUIRE_SERVER();
    const std::string pcf = "510050|1001";
    struct Case {
        const char* name;
        std::function<void(const std::string& db, const std::string& role, harness::Config& cfg)> spoil;
        const char* check;   // the check that names the fault
        const char* status;
        std::string says;    // a part of its message
        std::string fix;     // the start of its fix ("" for ok)
        int callExit;
        std::string callSays;  // a part of the call's reply or stderr
    };
    const Case cases[] = {
        {"privileged-lacks-select",
         [](const std::string& db, const std::string& role, harness::Config&) {
             AdminOn(db, "revoke select on tetfstocklistinfo from " + role);
         },
         "db.reads.get_pcf_info", "fail", "tetfstocklistinfo: ORA-01031", "GRANT SELECT ON tetfstocklistinfo TO ", 0,
         "ORA-01031"},
        {"limited-lacks-select",
         [](const std::string& db, const std::string&, harness::Config&) {
             AdminOn(db, "revoke select on qzuserpassword from morel_ro");
         },
         "db.privileged", "fail", "qzuserpassword cannot be read by \"morel_ro\": ORA-01031",
         "GRANT SELECT ON qzuserpassword TO morel_ro", 0, "<ErrorMsg code=\"0\""},
        {"wrong-port",
         [](const std::string&, const std::string&, harness::Config& cfg) { cfg.dbname = WithPort(cfg.dbname, "1"); },
         "db.limited", "fail", "ORA-12541", "start the database server, or correct the host and port", 255,
         "ORA-12541"},
        {"sessions-beyond-the-server",
         [](const std::string&, const std::string&, harness::Config& cfg) { cfg.sessions = "256"; },
         "db.server_sessions", "warn", "db/sessions 256 does not fit", "lower db/sessions to ", 0,
         "<ErrorMsg code=\"0\""},
        {"multi-host-uri",
         [](const std::string&, const std::string&, harness::Config& cfg) {
             const size_t slash = cfg.dbname.find('/', cfg.dbname.find("://") + 3);
             cfg.dbname = cfg.dbname.substr(0, slash) + ",127.0.0.1:1" + cfg.dbname.substr(slash);
         },
         "db.hosts", "warn", " a primary, 127.0.0.1:1 does not connect", "start the hosts that do not connect", 0,
         "<ErrorMsg code=\"0\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = pgtest::UniqueDbName("check");
        const std::string role = db;  // the privileged account: a role of this case's own
        ASSERT_TRUE(pgtest::BuildDb(db, true,
                                    {"update qzuserpassword set vc_user_name = '" + role + "' where l_user_type = 5;\n"
                                     "insert into sqlbridge_users (username, password) values ('" + role +
                                         "', 'Trade#2018');\n"}));
        harness::Config cfg;
        cfg.dbname = pgtest::DbUrl(db);
        c.spoil(db, role, cfg);
        const std::string work = harness::MakeWorkdir(std::string("pg-check-") + c.name);
        harness::WriteConfig(work, cfg);
        harness::WriteQuotes(work);
        harness::RunResult checked = harness::RunHost(work, {"check", "--no-join", "--json"});
        const nlohmann::json doc = nlohmann::json::parse(checked.out, nullptr, false);
        const nlohmann::json line = Named(doc, c.check);
        EXPECT_EQ(c.status, line.value("status", "")) << checked.out;
        EXPECT_NE(std::string::npos, line.value("message", "").find(c.says)) << line;
        EXPECT_EQ(0u, line.value("fix", "").find(c.fix)) << line;
        // (The folder names no Tuxedo listener, a failure of its own: only a failure's exit is held.)
        if (std::string(c.status) == "fail") {
            EXPECT_EQ(1, checked.exitCode) << checked.out;
        }
        harness::RunResult called = harness::RunHost(work, {"--raw", "call", "get_pcf_info", pcf});
        EXPECT_EQ(c.callExit, called.exitCode) << called.err;
        EXPECT_TRUE(called.out.find(c.callSays) != std::string::npos || called.err.find(c.callSays) != std::string::npos)
            << harness::ToUtf8(called.out).substr(0, 300) << "\n" << called.err;
        pgtest::DropDb(db);
    }
}

// On a healthy server the budget is read and given as numbers.
TEST(PgCheck, TheServersSessionBudgetIsMeasured) {
    PG_REQUIRE_SERVER();
    const std::string db = pgtest::UniqueDbName("budget");
    ASSERT_TRUE(pgtest::BuildDb(db));
    harness::Config cfg;
    cfg.dbname = pgtest::DbUrl(db);
    cfg.sessions = "4";
    const std::string work = harness::MakeWorkdir("pg-check-budget");
    harness::WriteConfig(work, cfg);
    harness::WriteQuotes(work);
    harness::RunResult checked = harness::RunHost(work, {"check", "--no-join", "--json"});
    const nlohmann::json budget = Named(nlohmann::json::parse(checked.out, nullptr, false), "db.server_sessions");
    EXPECT_EQ("ok", budget.value("status", "")) << checked.out;
    const nlohmann::json v = budget["values"];
    ASSERT_TRUE(v.is_object()) << budget;
    EXPECT_GT(v.value("max_connections", 0), 0) << budget;
    EXPECT_EQ(4, v.value("sessions", 0)) << budget;
    if (!getenv("SQLBRIDGE_STATEMENT_CACHE")) {
        EXPECT_EQ(100, v.value("statement_cache", -1)) << budget;
    }
    EXPECT_EQ(v.value("max_connections", 0) - v.value("reserved", 0) - v.value("in_use", 0), v.value("room", -1))
        << budget;
    EXPECT_EQ("ok", Named(nlohmann::json::parse(checked.out, nullptr, false), "db.reads.get_purchasing_info")
                        .value("status", ""))
        << checked.out;
    pgtest::DropDb(db);
}

}  // namespace
