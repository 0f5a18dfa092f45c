// The server tests' access to their PostgreSQL server: settings, database builds, the
// cluster script and a superuser session of their own.
#include "PgServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "support/Harness.h"

namespace pgtest {

namespace {

// A setting from the environment, else from the settings file of the server that the
// CTest fixture started (NAME=VALUE lines, as db/pg/cluster writes them).
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
    std::ifstream in(std::string(MOREL_PG_FIXTURE_DIR) + "/env");
    const std::string key = std::string(name) + "=";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    return std::string();
}

bool RunTool(const std::vector<std::string>& argv) {
    harness::RunResult r = harness::RunProgram(argv, harness::SourceDir());
    if (r.exitCode == 0) return true;
    ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " exited with " << r.exitCode << ":\n"
                  << r.out << r.err;
    return false;
}

}  // namespace

bool ServerGiven(std::string* why) {
    for (const char* name : {"MOREL_PG_URL", "MOREL_PG_ADMIN_URL", "MOREL_PG_CLUSTER"})
        if (Env(name).empty()) {
            *why = std::string("no PostgreSQL server given (") + name +
                   " is not set, and the fixture pg_server_start started none)";
            return false;
        }
    return true;
}

std::string BaseUrl() { return Env("MOREL_PG_URL"); }
std::string AdminUrl() { return Env("MOREL_PG_ADMIN_URL"); }
std::string ClusterDir() { return Env("MOREL_PG_CLUSTER"); }
std::string DbUrl(const std::string& dbname) { return BaseUrl() + "/" + dbname; }

std::string UniqueDbName(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

bool BuildDb(const std::string& dbname, bool withSample, const std::vector<std::string>& extraSqlUtf8,
             bool withOptional) {
    std::vector<std::string> argv = {harness::SourceDir() + "/db/build", "--postgres", AdminUrl()};
    if (!withSample) argv.push_back("--no-sample");
    if (!withOptional) argv.push_back("--without-optional");
    argv.push_back(dbname);
    const std::string dir = harness::MakeWorkdir("pg-build");
    for (size_t i = 0; i < extraSqlUtf8.size(); ++i) {
        std::string path = dir + "/extra" + std::to_string(i + 1) + ".sql";
        harness::WriteFile(path, extraSqlUtf8[i]);
        argv.push_back(path);
    }
    return RunTool(argv);
}

bool GenerateDb(int constituents, const std::string& dbname, const std::string& quotesPath) {
    return RunTool({harness::SourceDir() + "/db/generate", "--postgres", AdminUrl(), std::to_string(constituents),
                    dbname, quotesPath});
}

void DropDb(const std::string& dbname) {
    Admin admin;
    if (admin.Ok()) admin.Query("drop database if exists \"" + dbname + "\" with (force)");
}

bool Cluster(const std::string& command) {
    return RunTool({harness::SourceDir() + "/db/pg/cluster", command, Env("MOREL_PG_CLUSTER")});
}

Admin::Admin() { Reconnect(); }

Admin::~Admin() { PQfinish(m_conn); }

bool Admin::Ok() const { return m_conn && PQstatus(m_conn) == CONNECTION_OK; }

bool Admin::Reconnect() {
    PQfinish(m_conn);
    m_conn = PQconnectdb(AdminUrl().c_str());
    if (!Ok()) ADD_FAILURE() << "admin connection failed: " << PQerrorMessage(m_conn);
    return Ok();
}

std::vector<std::string> Admin::Query(const std::string& sql) {
    std::vector<std::string> rows;
    PGresult* res = PQexec(m_conn, sql.c_str());
    ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(res); ++i) rows.push_back(PQgetvalue(res, i, 0));
    } else if (st != PGRES_COMMAND_OK) {
        ADD_FAILURE() << "admin statement failed: " << sql << "\n" << PQerrorMessage(m_conn);
    }
    PQclear(res);
    return rows;
}

int Admin::TerminateSessions(const std::string& dbname, const std::string& user) {
    std::vector<std::string> r = Query(
        "select count(*) from (select pid from pg_stat_activity where datname = '" + dbname + "' and usename = '" +
        user + "' and pid <> pg_backend_pid() offset 0) s where pg_terminate_backend(s.pid)");
    return r.empty() ? 0 : std::atoi(r[0].c_str());
}

}  // namespace pgtest
