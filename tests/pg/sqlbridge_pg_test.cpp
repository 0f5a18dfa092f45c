// The database access library on a real PostgreSQL server: the server's accounts, its
// failures and lost connections in Oracle's numbers, transactions, GBK texts, and the
// product's own statements answering the same values as on the SQLite sample, and
// running out of memory.
// Literals are GBK (the tests compile with -fexec-charset=GBK).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PgServer.h"
#include "sqlbridge.h"
#include "support/AllocationFault.h"
#include "support/Harness.h"

namespace {

struct Answer {
    int code;
    std::string text;
};

Answer Fetch(int h, const std::string& sql) {
    char* p = nullptr;
    int rc = fetchSql(h, sql.c_str(), &p);
    Answer a{rc, p ? std::string(p) : std::string()};
    deleteP(p);
    return a;
}

Answer Exec(int h, const std::string& sql) {
    char* p = nullptr;
    int rc = executeSql(h, sql.c_str(), &p);
    Answer a{rc, p ? std::string(p) : std::string()};
    deleteP(p);
    return a;
}

// connectDb's handle, or -1 with the error text in *error.
int Connect(const std::string& dbname, const std::string& user, const std::string& password,
            std::string* error = nullptr) {
    char buf[1024] = "untouched";
    int h = connectDb(dbname.c_str(), user.c_str(), password.c_str(), buf, sizeof buf);
    if (error) *error = buf;
    return h;
}

std::string Rows(const std::string& dataset) {
    std::size_t b = dataset.find("<ROWDATA>"), e = dataset.find("</ROWDATA>");
    if (b == std::string::npos || e == std::string::npos) return "no ROWDATA in " + dataset;
    return dataset.substr(b + 9, e - b - 9);
}

// The admin URL pointed at another database of the server (a handle that may write).
std::string AdminDbUrl(const std::string& dbname) {
    std::string url = pgtest::AdminUrl();
    return url.substr(0, url.rfind('/') + 1) + dbname;
}

// A loopback relay in front of the server whose connections the test can cut, as a
// network that drops: the client sees the connection end without a word from the server;
// or freeze, as a server that stops answering: the connections stay open, and what the
// client sends is taken by the kernel and never answered.
class CuttableRelay {
public:
    explicit CuttableRelay(int targetPort) : m_target(targetPort) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 8) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "relay cannot listen";
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~CuttableRelay() {
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        Cut();
        m_acceptor.join();
        for (auto& t : m_pumps) t.join();
    }
    int Port() const { return m_port; }
    // From now on nothing passes either way (new connections included); not undone.
    void Freeze() { m_frozen = true; }
    // Ends every relayed connection at once.
    void Cut() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_fds) shutdown(fd, SHUT_RDWR);
    }

private:
    void AcceptLoop() {
        while (!m_stop) {
            int client = accept(m_listen, nullptr, nullptr);
            if (client < 0) return;
            int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(m_target));
            if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(client);
                close(server);
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fds.push_back(client);
            m_fds.push_back(server);
            m_pumps.emplace_back([this, client, server] { Pump(client, server); });
        }
    }
    void Pump(int a, int b) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buf[16384];
        for (;;) {
            if (m_frozen) {
                if (m_stop) break;
                pollfd none{-1, 0, 0};
                poll(&none, 1, 20);  // looks at the stop flag again
                continue;
            }
            if (poll(fds, 2, 20) < 0) break;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0 || write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) done = true;
            }
            if (done) break;
        }
        shutdown(a, SHUT_RDWR);
        shutdown(b, SHUT_RDWR);
    }

    int m_target;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_frozen{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::vector<std::thread> m_pumps;
};

int PortOf(const std::string& url) { return std::atoi(url.substr(url.rfind(':') + 1).c_str()); }

// One sample database for the tests of this process.
class PgBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        PG_REQUIRE_SERVER();
        ASSERT_FALSE(Db().empty()) << "the sample database could not be built";
    }
    void TearDown() override {
        for (int h : m_handles) disConnectDb(h);
    }
    static const std::string& Db() {
        static const std::string name = [] {
            std::string n = pgtest::UniqueDbName("bridge");
            return pgtest::BuildDb(n) ? n : std::string();
        }();
        return name;
    }
    int Trade() { return Keep(Connect(pgtest::DbUrl(Db()), "morel_trade", "Trade#2018")); }
    int Keep(int h) {
        EXPECT_GE(h, 0);
        if (h >= 0) m_handles.push_back(h);
        return h;
    }
    std::vector<int> m_handles;
};

// Runs the call with a watchdog: a call that never answers fails the test and ends the
// program instead of holding the suite.
template <typename F>
auto Within(int seconds, F call) -> decltype(call()) {
    auto pending = std::async(std::launch::async, call);
    if (pending.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within " << seconds << " s";
        std::fflush(nullptr);
        _exit(1);
    }
    return pending.get();
}

