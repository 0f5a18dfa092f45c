// The connection service against a database library that fails on cue: the re-link
// table of the fetch, the two-stage connect with its version checks, the process exit
// on a refused account, the library's load failures, and the sessions beyond the first.
// The Oracle client probe runs a real child process: a small sqlplus script in
// ORACLE_HOME prints what a test wrote for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "config/PasswordCipher.h"
#include "data/DbSessions.h"
#include "data/QrySQL.h"
#include "data/SqlBridge.h"
#include "deploy/Deployment.h"
#include "log/QZLog.h"
#include "platform/Platform.h"
#include "host/HostInterfaces.h"
#include "host/HostGlobals.h"
#include "platform/TestSeams.h"

namespace {

namespace fs = std::filesystem;

// ---- log capture -----------------------------------------------------------

struct Line {
    int level;
    std::string text;
    // Lets whole vectors of lines be compared in one EXPECT_EQ and lets std::find look a line up;
    // level and text must both match.
    bool operator==(const Line& o) const { return level == o.level && text == o.text; }
};

// gtest prints the lines of a failed comparison with this, as level, colon and text.
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << l.level << ":" << l.text; }

// The numbers are those Write receives, and they show up again in the death tests: an echoed line
// starting with "3:" is a kError line.
enum { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3, kFatal = 4 };

// Every line written is kept twice. Take empties lines, so a test can compare just what it caused,
// while all keeps growing for the life of the process and still holds what the service logged when
// it was created.
class TestLog final : public IDLog {
public:
    // Comes from NewRecord on the heap and deletes itself in Release, so nobody may touch it
    // afterwards. Write copies the text out and keeps no pointer to the record.
    struct Record final : ILogRecord {
        std::string text;
        // A null text is stored as an empty one, because assigning a null pointer to a std::string
        // is undefined.
        void SetText(const char* t) override { text = t ? t : ""; }
        void SetContext(uint32_t) override {}
        void Release() override { delete this; }
    };
    ILogRecord* NewRecord() override { return new Record; }
    // The cast holds only for records made by this class's NewRecord. The lock is needed because
    // the sessions test logs from a second thread.
    void Write(int32_t, int32_t level, ILogRecord* rec) override {
        std::lock_guard<std::mutex> g(mutex);
        const std::string& t = static_cast<Record*>(rec)->text;
        lines.push_back({level, t});
        all.push_back({level, t});
        // Death tests read what the child process logged from its standard error.
        if (echo) fprintf(stderr, "%d:%s\n", level, t.c_str());
    }
    // Swapping under the lock hands over the lines and empties the member in one step. Called for
    // its side effect alone, it drops what earlier steps logged.
    std::vector<Line> Take() {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<Line> out;
        out.swap(lines);
        return out;
    }
    std::mutex mutex;
    std::vector<Line> lines, all;
    bool echo = false;
};

class TestContext final : public IContext {
public:
    uint32_t GetContextValue() override { return 1; }
};

class TestRegistry final : public IKnown {
public:
    int32_t Lookup(const char* name, void** out) override {
        // The logger is the one name answered. For another name *out stays as the caller set it,
        // and the result is still 0.
        if (std::string(name) == "cloud.dlog") *out = static_cast<IDLog*>(&log);
        return 0;
    }
    TestLog log;
    TestContext context;
};

TestRegistry& Host() {
    // Never deleted, so the log outlives the static objects and can still be written to while the
    // process exits.
    static TestRegistry* r = new TestRegistry;
    return *r;
}

// ---- the scripted library ----------------------------------------------------

struct FakeLibrary {
    // The tests start each script with this. A call without a pushed answer succeeds, as the
    // connects and re-links that no test scripts show, and after a reset the connects hand out
    // handles from 1 again.
    void (*reset)();
    // Takes the function name, the code it returns and its text. Answers for the same function are
    // used in the order they were pushed.
    void (*push)(const char*, int, const char*);
    // Reading the journal also empties it: a second read straight after the first gives "", and a
    // later one shows just the calls made in between.
    const char* (*journal)();
    int (*liveTexts)();
    // Counts the texts given back to the library. In the re-link table two answers with text make
    // 2 and an answer without text adds nothing; the text of a refused re-link is not in the
    // count.
    int (*deletes)();
};

