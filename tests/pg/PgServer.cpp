// The server tests' access to their PostgreSQL server: settings, database builds, the
// cluster script and a superuser session of their own.
#include "PgServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "support/Harness.h"

namespace pgtest {

namespace {

// A setting from the environment, else from the settings file of the server that the
// CTest fixture started (NAME=VALUE lines, as db/pg/cluster writes them).
std::string Env(const char* name) {
    // A variable that is set but empty counts as unset and falls through to the file.
    const char* v = std::getenv(name);
    if (v && *v) return v;
    std::ifstream in(std::string(MOREL_PG_FIXTURE_DIR) + "/env");
    // The = belongs to the key, so a longer name with the same beginning does not match. The value
    // is all that follows it, including any further = signs. Without the file the loop reads
    // nothing and the result is empty.
    const std::string key = std::string(name) + "=";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    return std::string();
}

// Runs a tool from the source folder. A non-zero exit is recorded as a non-fatal test failure with
// the tool's output, so the caller has to act on the false itself.
bool RunTool(const std::vector<std::string>& argv) {
    harness::RunResult r = harness::RunProgram(argv, harness::SourceDir());
    if (r.exitCode == 0) return true;
    ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " exited with " << r.exitCode << ":\n"
                  << r.out << r.err;
    return false;
}

}  // namespace

// Checks the settings without contacting the server; why names the first one missing and is left
// alone on success.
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
// Works while the base URL ends at its port, without a path or a trailing slash; Bouncer relies on
// the same form.
std::string DbUrl(const std::string& dbname) { return BaseUrl() + "/" + dbname; }

// The process id keeps test programs running side by side apart, the counter the calls within one:
// prefix pcf in process 4711 gives pcf_4711_1, then pcf_4711_2.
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
    // The scripts follow the database name on the command line in the order given, as extra1.sql,
    // extra2.sql and so on.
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

std::vector<std::string> ParityCalls() {
    std::vector<std::string> calls;
    std::istringstream in(harness::ReadFile(harness::SourceDir() + "/tests/parity/calls.txt"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') calls.push_back(line);
    return calls;
}

void DropDb(const std::string& dbname) {
    Admin admin;
    // Force ends sessions still open on the database, which would otherwise make the drop fail. A
    // name that does not exist is no error. If the connection failed, Reconnect has already
    // reported it.
    if (admin.Ok()) admin.Query("drop database if exists \"" + dbname + "\" with (force)");
}

bool Cluster(const std::string& command) {
    return RunTool({harness::SourceDir() + "/db/pg/cluster", command, Env("MOREL_PG_CLUSTER")});
}

// Reconnect hands m_conn to PQfinish before assigning it, so the member must start out null, which
// PQfinish ignores.
Admin::Admin() { Reconnect(); }

Admin::~Admin() { PQfinish(m_conn); }

bool Admin::Ok() const { return m_conn && PQstatus(m_conn) == CONNECTION_OK; }

bool Admin::Reconnect() {
    PQfinish(m_conn);
    // Even a failed attempt normally leaves a connection object, which holds the error text and
    // still needs PQfinish; hence Ok checks the status as well as the pointer.
    m_conn = PQconnectdb(AdminUrl().c_str());
    if (!Ok()) ADD_FAILURE() << "admin connection failed: " << PQerrorMessage(m_conn);
    return Ok();
}

// Returns the first column of each row, with SQL NULL as an empty string. A command without rows
// and a failed statement both give an empty list; the failure shows up as a test failure.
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
    // The offset 0 keeps the planner from merging the subquery into the outer one, so the sessions
    // are picked before pg_terminate_backend runs on them. The count is of sessions signalled,
    // which may take a moment to end.
    std::vector<std::string> r = Query(
        "select count(*) from (select pid from pg_stat_activity where datname = '" + dbname + "' and usename = '" +
        user + "' and pid <> pg_backend_pid() offset 0) s where pg_terminate_backend(s.pid)");
    return r.empty() ? 0 : std::atoi(r[0].c_str());
}

namespace {

const char kBouncer[] = "/usr/sbin/pgbouncer";

// A loopback port free when asked (the kernel's choice).
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 in the zeroed address asks the kernel to choose, and getsockname reads the choice
    // back. The result stays 0 if either call fails.
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

// Nothing is thrown: each failure leaves its reason in m_why, so callers must ask Ok before using
// Url.
Bouncer::Bouncer(const std::string& dbname, int poolSize) : m_db(dbname) {
    if (access(kBouncer, X_OK) != 0) {
        m_why = "no pgbouncer (scripts/deps postgres)";
        return;
    }
    // Below /tmp: pgbouncer refuses to run as root and then runs as postgres, which must
    // read its files.
    char tmpl[] = "/tmp/morel-bouncer-XXXXXX";
    if (!mkdtemp(tmpl)) {
        m_why = "no folder for pgbouncer";
        return;
    }
    // Set once the folder exists, since the destructor deletes whatever m_dir names.
    m_dir = tmpl;
    m_port = FreePort();
    const std::string base = BaseUrl();
    // The text after the last colon: a base URL ending in :5433 gives 5433.
    const std::string serverPort = base.substr(base.rfind(':') + 1);
    harness::WriteFile(m_dir + "/users.txt", "\"morel_trade\" \"Trade#2018\"\n\"morel_ro\" \"ro_pass\"\n");
    // In transaction mode a server connection is lent for one transaction at a time, so
    // consecutive transactions of a client may run on different ones. Up to 200 clients share
    // poolSize connections per user and database.
    harness::WriteFile(m_dir + "/pgbouncer.ini",
                       "[databases]\n" + dbname + " = host=127.0.0.1 port=" + serverPort + " dbname=" + dbname +
                           "\n[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " + std::to_string(m_port) +
                           "\nunix_socket_dir =\nauth_type = scram-sha-256\nauth_file = " + m_dir +
                           "/users.txt\npool_mode = transaction\ndefault_pool_size = " + std::to_string(poolSize) +
                           "\nmin_pool_size = 0\nreserve_pool_size = 0\nmax_client_conn = 200\n"
                           "logfile = " + m_dir + "/pgbouncer.log\n");
    const bool root = geteuid() == 0;
    if (root) {
        if (passwd* pw = getpwnam("postgres")) {
            // A reason set here does not stop the fork below, but it skips the wait for the port;
            // the destructor still ends the child.
            if (chown(m_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) m_why = "cannot hand the folder to postgres";
            for (const char* f : {"/users.txt", "/pgbouncer.ini"})
                if (chown((m_dir + f).c_str(), pw->pw_uid, pw->pw_gid) != 0)
                    m_why = "cannot hand the files to postgres";
        }
    }
    const std::string ini = m_dir + "/pgbouncer.ini";
    m_pid = fork();
    if (m_pid == 0) {
        if (root)
            execl(kBouncer, kBouncer, "-q", "-u", "postgres", ini.c_str(), static_cast<char*>(nullptr));
        else
            execl(kBouncer, kBouncer, "-q", ini.c_str(), static_cast<char*>(nullptr));
        // Reached when execl fails. _exit leaves the child without running the exit handlers and
        // buffer flushes copied from the test process.
        _exit(127);
    }
    // Listening within 10 s, or it is taken for failed.
    for (int i = 0; i < 200 && m_why.empty(); ++i) {
        if (Accepts(m_port)) return;
        int status = 0;
        // Notices an early exit at once instead of waiting out the 200 rounds of 50 ms. The child
        // is reaped by this call, so m_pid becomes -1 to keep the destructor from signalling a
        // number the system may have reused.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_why = "pgbouncer exited: " + harness::ReadFile(m_dir + "/pgbouncer.log");
            return;
        }
        timespec pause{0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (m_why.empty()) m_why = "pgbouncer did not listen on port " + std::to_string(m_port);
}

Bouncer::~Bouncer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Waits for the process to be gone before its folder, with the log it writes, is removed.
        waitpid(m_pid, &status, 0);
    }
    if (!m_dir.empty()) harness::RunProgram({"/bin/rm", "-rf", m_dir}, "/");
}

bool Bouncer::Ok(std::string* why) const {
    *why = m_why;
    return m_why.empty();
}

std::string Bouncer::Url() const { return "postgresql://127.0.0.1:" + std::to_string(m_port) + "/" + m_db; }

}  // namespace pgtest