// A statement waiting on another session's lock answers -1013 at the statement limit and
// the session goes on; a server that takes the connection and never lets the session
// start answers -12170 at the connection limit.
TEST_F(PgBridgeTest, StatementsAndConnectionsStopAtTheirTimeLimits) {
    PGconn* holder = PQconnectdb(AdminDbUrl(Db()).c_str());
    ASSERT_EQ(CONNECTION_OK, PQstatus(holder)) << PQerrorMessage(holder);
    PQclear(PQexec(holder, "begin; lock table qzuserpassword in access exclusive mode"));
    setenv("SQLBRIDGE_STATEMENT_TIMEOUT_MS", "500", 1);
    int h = Trade();
    unsetenv("SQLBRIDGE_STATEMENT_TIMEOUT_MS");
    auto start = std::chrono::steady_clock::now();
    Answer locked = Within(30, [&] { return Fetch(h, "select vc_user_name from qzuserpassword"); });
    EXPECT_EQ(-1013, locked.code) << locked.text;
    EXPECT_NE(std::string::npos, locked.text.find("500 ms")) << locked.text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ("<ROW x=\"1\"/>", Rows(Fetch(h, "select 1 x from dual").text));
    PQclear(PQexec(holder, "rollback"));
    PQfinish(holder);

    // A listener that never answers the session's start.
    int port = 0;
    const int silent = harness::SilentListener(&port);
    ASSERT_GE(silent, 0);
    const std::string url = "postgresql://127.0.0.1:" + std::to_string(port) + "/x";
    setenv("SQLBRIDGE_CONNECT_TIMEOUT_MS", "2000", 1);
    start = std::chrono::steady_clock::now();
    std::string error;
    int refused = Within(30, [&] { return Connect(url, "morel_trade", "Trade#2018", &error); });
    unsetenv("SQLBRIDGE_CONNECT_TIMEOUT_MS");
    EXPECT_EQ(-1, refused);
    EXPECT_EQ(0u, error.find("ORA-12170: ")) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    close(silent);
}

TEST_F(PgBridgeTest, AccountsAndNamesAreTheServers) {
    std::string err;
    // The limited and the privileged account of the sample are login roles of the server.
    EXPECT_GE(Keep(Connect(pgtest::DbUrl(Db()), "morel_ro", "ro_pass", &err)), 0) << err;
    EXPECT_EQ("", err);
    // libpq's key=value settings name a server too.
    const std::string base = pgtest::BaseUrl();
    const std::string kv = "host=127.0.0.1 port=" + std::to_string(PortOf(base)) + " dbname=" + Db();
    EXPECT_GE(Keep(Connect(kv, "morel_trade", "Trade#2018", &err)), 0) << err;

    struct Case {
        std::string dbname, user, password;
        const char* text;  // how the error text begins
    } cases[] = {
        {pgtest::DbUrl(Db()), "morel_trade", "trade#2018", "ORA-01017: invalid username/password; logon denied"},
        {pgtest::DbUrl(Db()), "nobody", "x", "ORA-01017: invalid username/password; logon denied"},
        {pgtest::DbUrl(Db()), "morel_trade", "", "ORA-01017: invalid username/password; logon denied"},
        {pgtest::DbUrl("no_such_db"), "morel_trade", "Trade#2018",
         "ORA-12514: TNS:listener does not currently know of service requested in connect descriptor ("},
        {"postgresql://127.0.0.1:1/x", "morel_trade", "Trade#2018", "ORA-12541: TNS:no listener"},
        {"postgresql://127.0.0.1:notaport/x", "morel_trade", "Trade#2018", "ORA-12154: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(-1, Connect(c.dbname, c.user, c.password, &err)) << c.dbname << " " << c.user;
        EXPECT_EQ(0u, err.find(c.text)) << err;
    }
}

// Each way the server refuses a session named by its cause, with the server's own words
// after the Oracle text: roles and a database of this test's own, set up the way an
// administrator limits or locks them, and a pg_hba.conf line refusing one role.
TEST_F(PgBridgeTest, RefusedSessionsAreNamedByTheirCause) {
    const std::string tag = pgtest::UniqueDbName("refuse");
    pgtest::Admin admin;
    ASSERT_TRUE(admin.Ok());
    struct Case {
        const char* role;
        const char* setup;  // %R the role, %D the case's own database
        bool ownDb;         // a database of the case's own, else the sample
        const char* text;
    } cases[] = {
        {"capped", "create role %R login password 'pw' connection limit 0", false,
         "ORA-02391: exceeded simultaneous SESSIONS_PER_USER limit (FATAL: too many connections for role"},
        {"full", "create role %R login password 'pw'; alter database %D connection limit 0", true,
         "ORA-00018: maximum number of sessions exceeded (FATAL: too many connections for database"},
        {"nologin", "create role %R nologin password 'pw'", false,
         "ORA-28000: the account is locked (FATAL: role"},
        // The server tells the client only that the password check failed (its log says why).
        {"expired", "create role %R login password 'pw' valid until '2001-01-01'", false,
         "ORA-01017: invalid username/password; logon denied"},
        {"noconnect", "create role %R login password 'pw'; revoke connect on database %D from public", true,
         "ORA-01045: user lacks CREATE SESSION privilege; logon denied (FATAL: permission denied for database"},
        {"hba", "create role %R login password 'pw'", false,
         "ORA-01045: user lacks CREATE SESSION privilege; logon denied (FATAL: pg_hba.conf rejects connection"},
    };
    const std::string hbaPath = pgtest::ClusterDir() + "/data/pg_hba.conf";
    const std::string hbaBefore = harness::ReadFile(hbaPath);
    ASSERT_FALSE(hbaBefore.empty());
    harness::WriteFile(hbaPath, "host all " + tag + "_hba 127.0.0.1/32 reject\n" + hbaBefore);
    admin.Query("select pg_reload_conf()");
    std::vector<std::string> roles, dbs;
    for (const Case& c : cases) {
        const std::string role = tag + "_" + c.role;
        const std::string db = c.ownDb ? role : Db();
        roles.push_back(role);
        dbs.push_back(db);
        if (c.ownDb) admin.Query("create database " + db);
        std::string sql = c.setup;
        for (std::size_t at; (at = sql.find("%R")) != std::string::npos;) sql.replace(at, 2, role);
        for (std::size_t at; (at = sql.find("%D")) != std::string::npos;) sql.replace(at, 2, db);
        std::istringstream parts(sql);
        for (std::string one; std::getline(parts, one, ';');) admin.Query(one);
    }
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        std::string err;
        EXPECT_EQ(-1, Connect(pgtest::DbUrl(dbs[i]), roles[i], "pw", &err)) << c.role;
        // "ORA-nnnnn: text (the server's message)": libpq names the host before the server's words.
        const std::string text = c.text;
        const std::size_t words = text.find(" (FATAL: ");
        EXPECT_EQ(0u, err.find(text.substr(0, words == std::string::npos ? text.size() : words + 2)))
            << c.role << ": " << err;
        if (words != std::string::npos) {
            EXPECT_NE(std::string::npos, err.find(text.substr(words + 2))) << err;
        }
    }
    harness::WriteFile(hbaPath, hbaBefore);
    admin.Query("select pg_reload_conf()");
    for (std::size_t i = 0; i < roles.size(); ++i) {
        if (cases[i].ownDb) pgtest::DropDb(dbs[i]);
        admin.Query("drop role if exists " + roles[i]);
    }
}