FakeLibrary& Fake() {
    // Resolved once, at the first call. That call must come after the environment has overridden
    // the path of sqlbridge.dll, so that the script pushed here and the service's calls meet in
    // the same library.
    static FakeLibrary f = [] {
        platform::ModuleHandle h = platform::LoadModule("sqlbridge.dll");
        FakeLibrary lib;
        lib.reset = reinterpret_cast<void (*)()>(platform::GetSymbol(h, "fake_reset"));
        lib.push = reinterpret_cast<void (*)(const char*, int, const char*)>(platform::GetSymbol(h, "fake_push"));
        lib.journal = reinterpret_cast<const char* (*)()>(platform::GetSymbol(h, "fake_journal"));
        lib.liveTexts = reinterpret_cast<int (*)()>(platform::GetSymbol(h, "fake_live_texts"));
        lib.deletes = reinterpret_cast<int (*)()>(platform::GetSymbol(h, "fake_deletes"));
        // A missing entry point stops the run here instead of as a call through a null pointer in
        // the middle of some test.
        if (!lib.reset || !lib.push || !lib.journal || !lib.liveTexts || !lib.deletes) std::abort();
        return lib;
    }();
    return f;
}

// ---- the process's working folder ------------------------------------------------

std::string g_workdir;

// The stream is a temporary, closed at the end of the statement, so the service or the probe's
// child process can read the complete file right after the call. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The sqlplus script prints this file, so a test changes what the probe sees by rewriting the text
// and leaves the script alone.
std::string ProbeOutputPath() { return g_workdir + "/oracle/bin/sqlplus.out"; }
void SetProbeOutput(const std::string& text) { WriteFile(ProbeOutputPath(), text); }

// The limited account of the tests; the logger reads the same file (level 0).
void WriteConfig(const std::string& db) {
    // Level 0 lets the debug lines through that many tests compare. The argument goes in as it is,
    // so an empty one gives a well-formed file without a db section.
    WriteFile(g_workdir + "/if-config.xml", "<if-config><log><loglevel>0</loglevel></log>" + db + "</if-config>");
}
const char kDbSection[] =
    "<db><dbname>trade.db</dbname><username>morel_ro</username><password>ro_pass</password>"
    "<encryptkey></encryptkey></db>";

// A working folder with the configuration, an ORACLE_HOME holding two client versions,
// and the sqlplus script in its bin folder. The service itself is created by the tests.
class QrySqlEnvironment : public ::testing::Environment {
public:
    // The order matters for the tests that follow: the folder, the Oracle files, the log globals
    // and the library override must all be in place before the first GetInstance, which loads the
    // library and copies the client file.
    void SetUp() override {
        // A death test's child runs this set-up again in a folder of its own and ends
        // without a tear-down: its folder carries the first process's number, and that
        // process removes them all.
        if (!getenv("MOREL_QRYSQL_OWNER")) setenv("MOREL_QRYSQL_OWNER", std::to_string(getpid()).c_str(), 1);
        // In the first process this is its own number. A death test's child inherits the variable
        // and so reads its parent's number, which is how TearDown tells the two apart.
        m_owner = getenv("MOREL_QRYSQL_OWNER");
        std::string tmpl = "/tmp/morel-qrysql-" + m_owner + "-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs the string's own writable
        // buffer. The process then moves into the folder, where the tests expect if-config.xml to
        // be found.
        const char* dir = mkdtemp(&tmpl[0]);
        if (!dir || chdir(dir) != 0) std::abort();
        g_workdir = dir;
        WriteConfig(kDbSection);

        // Versions 9 and 11 are there and 10 is not, with different contents, so that the test of
        // the copied client can tell which file was taken.
        fs::create_directories(g_workdir + "/oracle/BIN");
        WriteFile(g_workdir + "/oracle/BIN/orasql9.dll", "client 9");
        WriteFile(g_workdir + "/oracle/BIN/orasql11.dll", "client 11");
        setenv("ORACLE_HOME", (g_workdir + "/oracle").c_str(), 1);

        // On a case-sensitive file system this is a second folder beside BIN: the client libraries
        // are in one, the sqlplus script in the other.
        fs::create_directories(g_workdir + "/oracle/bin");
        WriteFile(g_workdir + "/oracle/bin/sqlplus", "#!/bin/sh\ncat '" + ProbeOutputPath() + "'\n");
        // WriteFile creates a plain file without execute permission, and the script could not be
        // started as a program without it.
        fs::permissions(g_workdir + "/oracle/bin/sqlplus", fs::perms::owner_all);
        SetProbeOutput("SQL*Plus: Release 11.2.0.1.0 Production\n");

        g_pKnown = &Host();
        g_pContext = &Host().context;
        platform::OverrideModulePath("sqlbridge.dll", FAKE_SQLBRIDGE_PATH);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(g_workdir, ec);
        if (m_owner != std::to_string(getpid())) return;
        // The closing dash keeps other runs' folders out: for owner 12 the prefix is
        // "morel-qrysql-12-", which does not match a folder of owner 123.
        const std::string prefix = "morel-qrysql-" + m_owner + "-";
        for (const auto& entry : fs::directory_iterator("/tmp", ec))
            if (entry.path().filename().string().compare(0, prefix.size(), prefix) == 0)
                fs::remove_all(entry.path(), ec);
    }

private:
    std::string m_owner;
};

