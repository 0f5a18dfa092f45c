// The database access library against real SQLite database files: the dataset text,
// Oracle error numbers, accounts, re-linking, transactions, the Oracle functions and
// the statement trace, and running out of memory. Literals are GBK (the tests compile
// with -fexec-charset=GBK).
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sqlbridge.h"
#include "support/AllocationFault.h"

namespace fs = std::filesystem;

namespace {

// What a library call answered, with the text already copied out of the library's buffer, so a
// test can still compare it after that buffer is gone. Fetch, FetchEx and Exec each return one by
// way of Take; Rows and RowCount then read its text.
struct Reply {
    int code;
    std::string text;  // the dataset or error text; "(null)" when none was handed out
};

// Takes over p: the text is copied first and deleteP releases the buffer after that, so the caller
// must not touch p again. Null is turned into a visible word because std::string cannot be built
// from a null pointer, and because an empty text must stay distinguishable from no text.
Reply Take(int code, char* p) {
    Reply r{code, p ? std::string(p) : std::string("(null)")};
    deleteP(p);
    return r;
}

Reply Fetch(int h, const std::string& sql) {
    char* p = nullptr;
    int rc = fetchSql(h, sql.c_str(), &p);
    return Take(rc, p);
}

// The function is a parameter because fetchSqlEx and fetchSqlExIF2 share this signature, so one
// helper serves both row-limited fetches.
Reply FetchEx(int (*fn)(int, const char*, char**, int), int h, const std::string& sql, int maxRows) {
    char* p = nullptr;
    int rc = fn(h, sql.c_str(), &p, maxRows);
    return Take(rc, p);
}

Reply Exec(int h, const std::string& sql) {
    char* p = nullptr;
    int rc = executeSql(h, sql.c_str(), &p);
    return Take(rc, p);
}

// The ROWDATA part of a dataset text.
std::string Rows(const std::string& dataset) {
    std::size_t b = dataset.find("<ROWDATA>"), e = dataset.find("</ROWDATA>");
    // Without both tags the whole text goes into the result, so a comparison that fails on an
    // error answer shows that error.
    if (b == std::string::npos || e == std::string::npos) return "no ROWDATA in " + dataset;
    // 9 is the length of "<ROWDATA>". A cell cannot be mistaken for a tag, since its '<' is
    // written as "&lt;".
    return dataset.substr(b + 9, e - b - 9);
}

int RowCount(const std::string& dataset) {
    int n = 0;
    // The blank in "<ROW " matters: without it "<ROWDATA>" would count as a row. An error text
    // holds no such tag and gives 0.
    for (std::size_t p = dataset.find("<ROW "); p != std::string::npos; p = dataset.find("<ROW ", p + 1)) ++n;
    return n;
}

// The value of the first row's only column, or the error text.
std::string Scalar(int h, const std::string& expr) {
    // The column gets the alias v, which the search for v=" below relies on.
    Reply r = Fetch(h, "select " + expr + " v");
    if (r.code != 0) return r.text;
    std::string rows = Rows(r.text);
    // In <ROW v="5"/> b is 5 and e is 9, so one character from position 8 is cut out: "5". The
    // value keeps its XML escapes, and a result without rows comes back as an empty string.
    std::size_t b = rows.find("v=\""), e = rows.rfind("\"/>");
    return (b == std::string::npos || e == std::string::npos) ? rows : rows.substr(b + 3, e - b - 3);
}

// A folder of empty database files, removed with the fixture.
class SqlbridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter separates the fixtures of one process, and the process id separates test
        // programs that run at the same time.
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() /
                ("sqlbridge-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // Connections are closed before their files are removed. A test that disconnects a handle
        // itself has to take it out of m_handles, or it would be disconnected a second time here.
        for (int h : m_handles) disConnectDb(h);
        std::error_code ec;
        // The overload with an error code does not throw when the folder cannot be removed.
        fs::remove_all(m_dir, ec);
    }