// A server whose slots are all taken, on a server of the test's own with 12: the last 3
// are the superusers', so the tenth session of another role is refused for the reserved
// slots, and with every slot taken the server refuses everyone.
TEST(PgBridgeFullServer, SessionsBeyondTheServersSlotsAreNamed) {
    if (access("/usr/lib/postgresql/15/bin/pg_ctl", X_OK) != 0) GTEST_SKIP() << "no PostgreSQL 15 server programs";
    char tmpl[] = "/tmp/morel-full-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    chmod(tmpl, 0755);  // the server runs as postgres when the tests run as root
    const std::string dir = std::string(tmpl) + "/server", cluster = harness::SourceDir() + "/db/pg/cluster";
    harness::RunResult started = harness::RunProgram({cluster, "start", dir}, "/", {}, 120);
    ASSERT_EQ(0, started.exitCode) << started.err;
    std::string url, admin;
    for (const std::string& line : harness::SplitAt(started.out, '\n')) {
        if (line.rfind("MOREL_PG_URL=", 0) == 0) url = line.substr(13) + "/postgres";
        if (line.rfind("MOREL_PG_ADMIN_URL=", 0) == 0) admin = line.substr(19);
    }
    std::vector<PGconn*> held;
    const auto hold = [&](const std::string& conninfo) {
        PGconn* c = PQconnectdb(conninfo.c_str());
        held.push_back(c);
        return PQstatus(c) == CONNECTION_OK;
    };
    {
        PGconn* a = PQconnectdb(admin.c_str());
        for (const char* sql : {"alter system set max_connections = 12",
                                "alter system set superuser_reserved_connections = 3",
                                "create role morel_full login password 'pw'"})
            PQclear(PQexec(a, sql));
        PQfinish(a);
    }
    ASSERT_EQ(0, harness::RunProgram({cluster, "restart", dir}, "/", {}, 120).exitCode);
    const std::string role = url.substr(0, url.find("//") + 2) + "morel_full:pw@" + url.substr(url.find("//") + 2);
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(hold(role)) << PQerrorMessage(held.back());
    std::string err;
    EXPECT_EQ(-1, Connect(url, "morel_full", "pw", &err));
    EXPECT_EQ(0u, err.find("ORA-00018: maximum number of sessions exceeded (")) << err;
    EXPECT_NE(std::string::npos, err.find("remaining connection slots are reserved")) << err;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(hold(admin)) << PQerrorMessage(held.back());
    EXPECT_EQ(-1, Connect(url, "morel_full", "pw", &err));
    EXPECT_EQ(0u, err.find("ORA-00018: maximum number of sessions exceeded (")) << err;
    EXPECT_NE(std::string::npos, err.find("too many clients already")) << err;
    for (PGconn* c : held) PQfinish(c);
    harness::RunProgram({cluster, "destroy", dir}, "/", {}, 120);
    harness::RunProgram({"/bin/rm", "-rf", tmpl}, "/");
}