// Registered while the globals are initialised, before the tests run. gtest takes ownership and
// deletes the environment, so nothing here may delete it.
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new QrySqlEnvironment);

std::string VersionDataset(const std::string& version) {
    return "<DATAPACKET><METADATA><FIELD attrname=\"VERSION\" fieldtype=\"1\" WIDTH=\"17\"/></METADATA><ROWDATA>"
           "<ROW VERSION=\"" + version + "\"/></ROWDATA></DATAPACKET>";
}

// User and password are put into the attributes without XML escaping, so they must not contain a
// quote, an ampersand or an angle bracket.
std::string PrivilegedDataset(const std::string& user, const std::string& storedPassword) {
    return "<DATAPACKET><METADATA><FIELD attrname=\"VC_USER_NAME\" fieldtype=\"1\" WIDTH=\"32\"/>"
           "<FIELD attrname=\"VC_PASSWORD\" fieldtype=\"1\" WIDTH=\"64\"/></METADATA><ROWDATA>"
           "<ROW VC_USER_NAME=\"" + user + "\" VC_PASSWORD=\"" + storedPassword + "\"/></ROWDATA></DATAPACKET>";
}

// A query that succeeds and finds nothing: the code pushed with it is 0, but there is no row. The
// connect has to treat this as a failure too.
const char kEmptyDataset[] = "<DATAPACKET><METADATA><FIELD attrname=\"VERSION\"/></METADATA><ROWDATA/></DATAPACKET>";

// Encrypted with MOREL_CIPHER_KEY, so that a connect configured with kDbSection gets back the
// password that the journal shows in the second connectDb.
std::string StoredPrivilegedPassword() {
    char out[33];
    EncryptPassword(MOREL_CIPHER_KEY, out, "Trade#2018");
    return out;
}

// Compared character by character with the journal, letter case included, so a change to the
// service's statement needs the same change here.
const std::string kVersionSql = "select VerSion from v$instance";
const std::string kPrivilegedSql =
    "select a.vc_user_name, a.vc_password from qzuserpassword a where a.l_user_type=5";

// ---- fixtures ----------------------------------------------------------------

class ServiceTest : public ::testing::Test {
protected:
    // The service is one object for the whole process and carries its state from test to test. It
    // is fetched first, so that anything its creation logs is dropped by the Take below.
    void SetUp() override {
        svc_ = CQrySQL::GetInstance();
        Fake().reset();
        Host().log.Take();
    }
    std::string Journal() { return Fake().journal(); }
    CQrySQL* svc_ = nullptr;
};

// The fetch on an open connection (handle 7).
class FetchTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Set directly, without a connect. The number comes back as the first argument of each
        // journal line, which shows that the service passes its own handle on.
        svc_->m_iContext = 7;
    }
};

// The connect of a fresh process: no handle yet, the configuration not read.
class ConnectTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A handle of -1 makes Connect do its work; with another value it returns 0 at once.
        svc_->m_iContext = -1;
        // Without this the service could go on with the configuration read in an earlier test and
        // miss the file written on the next line.
        g_bDbConfigRead = false;
        WriteConfig(kDbSection);
        SetProbeOutput("SQL*Plus: Release 11.2.0.1.0 Production\n");
    }
    // The pushes follow the order in which the connect asks: first the version, then the
    // privileged account. Swapped, each query would get the other's dataset. The two connectDb
    // calls are left unscripted and succeed.
    void ScriptBothQueries(const std::string& version = "11.2.0.1.0") {
        Fake().push("fetchSql", 0, VersionDataset(version).c_str());
        Fake().push("fetchSql", 0, PrivilegedDataset("morel_dba", StoredPrivilegedPassword()).c_str());
    }
};

// ---- the fetch and its re-link ---------------------------------------------

struct Answer {
    int code;
    const char* text;  // null: the library gives no text
};