    // The file has to exist beforehand, because connectDb refuses a missing database. Zero bytes
    // are a valid empty SQLite database. Using the same name twice in one test empties the first
    // file, as the stream truncates it.
    std::string NewDb(const std::string& name = "t.db") {
        std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary).flush();
        return path;
    }

    int Connect(const std::string& path, const char* user = "u", const char* password = "p") {
        char err[1024] = "untouched";
        int h = connectDb(path.c_str(), user, password, err, sizeof err);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
        // After a failed connection the test goes on with a negative handle, which is not
        // registered for TearDown.
        EXPECT_GE(h, 0) << err;
        if (h >= 0) m_handles.push_back(h);
        return h;
    }

    // A connected handle on a new database holding the given schema (committed).
    int ConnectWith(const std::string& sqls) {
        // The default file name is used, so a second call within one test would truncate the
        // database of the first.
        int h = Connect(NewDb());
        char* p = nullptr;
        EXPECT_EQ(0, batchExecuteSql(h, sqls.c_str(), &p)) << (p ? p : "");
        deleteP(p);
        // Committed so that a rollback or a re-link in the test cannot take the schema and its
        // rows away.
        EXPECT_EQ(0, commit(h));
        return h;
    }

    fs::path m_dir;
    std::vector<int> m_handles;
};

TEST_F(SqlbridgeTest, DatasetTextCarriesColumnsRowsNullsEscapesAndGbkBytes) {
    int h = ConnectWith(
        "create table t (id integer, name varchar(20), price real, note text);"
        "insert into t values (1, '中文;名称', 10.5, 'a&b<c>\"d\"' || char(9) || 'e' || char(10));"
        "insert into t values (2, null, 3, null)");
    Reply r = Fetch(h, "select id, name, price, note from t order by id");
    ASSERT_EQ(0, r.code) << r.text;
    // WIDTH is the longest cell in bytes, before escaping. The name has four Chinese characters of
    // two GBK bytes each plus ';', which makes 9; the note has 9 characters up to the closing
    // quote, then a tab, 'e' and a line feed, which makes 12.
    EXPECT_EQ("<DATAPACKET><METADATA>"
              "<FIELD attrname=\"id\" fieldtype=\"2\" WIDTH=\"1\"/>"
              "<FIELD attrname=\"name\" fieldtype=\"1\" WIDTH=\"9\"/>"
              "<FIELD attrname=\"price\" fieldtype=\"3\" WIDTH=\"4\"/>"
              "<FIELD attrname=\"note\" fieldtype=\"1\" WIDTH=\"12\"/>"
              "</METADATA><ROWDATA>"
              "<ROW id=\"1\" name=\"中文;名称\" price=\"10.5\" note=\"a&amp;b&lt;c&gt;&quot;d&quot;&#9;e&#10;\"/>"
              "<ROW id=\"2\" name=\"\" price=\"3\" note=\"\"/>"
              "</ROWDATA></DATAPACKET>",
              r.text);

    // An XML parser reads the escaped value back byte for byte.
    std::vector<char> buf(r.text.begin(), r.text.end());
    // rapidxml parses in place: it needs a writable, terminated buffer, and its nodes point into
    // buf, so buf has to outlive doc.
    buf.push_back('\0');
    rapidxml::xml_document<> doc;
    doc.parse<0>(buf.data());
    auto* row = doc.first_node()->first_node("ROWDATA")->first_node();
    EXPECT_EQ(std::string("a&b<c>\"d\"\te\n"), row->last_attribute()->value());
    EXPECT_EQ(std::string("中文;名称"), row->first_attribute("name")->value());

    // A column whose cells change kind from row to row: each is written as its own.
    r = Fetch(h, "select 'text' v union all select 42 union all select 2.5 union all select null "
                 "union all select -7");
    EXPECT_EQ("<ROW v=\"text\"/><ROW v=\"42\"/><ROW v=\"2.5\"/><ROW v=\"\"/><ROW v=\"-7\"/>", Rows(r.text));
}