TEST_F(PgBridgeTest, FailuresAnswerOracleNumbersAndTexts) {
    int h = Trade();
    int w = Keep(Connect(AdminDbUrl(Db()), "", ""));
    ASSERT_EQ(0, Exec(w, "create table t (a integer primary key, b varchar not null)").code);
    ASSERT_EQ(0, Exec(w, "insert into t values (1, 'x')").code);
    ASSERT_EQ(0, commit(w));
    struct Case {
        int handle;
        const char* sql;
        int code;
        const char* text;
    } cases[] = {
        {h, "select * from missing", -942, "ORA-00942: table or view does not exist"},
        {h, "select t.nope from tstockinfo t", -904, "ORA-00904: \"T\".\"NOPE\": invalid identifier"},
        {h, "select nope from tstockinfo", -904, "ORA-00904: \"NOPE\": invalid identifier"},
        {h, "select nofunc(1) from dual", -904, "ORA-00904: \"NOFUNC\": invalid identifier"},
        {h, "selec 1", -900, "ORA-00900: invalid SQL statement"},
        {h, "  ", -900, "ORA-00900: invalid SQL statement"},
        {h, "select 1 from dual; select 2 from dual", -911, "ORA-00911: invalid character"},
        {h, "select 1 a from dual union all select 1, 2 from dual", -1789,
         "ORA-01789: query block has incorrect number of result columns"},
        {h, "select 1 / 0 from dual", -1476, "ORA-01476: divisor is equal to zero"},
        {h, "select 'x'::integer from dual", -1722, "ORA-01722: invalid number"},
        {h, "delete from tstockinfo", -1031, "ORA-01031: insufficient privileges"},
        {h, "copy tstockinfo to stdout", -20000, "ORA-20000: COPY is not supported by sqlbridge"},
        {w, "copy t from stdin", -20000, "ORA-20000: COPY is not supported by sqlbridge"},
        {w, "insert into t values (1, 'y')", -1, "ORA-00001: unique constraint (t_pkey) violated"},
        {w, "insert into t values (2, null)", -1400, "ORA-01400: cannot insert NULL into (t.b)"},
        {w, "create table t (x integer)", -955, "ORA-00955: name is already used by an existing object"},
    };
    for (const Case& c : cases) {
        Answer a = Fetch(c.handle, c.sql);
        EXPECT_EQ(c.code, a.code) << c.sql;
        EXPECT_EQ(c.text, a.text) << c.sql;
    }
    // The connection survives every one of them.
    EXPECT_EQ(0, Fetch(h, "select 1 v from dual").code);
}

TEST_F(PgBridgeTest, ValuesReadAsOnSqlite) {
    int h = Trade();
    struct Case {
        const char* expr;
        const char* row;
        const char* field;  // the FIELD element of the only column
    } cases[] = {
        {"3::bigint", "<ROW v=\"3\"/>", "fieldtype=\"2\" WIDTH=\"1\""},
        {"-7::smallint", "<ROW v=\"-7\"/>", "fieldtype=\"2\" WIDTH=\"2\""},
        {"2.5::float8", "<ROW v=\"2.5\"/>", "fieldtype=\"3\" WIDTH=\"3\""},
        {"0.1::float8 + 0.2::float8", "<ROW v=\"0.30000000000000004\"/>", "fieldtype=\"3\" WIDTH=\"19\""},
        {"1e20::float8", "<ROW v=\"1e+20\"/>", "fieldtype=\"3\" WIDTH=\"5\""},
        // sums of integer columns are numeric on the server and integers on SQLite
        {"(select sum(l_current_amount) from tinstancestock where l_batch_serial_no = 3002)", "<ROW v=\"1231200\"/>",
         "fieldtype=\"2\" WIDTH=\"7\""},
        {"3000 * 0.5", "<ROW v=\"1500\"/>", "fieldtype=\"3\" WIDTH=\"4\""},
        {"4.26::numeric", "<ROW v=\"4.26\"/>", "fieldtype=\"3\" WIDTH=\"4\""},
        {"true", "<ROW v=\"1\"/>", "fieldtype=\"2\" WIDTH=\"1\""},
        {"null", "<ROW v=\"\"/>", "fieldtype=\"1\" WIDTH=\"0\""},
        {"'\\x4142'::bytea", "<ROW v=\"4142\"/>", "fieldtype=\"4\" WIDTH=\"4\""},
        {"'a&b\"c'", "<ROW v=\"a&amp;b&quot;c\"/>", "fieldtype=\"1\" WIDTH=\"5\""},
        // the fee function as the SQLite library defines it: 0.025% of the balance rounded
        // half away from zero (21.125 -> 21.13), at least 5, plus 0.002% in Shanghai
        {"sf_fee_total(101, 10111, 2, 'x', 'y', '1', '000002.SZ', 100, 845.000000, 84500.000000, '6', '1', '2')",
         "<ROW v=\"21.13\"/>", "fieldtype=\"3\" WIDTH=\"5\""},
        {"sf_fee_total(101, 10111, 1, 'x', 'y', '1', '600000.SH', 100, 845.000000, 84500.000000, '6', '1', '2')",
         "<ROW v=\"22.82\"/>", "fieldtype=\"3\" WIDTH=\"5\""},
        {"sf_fee_total(101, 10111, 2, 'x', 'y', '1', '000002.SZ', 100, 5.000000, 500.000000, '6', '1', '2')",
         "<ROW v=\"5\"/>", "fieldtype=\"3\" WIDTH=\"1\""},
        {"sf_fee_total(101, 10111, 1, 'x', 'y', '1', '600000.SH', 0, 5.000000, 0.000000, '6', '1', '2')",
         "<ROW v=\"0\"/>", "fieldtype=\"3\" WIDTH=\"1\""},
        // texts reach the client in GBK whatever the server keeps
        {"(select vc_stock_name from tstockinfo where vc_inter_code = '600000.SH')", "<ROW v=\"江海银行\"/>",
         "fieldtype=\"1\" WIDTH=\"8\""},
    };
    for (const Case& c : cases) {
        Answer a = Fetch(h, std::string("select ") + c.expr + " v from dual");
        ASSERT_EQ(0, a.code) << c.expr << ": " << a.text;
        EXPECT_EQ(c.row, Rows(a.text)) << c.expr;
        EXPECT_NE(std::string::npos, a.text.find(std::string("<FIELD attrname=\"v\" ") + c.field + "/>"))
            << c.expr << ": " << a.text;
    }
    // A column of a table without rows takes its field type from the column's type.
    Answer a = Fetch(h, "select a.l_instance_id, vc_instance_no, en_price from tcl_tradeinstance a, tcl_tradeinstancedetail b "
                        "where a.l_instance_id = 0 and b.l_instance_id = 0");
    ASSERT_EQ(0, a.code) << a.text;
    EXPECT_NE(std::string::npos, a.text.find("<FIELD attrname=\"l_instance_id\" fieldtype=\"2\" WIDTH=\"0\"/>"
                                             "<FIELD attrname=\"vc_instance_no\" fieldtype=\"1\" WIDTH=\"0\"/>"
                                             "<FIELD attrname=\"en_price\" fieldtype=\"3\" WIDTH=\"0\"/>"))
        << a.text;
}