TEST_F(FetchTest, ReLinkTable) {
    struct Case {
        const char* name;
        std::vector<Answer> fetches, relinks;
        int rc;
        std::string result;  // szResult afterwards; it starts as "before"
        std::string journal;
        int deletes;
    } cases[] = {
        {"broken channel, re-linked, second call succeeds",
         {{-3113, "ORA-03113: end-of-file on communication channel"}, {0, "<second/>"}},
         {{0, nullptr}},
         0,
         "<second/>",
         "fetchSql(7,Q)\nreLinkDb(7)\nfetchSql(7,Q)\n",
         2},
        {"no re-link outside the five codes",
         {{-942, "ORA-00942: table or view does not exist"}},
         {},
         -1,
         "ORA-00942: table or view does not exist",
         "fetchSql(7,Q)\n",
         1},
        {"re-link fails: the first error text",
         {{-3114, "ORA-03114: not connected to ORACLE"}},
         {{-1, "ORA-12541: TNS:no listener"}},
         -1,
         "ORA-03114: not connected to ORACLE",
         "fetchSql(7,Q)\nreLinkDb(7)\n",
         1},
        // A failure without a text of the library's own still says what failed.
        {"a failure without text answers its number", {{-942, nullptr}}, {}, -1, "数据库访问库返回错误号-942，无错误信息",
         "fetchSql(7,Q)\n", 0},
        {"re-link fails and no text", {{-28, nullptr}}, {{-1, "down"}}, -1, "数据库访问库返回错误号-28，无错误信息",
         "fetchSql(7,Q)\nreLinkDb(7)\n", 0},
        {"the retry fails too: its text, and no second re-link",
         {{-3113, "first"}, {-3113, "second"}},
         {{0, nullptr}},
         -1,
         "second",
         "fetchSql(7,Q)\nreLinkDb(7)\nfetchSql(7,Q)\n",
         2},
        {"the retry fails without text",
         {{-3113, "first"}, {-3113, nullptr}},
         {{0, nullptr}},
         -1,
         "数据库访问库返回错误号-3113，无错误信息",
         "fetchSql(7,Q)\nreLinkDb(7)\nfetchSql(7,Q)\n",
         1},
        {"success at once", {{0, "<only/>"}}, {}, 0, "<only/>", "fetchSql(7,Q)\n", 1},
        // No dataset is no answer: never an empty result the caller would read as no rows.
        {"success without a dataset fails", {{0, nullptr}}, {}, -1, "数据库访问库返回成功但没有结果数据",
         "fetchSql(7,Q)\n", 0},
        {"the retry succeeds without a dataset",
         {{-3113, "first"}, {0, nullptr}},
         {{0, nullptr}},
         -1,
         "数据库访问库返回成功但没有结果数据",
         "fetchSql(7,Q)\nreLinkDb(7)\nfetchSql(7,Q)\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake().reset();
        for (const Answer& a : c.fetches) Fake().push("fetchSql", a.code, a.text);
        for (const Answer& a : c.relinks) Fake().push("reLinkDb", a.code, a.text);
        std::string result = "before";
        EXPECT_EQ(svc_->FetchSql("Q", result), c.rc);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Journal(), c.journal);
        EXPECT_EQ(Fake().deletes(), c.deletes);
        EXPECT_EQ(Fake().liveTexts(), 0);
    }
}