TEST_F(SqlbridgeTest, RowAttributesStayUniqueValidNamesInColumnOrder) {
    int h = ConnectWith("create table t (a integer, c2 integer)");
    // Names that cannot serve as an attribute fall back to 'c' and the column's position. "a b" is
    // no XML name and becomes c2, but c2 is taken, hence c2_. The second a becomes c4, the Chinese
    // name c5, and xmlv c6, as XML reserves names beginning with xml. count(*) becomes c7 and also
    // makes the empty table yield one row.
    Reply r = Fetch(h, "select 1 c2, 2 \"a b\", 3 a, 4 a, 5 \"中\", 6 xmlv, count(*) from t");
    ASSERT_EQ(0, r.code) << r.text;
    // METADATA keeps the original column name; only the row attributes are renamed.
    EXPECT_NE(std::string::npos, r.text.find("<FIELD attrname=\"a b\"")) << r.text;
    EXPECT_EQ("<ROW c2=\"1\" c2_=\"2\" a=\"3\" c4=\"4\" c5=\"5\" c6=\"6\" c7=\"0\"/>", Rows(r.text));
    // An empty result keeps its columns.
    r = Fetch(h, "select a, c2 from t");
    ASSERT_EQ(0, r.code);
    EXPECT_EQ("", Rows(r.text));
    EXPECT_NE(std::string::npos, r.text.find("<FIELD attrname=\"c2\" fieldtype=\"2\" WIDTH=\"0\"/>")) << r.text;
}