TEST_F(PgBridgeTest, GbkTextsAreStoredAsTheServersOwnText) {
    int w = Keep(Connect(AdminDbUrl(Db()), "", ""));
    ASSERT_EQ(0, Exec(w, "create table names (n varchar)").code);
    ASSERT_EQ(0, Exec(w, "insert into names values ('示范''基金')").code);
    ASSERT_EQ(0, commit(w));
    Answer a = Fetch(w, "select n from names");
    EXPECT_EQ("<ROW n=\"示范'基金\"/>", Rows(a.text));
    // The server keeps UTF-8: a UTF-8 client reads the same name.
    std::string url = AdminDbUrl(Db());
    PGconn* c = PQconnectdb(url.c_str());
    ASSERT_EQ(CONNECTION_OK, PQstatus(c));
    PQsetClientEncoding(c, "UTF8");
    PGresult* r = PQexec(c, "select n from names");
    ASSERT_EQ(PGRES_TUPLES_OK, PQresultStatus(r));
    EXPECT_EQ(harness::ToUtf8("示范'基金"), PQgetvalue(r, 0, 0));
    PQclear(r);
    PQfinish(c);
}

TEST_F(PgBridgeTest, TransactionsFollowOracle) {
    int w = Keep(Connect(AdminDbUrl(Db()), "", ""));
    int r = Keep(Connect(AdminDbUrl(Db()), "", ""));
    ASSERT_EQ(0, Exec(w, "create table tx (a integer primary key)").code);
    // A failing statement undoes only itself: the transaction goes on.
    ASSERT_EQ(0, Exec(w, "insert into tx values (1)").code);
    EXPECT_EQ(-1, Exec(w, "insert into tx values (1)").code);
    ASSERT_EQ(0, Exec(w, "insert into tx values (2)").code);
    EXPECT_EQ("", Rows(Fetch(r, "select a from tx").text)) << "uncommitted rows are visible to another session";
    ASSERT_EQ(0, commit(w));
    EXPECT_EQ("<ROW a=\"1\"/><ROW a=\"2\"/>", Rows(Fetch(r, "select a from tx order by a").text));
    // rollback and reLinkDb both lose pending work.
    ASSERT_EQ(0, Exec(w, "insert into tx values (3)").code);
    ASSERT_EQ(0, rollback(w));
    ASSERT_EQ(0, Exec(w, "insert into tx values (4)").code);
    char err[256];
    ASSERT_EQ(0, reLinkDb(w, err, sizeof err)) << err;
    EXPECT_EQ("<ROW a=\"1\"/><ROW a=\"2\"/>", Rows(Fetch(w, "select a from tx order by a").text));
    int affected = -1;
    char* p = nullptr;
    ASSERT_EQ(0, executeSqlEx(w, "update tx set a = a + 10", &p, &affected));
    EXPECT_EQ(2, affected);
    ASSERT_EQ(0, disConnectDb(w));  // commits
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), w));
    EXPECT_EQ("<ROW a=\"11\"/><ROW a=\"12\"/>", Rows(Fetch(r, "select a from tx order by a").text));
}

// Memory running out inside a transaction fails the statement alone with ORA-04030: a
// dataset text past 64 KB, and a failing statement whose error text is larger than that.
// The transaction goes on and commits.
TEST_F(PgBridgeTest, RunningOutOfMemoryFailsTheStatementAlone) {
    int w = Keep(Connect(AdminDbUrl(Db()), "", ""));
    ASSERT_EQ(0, Exec(w, "drop table if exists oom_kept").code);
    ASSERT_EQ(0, Exec(w, "create table oom_kept (a integer)").code);
    ASSERT_EQ(0, Exec(w, "insert into oom_kept values (1)").code);
    for (const char* sql : {"select repeat('x', 100) v from generate_series(1, 2000)",
                            "do $$ begin raise exception '%', repeat('x', 100000); end $$"}) {
        char* p = nullptr;
        int rc = 0;
        long refused = 0;
        {
            AllocationFault fault(64 * 1024);
            rc = fetchSql(w, sql, &p);
            refused = fault.Failures();
        }
        Answer a{rc, p ? std::string(p) : std::string()};
        deleteP(p);
        EXPECT_EQ(-4030, a.code) << sql;
        EXPECT_EQ("ORA-04030: out of process memory", a.text) << sql;
        EXPECT_GT(refused, 0) << sql;
    }
    ASSERT_EQ(0, Exec(w, "insert into oom_kept values (2)").code) << "the transaction did not go on";
    ASSERT_EQ(0, commit(w));
    EXPECT_EQ("<ROW n=\"2\"/>", Rows(Fetch(w, "select count(*) n from oom_kept").text));
    EXPECT_EQ(0, Exec(w, "drop table oom_kept").code);
}

