// The PostgreSQL server the server tests run against: MOREL_PG_URL
// (postgresql://127.0.0.1:PORT), MOREL_PG_ADMIN_URL (a superuser's URL) and
// MOREL_PG_CLUSTER (the folder db/pg/cluster manages), from the environment or else from
// the server the CTest fixture pg_server_start made (tests/pg/server.sh). Without them
// every test skips. Each test builds databases of its own, so tests never see each other's data.
#ifndef MOREL_TESTS_PG_SERVER_H
#define MOREL_TESTS_PG_SERVER_H

#include <string>
#include <vector>

#include <libpq-fe.h>

namespace pgtest {

// true when the three settings are there; otherwise *why says which one is missing.
bool ServerGiven(std::string* why);

// Skips the running test when no server is given.
#define PG_REQUIRE_SERVER()                                            \
    do {                                                               \
        std::string why_;                                              \
        if (!pgtest::ServerGiven(&why_)) GTEST_SKIP() << why_;         \
    } while (0)

std::string BaseUrl();   // MOREL_PG_URL
std::string AdminUrl();  // MOREL_PG_ADMIN_URL
std::string ClusterDir();  // MOREL_PG_CLUSTER
// The URL of one database of the server (the account comes from connectDb).
std::string DbUrl(const std::string& dbname);

// A database name unique to this process and call: prefix_PID_N.
std::string UniqueDbName(const std::string& prefix);

// db/build --postgres into dbname (sample unless withSample is false; extra SQL texts
// are UTF-8). true on success; the tool's output is reported as a test failure otherwise.
bool BuildDb(const std::string& dbname, bool withSample = true, const std::vector<std::string>& extraSqlUtf8 = {},
             bool withOptional = true);
// db/generate --postgres N dbname quotesPath.
bool GenerateDb(int constituents, const std::string& dbname, const std::string& quotesPath);
// The lines of tests/parity/calls.txt (NAME<TAB>IN_PARAM), comments and blank lines left out.
std::vector<std::string> ParityCalls();
// Drops a database (its sessions are ended first).
void DropDb(const std::string& dbname);

// db/pg/cluster COMMAND on the server: "stop", "kill", "up", "restart".
bool Cluster(const std::string& command);

// A superuser session of the test itself (never the plug-in's).
class Admin {
public:
    Admin();
    ~Admin();
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;

    bool Ok() const;
    // Runs one statement; the first column of each row as text. A failure is a test failure.
    std::vector<std::string> Query(const std::string& sql);
    // Reconnects (after the server was restarted).
    bool Reconnect();

    // Ends every session of the account user on database dbname; how many were ended.
    int TerminateSessions(const std::string& dbname, const std::string& user);

private:
    PGconn* m_conn = nullptr;
};

// A PgBouncer of the test's own (Debian's /usr/sbin/pgbouncer, scripts/deps postgres)
// on a loopback port, in transaction mode, in front of one database of the server, for
// the sample's two accounts; poolSize server sessions shared by every client. Stopped
// when destroyed.
class Bouncer {
public:
    Bouncer(const std::string& dbname, int poolSize);
    ~Bouncer();
    Bouncer(const Bouncer&) = delete;
    Bouncer& operator=(const Bouncer&) = delete;

    // false (with *why) when pgbouncer is missing or did not start listening.
    bool Ok(std::string* why) const;
    // postgresql://127.0.0.1:PORT/DBNAME through the pool.
    std::string Url() const;

private:
    std::string m_db;
    std::string m_dir;
    int m_port = 0;
    int m_pid = -1;
    std::string m_why;
};

}  // namespace pgtest

#endif
