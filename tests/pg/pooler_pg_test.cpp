// The plug-in behind a connection pooler in transaction mode (PgBouncer), where server
// sessions pass from client to client between transactions: what one client sets for
// itself must not reach the others.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "PgServer.h"
#include "support/Harness.h"

namespace {

std::string Workdir(const std::string& name, const std::string& url) {
    const std::string work = harness::MakeWorkdir(name);
    harness::Config cfg;
    cfg.dbname = url;
    harness::WriteConfig(work, cfg);
    harness::WriteQuotes(work);
    harness::WriteFile(work + "/calls.txt", harness::ReadFile(harness::SourceDir() + "/tests/parity/calls.txt"));
    return work;
}

// Two host processes on a pool of two server sessions: one with a statement limit of
// 1 ms, which fails its own statements, and one with the default limit, whose every
// reply must be the reply of the same call made alone.
TEST(PgPooler, OneClientsTimeLimitNeverReachesAnother) {
    PG_REQUIRE_SERVER();
    const std::string db = pgtest::UniqueDbName("pooled");
    ASSERT_TRUE(pgtest::BuildDb(db));
    pgtest::Bouncer pool(db, 2);
    std::string why;
    if (!pool.Ok(&why)) GTEST_SKIP() << why;
    const std::string hasty = Workdir("pool-hasty", pool.Url());
    const std::string patient = Workdir("pool-patient", pool.Url());
    harness::RunResult fast, slow;
    // Statements prepared on a server session are that session's: behind a pool in
    // transaction mode the library must not keep prepared statements.
    std::thread other([&] {
        fast = harness::RunHost(hasty, {"--quiet", "batch", hasty + "/calls.txt", "--threads", "2", "--repeat", "60"},
                                {{"SQLBRIDGE_STATEMENT_TIMEOUT_MS", "1"}, {"SQLBRIDGE_STATEMENT_CACHE", "0"}});
    });
    slow = harness::RunHost(
        patient, {"--quiet", "batch", patient + "/calls.txt", "--threads", "2", "--repeat", "60", "--check"},
        {{"SQLBRIDGE_STATEMENT_CACHE", "0"}});
    other.join();
    EXPECT_EQ(0, slow.exitCode) << slow.err;
    EXPECT_EQ(std::string::npos, slow.err.find("differ")) << slow.err;
    EXPECT_FALSE(harness::LogHas(patient, "ORA-01013")) << harness::ToUtf8(harness::HostLog(patient));
    // The short limit was in force on the other client's own statements.
    EXPECT_TRUE(harness::LogHas(hasty, "ORA-01013")) << harness::ToUtf8(harness::HostLog(hasty));
    std::printf("default limit: %s", slow.err.c_str());
    pgtest::DropDb(db);
}

}  // namespace