// Each way a session can go: the next statement reports it with a re-link code, later
// statements answer -3114, and reLinkDb brings the same handle back.
TEST_F(PgBridgeTest, LostSessionsAnswerRelinkCodesUntilRelinked) {
    pgtest::Admin admin;
    ASSERT_TRUE(admin.Ok());
    CuttableRelay relay(PortOf(pgtest::BaseUrl()));
    const std::string viaRelay = "postgresql://127.0.0.1:" + std::to_string(relay.Port()) + "/" + Db();

    struct Case {
        const char* how;
        std::string dbname;
        int code;
        const char* text;
    } cases[] = {
        {"terminated by an administrator", pgtest::DbUrl(Db()), -28, "ORA-00028: your session has been killed"},
        {"network cut", viaRelay, -3113, "ORA-03113: end-of-file on communication channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::string err;
        int h = Keep(Connect(c.dbname, "morel_trade", "Trade#2018", &err));
        ASSERT_GE(h, 0) << err;
        ASSERT_EQ(0, Fetch(h, "select 1 v from dual").code);
        if (c.code == -28) EXPECT_EQ(1, admin.TerminateSessions(Db(), "morel_trade"));
        else relay.Cut();
        Answer a = Fetch(h, "select 2 v from dual");
        EXPECT_EQ(c.code, a.code);
        EXPECT_EQ(0u, a.text.find(c.text)) << a.text;
        a = Fetch(h, "select 3 v from dual");
        EXPECT_EQ(-3114, a.code);
        EXPECT_EQ("ORA-03114: not connected to ORACLE", a.text);
        char buf[256] = "untouched";
        ASSERT_EQ(0, reLinkDb(h, buf, sizeof buf)) << buf;
        a = Fetch(h, "select 4 v from dual");
        ASSERT_EQ(0, a.code) << a.text;
        EXPECT_EQ("<ROW v=\"4\"/>", Rows(a.text));
    }
}

// Packets to and from a loopback port dropped by the kernel (an nftables table of the
// test's own, removed again when this goes), as a network that loses a server's
// packets; only as root with nft there.
class DroppedPort {
public:
    explicit DroppedPort(int port) : m_table("morel_drop_" + std::to_string(getpid())) {
        if (geteuid() != 0 || access("/usr/sbin/nft", X_OK) != 0) return;
        const std::string p = std::to_string(port);
        m_ok = Nft({"add", "table", "inet", m_table}) &&
               Nft({"add", "chain", "inet", m_table, "in", "{ type filter hook input priority 0; policy accept; }"}) &&
               Nft({"add", "rule", "inet", m_table, "in", "tcp", "dport", p, "drop"}) &&
               Nft({"add", "rule", "inet", m_table, "in", "tcp", "sport", p, "drop"});
    }
    ~DroppedPort() { Nft({"delete", "table", "inet", m_table}); }
    bool Ok() const { return m_ok; }

private:
    static bool Nft(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/sbin/nft");
        return harness::RunProgram(args, "/", {}, 30).exitCode == 0;
    }
    std::string m_table;
    bool m_ok = false;
};

// A server that stops answering in the middle of a statement (frozen; or its packets
// lost) is given up at the silence limit, long before the statement limit; the handle's
// re-link passes over it to the next host of the name.
TEST_F(PgBridgeTest, ASilentServerIsGivenUpForTheNextHost) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "packets dropped" : "frozen");
        CuttableRelay relay(PortOf(pgtest::BaseUrl()));
        const std::string hosts = "postgresql://127.0.0.1:" + std::to_string(relay.Port()) + ",127.0.0.1:" +
                                  std::to_string(PortOf(pgtest::BaseUrl())) + "/" + Db();
        // The limits of this case, for connectDb and reLinkDb.
        setenv("SQLBRIDGE_STATEMENT_TIMEOUT_MS", "20000", 1);
        setenv("SQLBRIDGE_SERVER_SILENCE_MS", "1500", 1);
        setenv("SQLBRIDGE_CONNECT_TIMEOUT_MS", "2000", 1);
        std::string err;
        int h = Keep(Connect(hosts, "morel_trade", "Trade#2018", &err));
        ASSERT_GE(h, 0) << err;
        ASSERT_EQ(0, Fetch(h, "select 1 v from dual").code);
        std::unique_ptr<DroppedPort> drop;
        if (dropped) {
            drop.reset(new DroppedPort(relay.Port()));
            if (!drop->Ok()) {
                std::printf("packets dropped: skipped (needs root and nft: scripts/deps postgres)\n");
                continue;
            }
        } else {
            relay.Freeze();
        }
        const auto start = std::chrono::steady_clock::now();
        Answer a = Within(60, [&] { return Fetch(h, "select 2 v from dual"); });
        // Given up by the client's own timer, or by the kernel for the packets unanswered.
        EXPECT_EQ(-3113, a.code);
        EXPECT_EQ(0u, a.text.find("ORA-03113: end-of-file on communication channel (")) << a.text;
        const auto givenUp = std::chrono::steady_clock::now() - start;
        EXPECT_LT(givenUp, std::chrono::seconds(15)) << "the statement limit was waited";
        EXPECT_EQ(-3114, Fetch(h, "select 3 v from dual").code);
        // The first host never lets a session start (it takes the connection and is
        // silent, or its packets are lost): passed over at the connection limit.
        char buf[256] = "untouched";
        ASSERT_EQ(0, Within(60, [&] { return reLinkDb(h, buf, sizeof buf); })) << buf;
        EXPECT_EQ("<ROW v=\"4\"/>", Rows(Fetch(h, "select 4 v from dual").text));
        unsetenv("SQLBRIDGE_STATEMENT_TIMEOUT_MS");  // reLinkDb reads them too
        unsetenv("SQLBRIDGE_SERVER_SILENCE_MS");
        unsetenv("SQLBRIDGE_CONNECT_TIMEOUT_MS");
        std::printf("%s: the statement given up after %lld ms, answering again after %lld ms\n",
                    dropped ? "packets dropped" : "frozen",
                    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(givenUp).count(),
                    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count());
    }
}