TEST_F(FetchTest, ExactlyTheFiveBrokenConnectionCodesReLink) {
    struct Case {
        int code;
        // The false codes are close misses: -3112 lies next to -3113, and 28 is -28 without its
        // sign.
        bool relinks;
    } cases[] = {{-28, true},   {-1012, true}, {-3113, true}, {-3114, true}, {-28500, true},
                 {-1, false},   {-3112, false}, {-904, false}, {1403, false}, {28, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Fake().reset();
        Fake().push("fetchSql", c.code, "error");
        // Pushed for every code. Where no re-link is due it stays in the queue, the result remains
        // "error", and the reset of the next pass removes it.
        Fake().push("fetchSql", 0, "<retried/>");
        std::string result;
        EXPECT_EQ(svc_->FetchSql("Q", result), c.relinks ? 0 : -1);
        EXPECT_EQ(result, c.relinks ? "<retried/>" : "error");
    }
}

TEST_F(FetchTest, ReLinkLogLines) {
    Fake().push("reLinkDb", 0, nullptr);
    EXPECT_EQ(svc_->ReLink(-3113), 0);
    Fake().push("reLinkDb", -1, "ORA-12541: TNS:no listener");
    EXPECT_EQ(svc_->ReLink(-28500), -1);
    // Not one of the five codes, so ReLink answers -1 by itself. The four log lines and the two
    // journal lines expected below all belong to the two calls before it.
    EXPECT_EQ(svc_->ReLink(-942), -1);
    std::vector<Line> expected = {
        {kDebug, "通讯错误，错误代码, 重新连接DB\n"},
        {kDebug, "重新连接数据库已成功!"},
        {kDebug, "通讯错误，错误代码, 重新连接DB\n"},
        {kDebug, " 重试后仍然无法连接到数据库,错误信息：ORA-12541: TNS:no listener，请检查数据库连接配置、网络连接或数据库状态"},
    };
    EXPECT_EQ(Host().log.Take(), expected);
    EXPECT_EQ(Journal(), "reLinkDb(7)\nreLinkDb(7)\n");
}

// ---- the two-stage connect -------------------------------------------------

TEST_F(ConnectTest, LimitedAccountThenVersionsThenPrivilegedAccount) {
    // No connectDb answer is scripted, so the handles count up: 1 for the limited account, which
    // both queries run on and which is then released, and 2 for the privileged account, which the
    // service keeps.
    ScriptBothQueries();
    const std::string config = g_workdir + "/if-config.xml";
    ASSERT_EQ(svc_->Connect(), 0);
    EXPECT_EQ(svc_->m_iContext, 2);
    EXPECT_EQ(Journal(), "connectDb(trade.db,morel_ro,ro_pass)\n"
                         "fetchSql(1," + kVersionSql + ")\n"
                         "fetchSql(1," + kPrivilegedSql + ")\n"
                         "disConnectDb(1)\n"
                         "connectDb(trade.db,morel_dba,Trade#2018)\n");
    // Both versions lose their last part before they are logged: 11.2.0.1.0 appears as 11.2.0.1.
    // The whole sequence is compared, so one line more or less fails the test.
    std::vector<Line> expected = {
        {kDebug, "从配置文件读取数据库配置:" + config},
        {kDebug, "[CQrySQL::Connect]回填密文密码"},
        {kDebug, "[CQrySQL::Connect]回填密钥"},
        {kDebug, "开始连接数据库!"},
        {kDebug, "连接数据库成功，上下文索引1"},
        {kWarn, "[CQrySQL::Connect]数据库服务器的版本号为:11.2.0.1"},
        {kWarn, "[CQrySQL::Connect]数据库的客户端版本为:11.2.0.1"},
        {kWarn, "[CQrySQL::Connect]数据库前后台版本一致"},
        {kDebug, "释放数据库连接上下文 1成功！"},
        {kDebug, "开始连接数据库!"},
        {kDebug, "连接数据库成功，上下文索引2"},
    };
    EXPECT_EQ(Host().log.Take(), expected);
    EXPECT_EQ(Fake().liveTexts(), 0);

    // Once connected, Connect does nothing at all.
    EXPECT_EQ(svc_->Connect(), 0);
    EXPECT_TRUE(Host().log.Take().empty());
    EXPECT_EQ(Journal(), "");
}

TEST_F(ConnectTest, ClientVersionFromTheProbe) {
    const std::string mismatch = "[CQrySQL::Connect]重要：数据库前后台版本不一致，继续运行会产生风险";
    const std::string noClient =
        "[CQrySQL::Connect]无法获取数据库的客户端版本可能没装sqlplus或未以管理员权限启动套利服服务器 ";
    struct Case {
        const char* probe;
        std::vector<Line> expected;  // the lines after the server version's line
    } cases[] = {
        {"SQL*Plus: Release 11.2.0.1.0 Production\n",
         {{kWarn, "[CQrySQL::Connect]数据库的客户端版本为:11.2.0.1"}, {kWarn, "[CQrySQL::Connect]数据库前后台版本一致"}}},
        {"SQL*Plus: Release 10.2.0.4.0 Production\n",
         {{kWarn, "[CQrySQL::Connect]数据库的客户端版本为:10.2.0.4"}, {kError, mismatch}}},
        // No blank after position 9: no client version, the whole text in the warning.
        {"SQL*Plus:Release", {{kWarn, noClient + "SQL*Plus:Release"}, {kError, mismatch}}},
        {"", {{kWarn, noClient}, {kError, mismatch}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        // Makes Connect run again in the same process. Whether it also reads the configuration
        // again does not matter, because the lines before the server version's are not compared.
        svc_->m_iContext = -1;
        Fake().reset();
        SetProbeOutput(c.probe);
        ScriptBothQueries();
        ASSERT_EQ(svc_->Connect(), 0);
        std::vector<Line> lines = Host().log.Take();
        auto it = std::find(lines.begin(), lines.end(), Line{kWarn, "[CQrySQL::Connect]数据库服务器的版本号为:11.2.0.1"});
        // Has to stop the test here: the next statement steps past the iterator, which is
        // undefined at the end of the vector.
        ASSERT_NE(it, lines.end());
        // Takes as many lines as the case expects, but no more than are left. With two expected
        // and one left, the slice has one line and the comparison fails instead of reading past
        // the end.
        std::vector<Line> after(it + 1, it + 1 + std::min<ptrdiff_t>(c.expected.size(), lines.end() - it - 1));
        EXPECT_EQ(after, c.expected);
        // The connection goes on to the privileged account in every case.
        EXPECT_NE(std::string(Journal()).find("connectDb(trade.db,morel_dba,Trade#2018)"), std::string::npos);
    }
}

TEST_F(ConnectTest, FailedQueriesStopInTheLimitedConnection) {
    struct Case {
        const char* name;
        // Two of the version answers name their elements D, F and R and the column v. The expected
        // error lies in the second query, so the version was read from them all the same, without
        // relying on those names.
        std::vector<Answer> fetches;
        Line expected;
    } cases[] = {
        {"version query fails",
         {{-942, "ORA-00942: table or view does not exist"}},
         {kError, "[CQrySQL::Connect]无法获取数据库服务器版本号ORA-00942: table or view does not exist!"}},
        {"version query without a row", {{0, kEmptyDataset}}, {kError, "[CQrySQL::Connect]无法获取数据库服务器版本号!"}},
        {"privileged query fails",
         {{0, "<D><METADATA><F attrname=\"VERSION\"/></METADATA><ROWDATA><R v=\"11.2.0.1.0\"/></ROWDATA></D>"},
          {-904, "ORA-00904: invalid identifier"}},
         {kError, "[CQrySQL::Connect]无法获取数据库大权限用户名和密码:ORA-00904: invalid identifier!"}},
        {"privileged query without a row",
         {{0, "<D><METADATA><F attrname=\"VERSION\"/></METADATA><ROWDATA><R v=\"11.2.0.1.0\"/></ROWDATA></D>"},
          {0, kEmptyDataset}},
         {kError, "[CQrySQL::Connect]无法获取数据库大权限用户名和密码:!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        svc_->m_iContext = -1;
        Fake().reset();
        for (const Answer& a : c.fetches) Fake().push("fetchSql", a.code, a.text);
        EXPECT_EQ(svc_->Connect(), -1);
        std::vector<Line> lines = Host().log.Take();
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared; what comes before it depends on how far the connect got.
        EXPECT_EQ(lines.back(), c.expected);
        // The limited connection stays and is kept from then on.
        EXPECT_EQ(svc_->m_iContext, 1);
        EXPECT_EQ(std::string(Journal()).find("disConnectDb"), std::string::npos);
        // The handle is now 1 and no longer -1, so this call returns 0 without trying the
        // privileged account again.
        EXPECT_EQ(svc_->Connect(), 0);
        EXPECT_TRUE(Host().log.Take().empty());
    }
}

TEST_F(ConnectTest, UnreadableConfigurationOpensNoConnection) {
    WriteConfig("");  // no db section
    const std::string config = g_workdir + "/if-config.xml";
    EXPECT_EQ(svc_->Connect(), -1);
    std::vector<Line> expected = {
        {kDebug, "从配置文件读取数据库配置:" + config},
        {kFatal, "[CQrySQL::Connect]打开配置文件if-config.xml错误！"},
        {kError, "[CQrySQL::Connect]读取数据库配置失败，配置文件:" + config + "!"},
    };
    EXPECT_EQ(Host().log.Take(), expected);
    // The connect gives up before it calls the library at all, and the handle stays at -1, so a
    // later Connect would try again.
    EXPECT_EQ(Journal(), "");
    EXPECT_EQ(svc_->m_iContext, -1);
}

TEST_F(ConnectTest, PrivilegedPasswordDecryptedWithTheFilesKey) {
    WriteConfig("<db><dbname>trade.db</dbname><username>morel_ro</username><password>ro_pass</password>"
                "<encryptkey>SiteKey</encryptkey></db>");
    char stored[33];
    // Encrypted with the key of the file written above and not with MOREL_CIPHER_KEY. The password
    // in the second connectDb comes out right only if the service decrypts with the file's key.
    EncryptPassword("SiteKey", stored, "dba#pw");
    Fake().push("fetchSql", 0, VersionDataset("11.2.0.1.0").c_str());
    Fake().push("fetchSql", 0, PrivilegedDataset("morel_dba", stored).c_str());
    ASSERT_EQ(svc_->Connect(), 0);
    std::string journal = Journal();
    EXPECT_NE(journal.find("connectDb(trade.db,morel_dba,dba#pw)"), std::string::npos) << journal;
}

TEST_F(ConnectTest, RefusedAccountEndsTheProcessWithStatus255) {
    // This style starts the test program anew for the child, which therefore has its own service
    // and its own scripted library; nothing pushed there reaches the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's standard error, which holds log lines because
    // echo is switched on first. A process that ends with exit(-1) is seen with status 255, since
    // just the low eight bits are kept.
    EXPECT_EXIT(
        {
            Host().log.echo = true;
            Fake().push("connectDb", -1, "ORA-01017: invalid username/password; logon denied");
            svc_->Connect();
        },
        ::testing::ExitedWithCode(255), "terrible Error ORA-01017: invalid username/password; logon denied ");
}

// ---- loading the library -----------------------------------------------------

TEST(LibraryLoadTest, MissingLibraryOrFunctionLeavesAServiceThatRefuses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* path;
        // A regular expression over the child's standard error, in which a dot stands for any one
        // character. The "$" in the second case demands that "refused" is the last thing printed.
        const char* lines;
    } cases[] = {
        // The cause follows the system's line (its GBK text is past what the pattern reads).
        {"/nonexistent/libsqlbridge.so", "3:Load sqlbridge.dll ERROR!\n3:.InitImpProcs.sqlbridge.dll"},
        {FAKE_SQLBRIDGE_NORELINK_PATH, "3:Get reLinkDb ERROR!\n3:InitImpProcs ERROR!\nrefused\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // In a child process: the service loads its library at its first use only.
        EXPECT_EXIT(
            {
                Host().log.echo = true;
                platform::OverrideModulePath("sqlbridge.dll", c.path);
                CQrySQL* svc = CQrySQL::GetInstance();
                std::string result = "unchanged";
                bool refused = svc->Connect() == -1 && svc->FetchSql("select 1 from dual", result) == -1 &&
                               result == SqlBridgeUnavailableText() && svc->m_iContext == -1;
                fprintf(stderr, "%s\n", refused ? "refused" : "accepted");
                fflush(stderr);
                _exit(refused ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), c.lines);
    }
}

TEST(OracleHomeTest, LowestInstalledClientIsCopiedToVersion10) {
    // Creates the service if no earlier test has, since the copy and the log line come from its
    // creation; the test can therefore also run alone.
    CQrySQL::GetInstance();
    EXPECT_EQ(ReadFile(g_workdir + "/oracle/BIN/orasql10.dll"), "client 9");
    bool logged = false;
    // Searches all and not lines: the service may have been created in an earlier test, whose Take
    // calls have emptied lines since.
    for (const Line& l : Host().log.all)
        if (l == Line{kDebug, "ORACLE_HOME环境变量=" + g_workdir + "/oracle"}) logged = true;
    EXPECT_TRUE(logged);
}

// ---- the probe's reading area ----------------------------------------------

TEST(ProbeAreaTest, EachPieceIsPlacedAtTheStartOfTheArea) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        // What follows the first blank after position 9 is taken as the version. In the plain
        // banner the blank at 9 is passed over and the one at 17 counts, giving 11.2.0.1. A line
        // end in front moves the first blank to 10, so the word after it, "Release", is taken
        // instead.
        std::string text, version;
        bool found;
    } cases[] = {
        {"one piece", {"SQL*Plus: Release 11.2.0.1.0 Production\n"}, "SQL*Plus: Release 11.2.0.1.0 Production\n",
         "11.2.0.1", true},
        // A leading line end read alone is overwritten by the next piece.
        {"line end first", {"\n", "SQL*Plus: Release 11.2.0.1.0 Production\n\n"},
         "SQL*Plus: Release 11.2.0.1.0 Production\n\n", "11.2.0.1", true},
        // A shorter later piece leaves the tail of the longer one behind it.
        {"shorter second piece", {"abcdefghijklmnop", "XY"}, "XYcdefghijklmnop", "", false},
        {"blank found late", {"\nSQL*Plus: Release 11.2.0.1.0 Production"}, "\nSQL*Plus: Release 11.2.0.1.0 Production",
         "Release", true},
        {"long text cut to 255", {std::string(300, 'x')}, std::string(255, 'x'), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh and zeroed for each case but shared by its pieces, which is why "XY" placed over
        // "abcdefghijklmnop" reads "XYcdefghijklmnop". The zeros end the text.
        char area[1025] = {0};
        // Room for 255 characters and the terminator, which is where the text of 300 is cut.
        char out[256] = {0};
        for (const std::string& p : c.pieces) PlaceProbePiece(area, p.data(), p.size(), out);
        EXPECT_EQ(std::string(out), c.text);
        std::string version;
        EXPECT_EQ(ClientVersionOf(out, version), c.found);
        EXPECT_EQ(version, c.version);
    }
}

}  // namespace

// ---- more sessions ------------------------------------------------------------

// db/sessions 3. Statements run on the first session while it is free; a statement that
// finds it taken has a second opened through both stages, without the version lines
// (written once, by the connect); a session lost under a statement is re-linked alone;
// a third session the server refuses lowers the cap and the process goes on; once the
// wait after the refusal has passed (the tick counter driven by hand), the cap is back
// and the third is opened for the next statement that needs it.
static uint32_t g_manualTick = 0;
static uint32_t ManualTick() { return g_manualTick; }

TEST_F(ConnectTest, MoreSessionsOpenThroughBothStagesAsStatementsNeedThem) {
    g_manualTick = 5000;
    platform::SetTickCountHook(ManualTick);
    struct Restore {
        ~Restore() { platform::SetTickCountHook(nullptr); }
    } restore;
    WriteConfig("<db><dbname>trade.db</dbname><username>morel_ro</username><password>ro_pass</password>"
                "<encryptkey></encryptkey><sessions>3</sessions></db>");
    ScriptBothQueries();
    ASSERT_EQ(svc_->Connect(), 0);
    ASSERT_EQ(svc_->m_iContext, 2);
    Journal();
    Host().log.Take();
    std::string result;

    EXPECT_EQ(svc_->FetchSql("select 1 a from dual", result), 0);
    EXPECT_EQ(Journal(), "fetchSql(2,select 1 a from dual)\n");

    CDbSessions::CLease first = DbSessions().Take();
    ScriptBothQueries();
    EXPECT_EQ(svc_->FetchSql("select 2 a from dual", result), 0);
    EXPECT_EQ(Journal(), "connectDb(trade.db,morel_ro,ro_pass)\n"
                         "fetchSql(3," + kVersionSql + ")\n"
                         "fetchSql(3," + kPrivilegedSql + ")\n"
                         "disConnectDb(3)\n"
                         "connectDb(trade.db,morel_dba,Trade#2018)\n"
                         "fetchSql(4,select 2 a from dual)\n");
    std::vector<Line> opened = {
        {kDebug, "开始连接数据库!"},          {kDebug, "连接数据库成功，上下文索引3"},
        {kDebug, "释放数据库连接上下文 3成功！"}, {kDebug, "开始连接数据库!"},
        {kDebug, "连接数据库成功，上下文索引4"},
    };
    EXPECT_EQ(Host().log.Take(), opened);
    EXPECT_EQ(DbSessions().OpenCount(), 2);

    // Lost under this statement: session 4 is re-linked and the statement runs again on
    // it; session 2, taken by another call, is not touched.
    Fake().push("fetchSql", -3113, "ORA-03113: end-of-file on communication channel");
    EXPECT_EQ(svc_->FetchSql("select 3 a from dual", result), 0);
    EXPECT_EQ(Journal(), "fetchSql(4,select 3 a from dual)\nreLinkDb(4)\nfetchSql(4,select 3 a from dual)\n");
    EXPECT_EQ(Fake().liveTexts(), 0);
    Host().log.Take();

    // Both taken: a third is tried, refused without ending the process; the statement
    // then waits for a session handed back.
    CDbSessions::CLease second = DbSessions().Take();
    Fake().push("connectDb", -1, "ORA-12520: TNS:listener could not find available handler");
    std::thread statement([&] { EXPECT_EQ(svc_->FetchSql("select 4 a from dual", result), 0); });
    while (DbSessions().Cap() != 2) std::this_thread::yield();
    { CDbSessions::CLease handedBack = std::move(first); }
    statement.join();
    EXPECT_EQ(Journal(), "connectDb(trade.db,morel_ro,ro_pass)\nfetchSql(2,select 4 a from dual)\n");
    std::vector<Line> refused = {
        {kDebug, "开始连接数据库!"},
        {kError, "[CQrySQL::FetchSql]无法打开新的数据库会话:ORA-12520: TNS:listener could not find available handler"},
        {kWarn, "[CDbSessions::Take]无法打开更多数据库会话，会话数上限降为2，1000毫秒后再试"},
    };
    EXPECT_EQ(Host().log.Take(), refused);
    EXPECT_EQ(DbSessions().OpenCount(), 2);

    // The wait passed: the cap is back, and the third opens through both stages for a
    // statement that finds both sessions taken.
    g_manualTick += CDbSessions::kRetryFirstMs;
    CDbSessions::CLease firstAgain = DbSessions().Take();  // with second, both taken
    ScriptBothQueries();
    EXPECT_EQ(svc_->FetchSql("select 5 a from dual", result), 0);
    const std::vector<Line> lines = Host().log.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), (Line{kInfo, "[CDbSessions::Take]数据库会话数上限恢复为3，需要时再试打开会话"}));
    EXPECT_EQ(DbSessions().OpenCount(), 3);
    EXPECT_NE(std::string::npos, Journal().find("select 5 a from dual"));
}