TEST_F(SqlbridgeTest, NumbersAreWrittenInTheShortestExactForm) {
    int h = Connect(NewDb());
    // 0.1 + 0.2 needs 17 digits to read back as the same double, while 0.1 does not.
    // 9223372036854775807 is the largest 64-bit integer and would come out changed if it passed
    // through a double.
    const std::pair<const char*, const char*> cases[] = {
        {"2.0", "2"},
        {"0.1", "0.1"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"1.0 / 3", "0.33333333333333331"},
        {"-0.0", "0"},
        {"123456.789", "123456.789"},
        {"1e20", "1e+20"},
        {"9223372036854775807", "9223372036854775807"},
        {"-42", "-42"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, Scalar(h, c.first)) << c.first;
}

TEST_F(SqlbridgeTest, FailuresAnswerOracleNumbersAndTexts) {
    // The table stays empty through the loop, so the column errors come from preparing the
    // statement and not from data. The primary key and the NOT NULL column serve the insert cases.
    int h = ConnectWith("create table t (a integer primary key, b text not null)");
    struct Case {
        const char* sql;
        int code;
        const char* text;
    } cases[] = {
        {"select * from missing", -942, "ORA-00942: table or view does not exist"},
        {"select t.nope from t", -904, "ORA-00904: \"T\".\"NOPE\": invalid identifier"},
        {"select nofunc(a) from t", -904, "ORA-00904: \"NOFUNC\": invalid identifier"},
        {"selec a from t", -900, "ORA-00900: invalid SQL statement"},
        {"select a from", -900, "ORA-00900: invalid SQL statement"},
        {"  ", -900, "ORA-00900: invalid SQL statement"},
        {"select a from t; delete from t", -911, "ORA-00911: invalid character"},
        {"select nvl(a) from t", -909, "ORA-00909: invalid number of arguments"},
        {"select decode('A', 1, 'x')", -1722, "ORA-01722: invalid number"},
        {"insert into t values (1, null)", -1400, "ORA-01400: cannot insert NULL into (t.b)"},
        {"create table t (x)", -955, "ORA-00955: name is already used by an existing object"},
    };
    for (const Case& c : cases) {
        // Inserts and schema statements go through the fetch call too, so the error numbers are
        // checked on one path.
        Reply r = Fetch(h, c.sql);
        EXPECT_EQ(c.code, r.code) << c.sql;
        EXPECT_EQ(c.text, r.text) << c.sql;
    }
    // Succeeds only because the refused insert of the same key above left nothing behind; the next
    // insert then breaks the primary key, and -1 matches ORA-00001, unique constraint violated.
    ASSERT_EQ(0, Exec(h, "insert into t values (1, 'x')").code);
    EXPECT_EQ(-1, Exec(h, "insert into t values (1, 'y')").code);
    // A trailing ';' is one statement.
    EXPECT_EQ(0, Fetch(h, "select a from t;  ").code);
}

TEST_F(SqlbridgeTest, HandlesThatAreNotConnectedAnswer3114) {
    int h = Connect(NewDb());
    ASSERT_EQ(0, disConnectDb(h));
    // The handle is already closed, so TearDown must not see it.
    m_handles.clear();
    // Three ways to be invalid: negative, closed earlier, and not handed out in this test.
    for (int bad : {-1, h, 4711}) {
        Reply r = Fetch(bad, "select 1");
        EXPECT_EQ(-3114, r.code) << bad;
        EXPECT_EQ("ORA-03114: not connected to ORACLE", r.text);
        EXPECT_EQ(-3114, Exec(bad, "select 1").code);
        EXPECT_EQ(-3114, commit(bad));
        EXPECT_EQ(-3114, disConnectDb(bad));
    }
    char err[256] = "";
    EXPECT_EQ(-3114, reLinkDb(-1, err, sizeof err));
    EXPECT_STREQ("ORA-03114: not connected to ORACLE", err);
}

TEST_F(SqlbridgeTest, AccountsAreCheckedOnlyWhenTheUsersTableExists) {
    const std::string open = NewDb("open.db");
    // This database has no sqlbridge_users table, so an arbitrary name and password get in.
    Connect(open, "anyone", "anything");

    // Connected before the table exists, so no account is needed yet. The commit below makes the
    // table's row visible to the connections that follow.
    int setup = Connect(NewDb("guarded.db"));
    ASSERT_EQ(0, Exec(setup, "create table sqlbridge_users (username varchar(32), password varchar(64))").code);
    ASSERT_EQ(0, Exec(setup, "insert into sqlbridge_users values ('morel_ro', 'Ro_Pass')").code);
    ASSERT_EQ(0, commit(setup));
    const std::string guarded = (m_dir / "guarded.db").string();

    Connect(guarded, "MOREL_RO", "Ro_Pass");  // user names ignore ASCII case
    struct Case {
        const char* user;
        const char* password;
    } refused[] = {{"morel_ro", "ro_pass"}, {"other", "Ro_Pass"}, {"morel_ro", ""}};
    for (const Case& c : refused) {
        char err[1024] = "";
        // connectDb answers -1 whatever the cause, since its result is otherwise a handle; the
        // Oracle number is found only in the text. reLinkDb, by contrast, returns the number
        // itself.
        EXPECT_EQ(-1, connectDb(guarded.c_str(), c.user, c.password, err, sizeof err)) << c.user;
        EXPECT_STREQ("ORA-01017: invalid username/password; logon denied", err);
    }

    // A database that does not exist is never created (an empty name included).
    for (const std::string& name : {(m_dir / "missing.db").string(), std::string()}) {
        // Left unset on purpose: the comparison below holds only if the call terminates the text.
        // 16 bytes leave room for 15 characters, exactly "ORA-12154: TNS:".
        char err[16];
        EXPECT_EQ(-1, connectDb(name.c_str(), "u", "p", err, sizeof err)) << name;
        EXPECT_EQ(std::string("ORA-12154: TNS:"), err);  // cut to the buffer, terminated
    }
    EXPECT_FALSE(fs::exists(m_dir / "missing.db"));
}

TEST_F(SqlbridgeTest, ReLinkKeepsTheHandleAndReconnects) {
    const std::string path = NewDb();
    int h = Connect(path);
    ASSERT_EQ(0, Exec(h, "create table t (a integer)").code);
    ASSERT_EQ(0, Exec(h, "insert into t values (1)").code);
    ASSERT_EQ(0, commit(h));
    ASSERT_EQ(0, Exec(h, "insert into t values (2)").code);  // not committed: lost by the re-link

    // Filled beforehand, so the check shows that a successful re-link empties the buffer.
    char err[256] = "x";
    ASSERT_EQ(0, reLinkDb(h, err, sizeof err));
    EXPECT_STREQ("", err);
    EXPECT_EQ("<ROW n=\"1\"/>", Rows(Fetch(h, "select count(*) n from t").text));

    // When the database cannot be reopened the handle answers "not connected" until a
    // later re-link succeeds.
    const std::string moved = path + ".moved";
    // Renaming makes the path unreachable but keeps the data, so the committed row is there again
    // once the file is moved back.
    fs::rename(path, moved);
    EXPECT_EQ(-12154, reLinkDb(h, err, sizeof err));
    // rfind with position 0 tests only the start of the text.
    EXPECT_EQ(0, std::string(err).rfind("ORA-12154: ", 0)) << err;
    EXPECT_EQ(-3114, Fetch(h, "select count(*) from t").code);
    fs::rename(moved, path);
    ASSERT_EQ(0, reLinkDb(h, err, sizeof err));
    EXPECT_EQ("<ROW n=\"1\"/>", Rows(Fetch(h, "select count(*) n from t").text));
}

// Runs the fetch with a watchdog: a statement that never answers fails the test and
// ends the program instead of holding the suite.
Reply FetchWithin(int h, const std::string& sql, int seconds) {
    // Captured by value, so the thread has its own copy of the statement.
    auto pending = std::async(std::launch::async, [=] { return Fetch(h, sql); });
    if (pending.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within " << seconds << " s: " << sql;
        // Returning is no way out: the destructor of a future from std::async waits for its
        // thread, which may never end. _exit leaves without that wait, but also without flushing
        // the C streams, so the failure message is flushed here first.
        std::fflush(nullptr);
        _exit(1);
    }
    return pending.get();
}

// A statement that would run for ever, and one that waits on another session's lock,
// answer a failure within the session's time limit; the handle stays usable.
TEST_F(SqlbridgeTest, StatementsStopAtTheirTimeLimit) {
    // Has to be set before the connections are opened: it is gone again before the first statement
    // runs, and the sessions still keep to the 300 ms.
    setenv("SQLBRIDGE_STATEMENT_TIMEOUT_MS", "300", 1);
    const std::string path = NewDb();
    int h = Connect(path);
    int other = Connect(path);
    unsetenv("SQLBRIDGE_STATEMENT_TIMEOUT_MS");
    ASSERT_EQ(0, Exec(h, "create table t (a integer)").code);

    const auto start = std::chrono::steady_clock::now();
    // The recursion has no end condition, so only the time limit can stop it. The 20 seconds
    // belong to the watchdog and lie far above the 300 ms under test.
    Reply endless = FetchWithin(h, "with recursive c(x) as (select 1 union all select x + 1 from c) "
                                   "select count(*) from c", 20);
    EXPECT_EQ(-1013, endless.code);
    EXPECT_NE(std::string::npos, endless.text.find("ORA-01013: ")) << endless.text;
    EXPECT_NE(std::string::npos, endless.text.find("300 ms")) << endless.text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The same handle still answers after the interrupted statement.
    EXPECT_EQ("1", Scalar(h, "1"));

    // The other session holds the database's write lock.
    ASSERT_EQ(0, Exec(other, "insert into t values (1)").code);
    Reply blocked = FetchWithin(h, "insert into t values (2)", 20);
    EXPECT_EQ(-54, blocked.code) << blocked.text;
    ASSERT_EQ(0, rollback(other));
    // The same insert goes through once the lock is released, so the earlier failure came from the
    // lock alone.
    EXPECT_EQ(0, Exec(h, "insert into t values (2)").code);
}

TEST_F(SqlbridgeTest, TransactionsFollowOracle) {
    const std::string path = NewDb();
    int h = Connect(path);
    int other = Connect(path);
    ASSERT_EQ(0, Exec(h, "create table t (a integer)").code);
    // Takes the handle as a parameter, so one query can compare what the two sessions see.
    auto count = [&](int handle) { return Rows(Fetch(handle, "select count(*) n from t").text); };

    ASSERT_EQ(0, Exec(h, "insert into t values (1)").code);
    EXPECT_EQ("<ROW n=\"1\"/>", count(h));
    EXPECT_EQ("<ROW n=\"0\"/>", count(other));  // uncommitted work is not seen elsewhere
    ASSERT_EQ(0, rollback(h));
    EXPECT_EQ("<ROW n=\"0\"/>", count(h));

    ASSERT_EQ(0, Exec(h, "insert into t values (1)").code);
    // Here commit is sent as statement text, not through the commit function, and has to end the
    // transaction just the same.
    ASSERT_EQ(0, Exec(h, "commit").code);
    EXPECT_EQ("<ROW n=\"1\"/>", count(other));

    ASSERT_EQ(0, Exec(h, "insert into t values (2)").code);
    ASSERT_EQ(0, Exec(h, "create index t_a on t (a)").code);  // schema statements commit first
    ASSERT_EQ(0, rollback(h));
    // The row with 2 was committed together with the index, so the rollback found nothing to undo
    // and the count is 2 instead of 1.
    EXPECT_EQ("<ROW n=\"2\"/>", count(other));

    ASSERT_EQ(0, Exec(h, "insert into t values (3)").code);
    ASSERT_EQ(0, disConnectDb(h));  // a normal logoff commits
    // h was connected first and is therefore the first entry; it is removed so that TearDown does
    // not close it again.
    m_handles.erase(m_handles.begin());
    EXPECT_EQ("<ROW n=\"3\"/>", count(other));
}

TEST_F(SqlbridgeTest, BatchesRowLimitsAndAffectedCounts) {
    int h = Connect(NewDb());
    char* p = nullptr;
    // The semicolons in the literals, after the doubled quote and in both kinds of comment must
    // not split a statement, and the last statement has no ';' at all.
    ASSERT_EQ(0, batchExecuteSql(h,
                                 "create table t (a integer, b text);\n"
                                 "insert into t values (1, 'x;y'); -- a ';' in a comment\n"
                                 "insert into t values (2, 'it''s;');\n"
                                 "/* ; */ insert into t values (3, null);",
                                 &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ("<ROW a=\"1\" b=\"x;y\"/><ROW a=\"2\" b=\"it's;\"/>",
              Rows(FetchEx(fetchSqlEx, h, "select a, b from t order by a", 2).text));
    // A limit of 0 means no limit: all three rows arrive.
    EXPECT_EQ(3, RowCount(FetchEx(fetchSqlExIF2, h, "select a from t", 0).text));

    // A batch stops at its first failure; statements before it keep their effect.
    EXPECT_EQ(-942, batchExecuteSql(h, "delete from t where a = 1; delete from missing; delete from t", &p));
    EXPECT_EQ("ORA-00942: table or view does not exist", Take(-942, p).text);
    int affected = -1;
    ASSERT_EQ(0, executeSqlEx(h, "update t set b = 'z'", &p, &affected));
    EXPECT_EQ(2, affected);
    // affected still holds 2 from the update, so the 0 shows that a select resets it.
    ASSERT_EQ(0, executeSqlEx(h, "select * from t", &p, &affected));
    EXPECT_EQ(0, affected);
}

TEST_F(SqlbridgeTest, OracleFunctions) {
    int h = Connect(NewDb());
    // decode compares by the kind of its first search value: '02' against the number 2 matches, 2
    // against the text '02' does not. greatest goes by its first argument: 2 and '10' compare as
    // numbers and give 10, '2' and '10' as text and give 2. The last fee row fits two parts
    // rounded separately: 0.025% of 32300 is 8.075, rounded to 8.08, and 0.002% is 0.646, rounded
    // to 0.65, together 8.73; rounding only the sum, 8.721, would give 8.72.
    const std::pair<const char*, const char*> cases[] = {
        {"nvl(null, 'b')", "b"},
        {"nvl('a', 'b')", "a"},
        {"nvl(0, 7)", "0"},
        // decode: pairs, default, null matching null, the first search's kind rules
        {"decode('1', '1', 'SH', 'SZ')", "SH"},
        {"decode('2', '1', 'SH', 'SZ')", "SZ"},
        {"decode('3', '1', 'SH', '2', 'SZ')", ""},
        {"decode('2', '1', 'SH', '2', 'SZ', '?')", "SZ"},
        {"decode(null, 'x', 'x', null, 'n', 'd')", "n"},
        {"decode('x', null, 'n', 'd')", "d"},
        {"decode('02', 2, 'num', 'txt')", "num"},
        {"decode(2, '02', 'txt', 'no')", "no"},
        {"decode(1.5, 1.50, 'eq', 'ne')", "eq"},
        // greatest: null wins, the first argument's kind decides the comparison
        {"greatest(1, 3, 2)", "3"},
        {"greatest(2, '10')", "10"},
        {"greatest('2', '10')", "2"},
        {"greatest(1, null, 3)", ""},
        {"upper('ab中c')", "AB中C"},
        // sf_fee_total(fund, combi, market, account, seat, '1', code, amount, price, balance, '6', '1', type)
        {"sf_fee_total(1, 2, 2, 'A1', 'S1', '1', '600000', 0, 10.0, 1000000.0, '6', '1', '2')", "0"},
        {"sf_fee_total(1, 2, 2, 'A1', 'S1', '1', '600000', -100, 10.0, 1000.0, '6', '1', '2')", "0"},
        {"sf_fee_total(1, 2, 2, 'A1', 'S1', '1', '000001', 100, 10.0, 1000.0, '6', '1', '2')", "5"},
        {"sf_fee_total(1, 2, 1, 'A1', 'S1', '1', '600000', 100, 10.0, 1000.0, '6', '1', '2')", "5.02"},
        {"sf_fee_total(1, 2, 2, 'A1', 'S1', '1', '000001', 8450, 10.0, 84500.0, '6', '1', '1')", "21.13"},
        {"sf_fee_total(1, 2, 1, 'A1', 'S1', '1', '600000', 8450, 10.0, 84500.0, '6', '1', '1')", "22.82"},
        {"sf_fee_total(1, 2, '1', 'A1', 'S1', '1', '600000', '100', '323.0', '32300.000000', '6', '1', '1')", "8.73"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, Scalar(h, c.first)) << c.first;
}

TEST_F(SqlbridgeTest, TraceFileHoldsEveryStatementOnOneLine) {
    const std::string trace = (m_dir / "trace.txt").string();
    const std::string path = NewDb();
    ::setenv("SQLBRIDGE_TRACE", trace.c_str(), 1);
    // The password is passed here but must not show up in the trace; the expected line holds only
    // the user and the path.
    int h = Connect(path, "morel_ro", "secret");
    // Each line-break character becomes one blank, so "\r\n" leaves two. The table does not exist,
    // yet the statement is traced although it fails.
    Fetch(h, "select 1\nfrom\r\ndual_missing");
    Exec(h, "create table t (a)");
    commit(h);
    char err[256];
    reLinkDb(h, err, sizeof err);
    ::unsetenv("SQLBRIDGE_TRACE");
    // The handle was opened while tracing was on; the missing line shows that unsetting the
    // variable also stops the trace for open sessions.
    Fetch(h, "select 'not traced'");

    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::vector<std::string> expected = {
        "-- connectDb user=morel_ro db=" + path,
        "select 1 from  dual_missing",
        "create table t (a)",
        "-- commit handle=" + std::to_string(h),
        "-- reLinkDb handle=" + std::to_string(h),
    };
    // Comparing the whole list also catches extra lines and a wrong order.
    EXPECT_EQ(expected, lines);
}

TEST_F(SqlbridgeTest, FetchStatsCountEveryFetch) {
    int h = Connect(NewDb());
    // The counters take no handle and cover the whole process, so fetches of earlier tests have to
    // be cleared first.
    sqlbridgeResetStats();
    Fetch(h, "select 1");
    char* p = nullptr;
    fetchSqlIF2(h, "select 1", &p);
    deleteP(p);
    Exec(h, "select 1");  // not a fetch
    unsigned long long nanos = 0, calls = 0;
    sqlbridgeFetchStats(&nanos, &calls);
    EXPECT_EQ(2u, calls);
    EXPECT_GT(nanos, 0u);
}

// Every export that runs a statement, with a statement whose work outgrows the memory
// left: a dataset text past 64 KB, or an SQL function (called from SQLite's own code)
// copying a larger value. Each fails alone with ORA-04030; the handle, and the work
// pending in its transaction, go on as before.
TEST_F(SqlbridgeTest, RunningOutOfMemoryAnswers4030AndTheSessionGoesOn) {
    // The limit applies to each single request, not to the total: smaller allocations keep
    // succeeding, and the failure comes once one buffer has to grow past 65,536 bytes. The 2,000
    // rows of 100 bytes make about 200,000.
    const std::size_t kMemoryLeft = 64 * 1024;
    int h = ConnectWith(
        "create table kept (a integer); create table big (v text);"
        "insert into big with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000)"
        " select hex(zeroblob(50)) from n");  // 2,000 rows of 100 bytes
    // Left uncommitted through all the failures below; the count after the final commit shows that
    // none of them rolled it back.
    ASSERT_EQ(0, Exec(h, "insert into kept values (1)").code);
    const std::string rows = "select v from big";
    // upper copies 80,000 bytes. The statement reads a table: failing with SQLite's own
    // out-of-memory code, such a statement would roll back the whole transaction.
    const std::string value = "select upper(hex(zeroblob(40000))) v from kept";
    // The first statement succeeds, so the failure arises in the middle of a batch.
    const std::string batch = "select 1; " + value;
    int affected = 0;
    // The lambdas capture by reference, so the statement texts and affected have to outlive the
    // loop.
    const std::pair<const char*, std::function<int(char**)>> calls[] = {
        {"fetchSql", [&](char** p) { return fetchSql(h, rows.c_str(), p); }},
        {"fetchSqlEx", [&](char** p) { return fetchSqlEx(h, rows.c_str(), p, 0); }},
        {"fetchSqlIF2", [&](char** p) { return fetchSqlIF2(h, rows.c_str(), p); }},
        {"fetchSqlExIF2", [&](char** p) { return fetchSqlExIF2(h, rows.c_str(), p, 5000); }},
        {"fetchSql, a function", [&](char** p) { return fetchSql(h, value.c_str(), p); }},
        {"executeSql, a function", [&](char** p) { return executeSql(h, value.c_str(), p); }},
        {"executeSqlEx, a function", [&](char** p) { return executeSqlEx(h, value.c_str(), p, &affected); }},
        {"batchExecuteSql, a function", [&](char** p) { return batchExecuteSql(h, batch.c_str(), p); }},
    };
    for (const auto& call : calls) {
        char* p = nullptr;
        int rc = 0;
        long refused = 0;
        {
            // The inner block limits the fault to the library call. It has to be lifted before
            // Take copies the text and gtest builds its messages, while the number of refusals
            // must be read before fault is destroyed.
            AllocationFault fault(kMemoryLeft);
            rc = call.second(&p);
            refused = fault.Failures();
        }
        Reply r = Take(rc, p);
        EXPECT_EQ(-4030, r.code) << call.first;
        EXPECT_EQ("ORA-04030: out of process memory", r.text) << call.first;
        // Shows that an allocation was really refused, so the error cannot have come from
        // somewhere else.
        EXPECT_GT(refused, 0) << call.first;
    }
    // A failure answered through the error buffer: a name too long for the memory left.
    const std::string longName(100000, 'x');
    char err[256] = "untouched";
    int other = 0;
    {
        AllocationFault fault(kMemoryLeft);
        other = connectDb(longName.c_str(), "u", "p", err, sizeof err);
    }
    EXPECT_EQ(-1, other);
    EXPECT_STREQ("ORA-04030: out of process memory", err);

    // The statements that failed above now succeed on the same handle, with all rows and the full
    // 80,000 characters.
    EXPECT_EQ(2000, RowCount(Fetch(h, rows).text));
    EXPECT_EQ(80000u, Scalar(h, "upper(hex(zeroblob(40000)))").size());
    ASSERT_EQ(0, commit(h));
    EXPECT_EQ("<ROW n=\"1\"/>", Rows(Fetch(h, "select count(*) n from kept").text));
}

}  // namespace