// ---- the statement cache --------------------------------------------------------------

// A handle opened with SQLBRIDGE_STATEMENT_CACHE set to value (null: unset, the default).
int ConnectWithCache(const char* value, const std::string& dbname, const char* user, const char* password) {
    if (value) setenv("SQLBRIDGE_STATEMENT_CACHE", value, 1);
    else unsetenv("SQLBRIDGE_STATEMENT_CACHE");
    int h = Connect(dbname, user, password);
    unsetenv("SQLBRIDGE_STATEMENT_CACHE");
    return h;
}

std::string PreparedCount(int h) {
    // (This statement itself is prepared when met again: it does not count.)
    return Rows(Fetch(h, "select count(*) n from pg_prepared_statements where name like 'sqlbridge%' and "
                         "statement not like '%pg_prepared_statements%'").text);
}

// A statement answers the same text, success or failure, the first time (sent as it is),
// the second (prepared) and the third (executed prepared) as with the cache off; the
// numbers of a select list are bound as parameters of the literals' own types, so that
// their values, types and formats stay, and statements differing only in them share one
// prepared form.
TEST_F(PgBridgeTest, PreparedStatementsAnswerAsTheirTexts) {
    int off = Keep(ConnectWithCache("0", pgtest::DbUrl(Db()), "morel_trade", "Trade#2018"));
    int on = Keep(ConnectWithCache(nullptr, pgtest::DbUrl(Db()), "morel_trade", "Trade#2018"));
    const char* statements[] = {
        "select 7 a, -7 b, 2147483647 c, 2147483648 d, -2147483648 e, 9223372036854775808 f, 007 g from dual",
        "select 1.50 a, .5 b, 5. c, 1e3 d, 2.5E-3 e, 0.000000 f, -0.0 g from dual",
        "select 3000 * 0.5 a, 7 / 2 b, 7 % 3 c, 2 ^ 3 d, 1 + 2.5 e, 10 - -3 f from dual",
        "select cast(3.14159 as numeric(5,2)) a, 12.5::numeric(4, 1) b, 12::varchar(1) c, 1::bigint d from dual",
        "select null a, '' b, nvl(null, 0) c, decode(1, 1, 'x', 'y') d, greatest(3, 4.5) e, 'a&b\"<c' f from dual",
        "select vc_inter_code, 2 k, row_number() over (order by 1) r from tstockinfo order by 1",
        "select (select count(*) from tstockinfo where c_stop_flag = '1' and 1 = 1) a, 5 b from dual",
        "select vc_stock_name, 3 k from tstockinfo where vc_inter_code = '600000.SH' and 1 = 1",
        "select sf_fee_total(101, 10111, 2, 'x', 'y', '1', '000002.SZ', 100, 845.000000, 84500.000000, '6', '1', "
        "'2') f1 from dual",
        "select sf_fee_total(101, 10111, 1, 'x', 'y', '1', '600000.SH', 300, 5.000000, 1500.000000, '6', '1', "
        "'2') f1 from dual",
        "select 1 / 0 a from dual",
        "select 1 a, nosuch b from dual",
        "select 1 a from nosuch",
        "select 99999999999999999999999 * 1.5 a from dual -- 42\n",
        "select /* 1 /* 2 */ 3 */ 4 a from dual",
    };
    for (const char* sql : statements) {
        const Answer want = Fetch(off, sql);
        for (int k = 1; k <= 3; ++k) {
            const Answer got = Fetch(on, sql);
            EXPECT_EQ(want.code, got.code) << sql << " (time " << k << ")";
            EXPECT_EQ(want.text, got.text) << sql << " (time " << k << ")";
        }
    }
    EXPECT_EQ("<ROW n=\"0\"/>", PreparedCount(off));
    // One form for the two fee statements; none for the two that fail while prepared
    // (1 / 0 fails when it runs).
    EXPECT_EQ("<ROW n=\"12\"/>", PreparedCount(on));

    // Gone from the server (as behind a pooler, or after a DISCARD): sent as it is again.
    ASSERT_EQ(0, Exec(on, "deallocate all").code);
    const std::string sql = statements[0];
    EXPECT_EQ(Fetch(off, sql).text, Fetch(on, sql).text);
    // A re-linked handle starts with none and prepares again.
    char buf[256] = "";
    ASSERT_EQ(0, reLinkDb(on, buf, sizeof buf)) << buf;
    EXPECT_EQ("<ROW n=\"0\"/>", PreparedCount(on));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Fetch(off, sql).text, Fetch(on, sql).text);
    EXPECT_EQ("<ROW n=\"1\"/>", PreparedCount(on));
}

