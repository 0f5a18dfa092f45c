// db/build --postgres: a failed build leaves the database it would replace as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PgServer.h"
#include "support/Harness.h"

namespace {

TEST(PgDbBuild, FailedBuildKeepsTheOldDatabase) {
    PG_REQUIRE_SERVER();
    const std::string db = pgtest::UniqueDbName("rebuild");
    // The KEEP row marks this first build: the second one does not insert it, so finding it later
    // shows which database survived.
    ASSERT_TRUE(pgtest::BuildDb(db, true, {"insert into tstockholder (vc_stockholder_id, c_market_no, vc_bind_seat) "
                                           "values ('KEEP', '1', '1');\n"}));
    const std::string dir = harness::MakeWorkdir("pg-rebuild");
    harness::WriteFile(dir + "/bad.sql", "insert into no_such_table values (1);\n");
    // Run directly, since pgtest::BuildDb would report the expected non-zero exit as a test
    // failure.
    harness::RunResult r = harness::RunProgram(
        {harness::SourceDir() + "/db/build", "--postgres", pgtest::AdminUrl(), db, dir + "/bad.sql"}, dir);
    EXPECT_NE(0, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("no_such_table")) << r.err;

    pgtest::Admin admin;
    ASSERT_TRUE(admin.Ok());
    // No database whose name starts with this one's and ends in build may be left behind. A failed
    // query returns an empty vector, which does not equal {"0"} either.
    EXPECT_EQ(std::vector<std::string>{"0"},
              admin.Query("select count(*) from pg_database where datname like '" + db + "%build'"));
    // Logging in as morel_ro instead of the superuser also checks that this account can still
    // connect and read the table.
    PGconn* c = PQconnectdb((pgtest::DbUrl(db) + "?user=morel_ro&password=ro_pass").c_str());
    ASSERT_EQ(CONNECTION_OK, PQstatus(c)) << PQerrorMessage(c);
    PGresult* res = PQexec(c, "select count(*) from tstockholder where vc_stockholder_id = 'KEEP'");
    ASSERT_EQ(PGRES_TUPLES_OK, PQresultStatus(res)) << PQerrorMessage(c);
    EXPECT_STREQ("1", PQgetvalue(res, 0, 0));
    PQclear(res);
    PQfinish(c);
    pgtest::DropDb(db);
}

}  // namespace