// The cache keeps at most its setting's number of statements, the least recently used
// going first; inside a transaction a failing statement undoes itself alone, as without it.
TEST_F(PgBridgeTest, StatementCacheIsBoundedAndKeepsTransactions) {
    int h = Keep(ConnectWithCache("2", pgtest::DbUrl(Db()), "morel_trade", "Trade#2018"));
    const std::string a = "select 'a' v from dual", b = "select 'b' v from dual", c = "select 'c' v from dual";
    for (const std::string* sql : {&a, &a, &b, &b, &c, &c, &a, &a})
        EXPECT_EQ("<ROW v=\"" + sql->substr(8, 1) + "\"/>", Rows(Fetch(h, *sql).text));
    EXPECT_EQ("<ROW n=\"2\"/>", PreparedCount(h));
    EXPECT_EQ("<ROW n=\"1\"/>",
              Rows(Fetch(h, "select count(*) n from pg_prepared_statements where statement like '%''a''%'").text));

    int w = Keep(ConnectWithCache(nullptr, AdminDbUrl(Db()), "", ""));
    ASSERT_EQ(0, Exec(w, "create table cache_tx (n integer)").code);
    ASSERT_EQ(0, Exec(w, "insert into cache_tx values (1)").code);  // opens the transaction
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ("<ROW n=\"1\"/>", Rows(Fetch(w, "select count(*) n from cache_tx where n > 0").text));
        Answer bad = Fetch(w, "select nosuch from cache_tx");
        EXPECT_EQ(-904, bad.code) << bad.text;
    }
    ASSERT_EQ(0, Exec(w, "insert into cache_tx values (2)").code);
    ASSERT_EQ(0, commit(w));
    EXPECT_EQ("<ROW n=\"2\"/>", Rows(Fetch(w, "select count(*) n from cache_tx").text));
    EXPECT_EQ(0, Exec(w, "drop table cache_tx").code);
}

// ---- the product's statements -------------------------------------------------------

// A dataset as column names (lower case: the server folds unquoted names) and rows of
// values, read by position.
struct Dataset {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

Dataset ParseDataset(const std::string& text) {
    Dataset d;
    for (std::size_t p = text.find("attrname=\""); p != std::string::npos; p = text.find("attrname=\"", p + 1)) {
        std::size_t e = text.find('"', p + 10);
        std::string name = text.substr(p + 10, e - p - 10);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        d.columns.push_back(name);
    }
    for (std::size_t p = text.find("<ROW "); p != std::string::npos; p = text.find("<ROW ", p + 1)) {
        std::size_t end = text.find("/>", p);
        std::vector<std::string> row;
        for (std::size_t q = text.find("=\"", p); q != std::string::npos && q < end; q = text.find("=\"", q + 1)) {
            std::size_t close = text.find('"', q + 2);
            row.push_back(text.substr(q + 2, close - q - 2));
            q = close;
        }
        d.rows.push_back(row);
    }
    return d;
}

// Every statement the plug-in runs for the sample's calls answers the same columns and
// values on the server as on SQLite: in the same order where the statement orders its
// rows, as the same rows otherwise (the order of unordered rows is the engine's).
TEST_F(PgBridgeTest, ProductStatementsAnswerAsOnSqlite) {
    const std::string work = harness::SampleWorkdir("pg-statements");
    const std::string trace = work + "/trace.txt";
    harness::RunResult run = harness::RunHost(
        work, {"--raw", "batch", harness::SourceDir() + "/tests/parity/calls.txt"}, {{"SQLBRIDGE_TRACE", trace}});
    ASSERT_EQ(0, run.exitCode) << run.err;

    std::vector<std::string> statements;
    std::set<std::string> seen;
    std::istringstream lines(harness::ReadFile(trace));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.compare(0, 3, "-- ") != 0 && seen.insert(line).second) statements.push_back(line);
    ASSERT_GT(statements.size(), 30u);
    // The fees of several records in one statement are among them.
    EXPECT_TRUE(std::any_of(statements.begin(), statements.end(), [](const std::string& s) {
        const std::size_t first = s.find("sf_fee_total(");
        return first != std::string::npos && s.find("sf_fee_total(", first + 1) != std::string::npos;
    }));

    std::string err;
    int lite = Keep(Connect(work + "/sample.db", "morel_trade", "Trade#2018", &err));
    ASSERT_GE(lite, 0) << err;
    int pg = Trade();
    int differ = 0;
    for (const std::string& sql : statements) {
        Answer a = Fetch(lite, sql), b = Fetch(pg, sql);
        ASSERT_EQ(0, a.code) << sql << "\n" << a.text;
        Dataset x = ParseDataset(a.text), y = ParseDataset(b.text);
        if (sql.find("order by") == std::string::npos) {
            std::sort(x.rows.begin(), x.rows.end());
            std::sort(y.rows.begin(), y.rows.end());
        }
        if (b.code != 0 || x.columns != y.columns || x.rows != y.rows) {
            ++differ;
            ADD_FAILURE() << "differs: " << sql << "\nsqlite: " << harness::ToUtf8(a.text).substr(0, 2000)
                          << "\nserver: " << harness::ToUtf8(b.text).substr(0, 2000);
        }
    }
    std::printf("%zu statements of the plug-in compared, %d differ\n", statements.size(), differ);
}

}  // namespace
