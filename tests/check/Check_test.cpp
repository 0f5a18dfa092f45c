// morel-host check on a working folder made like the demo's: the sample database, its
// quotes, a configuration and a live workstation listener. Each fault an operator meets
// first gives its own fail line and exit 1; check never changes if-config.xml.
// Built twice: the Linux build's morel-host, and (CHECK_UNDER_WINE) morel-host.exe of
// the Windows build under Wine against the DLLs beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Deployment.h"
#include "Listener.h"
#ifndef CHECK_UNDER_WINE
#include "deploy/CallReads.h"
#include "deploy/Deployment.h"
#endif
#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

// morel-host check ARGS in dir, on the build under test; skipped (false) when missing.
bool RunCheck(const std::string& dir, const std::vector<std::string>& args, harness::RunResult* r,
              std::string* why) {
#ifdef CHECK_UNDER_WINE
    const std::string wine = harness::FindWine();
    const std::string exe = std::string(MOREL_WIN32_BIN) + "/morel-host.exe";
    if (wine.empty()) return *why = "wine is not installed", false;
    for (const char* f : {"morel-host.exe", "morel_data.dll", "sqlbridge.dll", "tickport.dll", "wtuxws32.dll"})
        if (!fs::exists(std::string(MOREL_WIN32_BIN) + "/" + f))
            return *why = std::string("no ") + f + ": build the win32 preset", false;
    std::vector<std::string> argv = {wine, exe, "check"};
    argv.insert(argv.end(), args.begin(), args.end());
    *r = harness::RunProgram(
        argv, dir,
        deploytest::WithoutSettleWait({{"WINEPREFIX", harness::SourceDir() + "/build/wineprefix"}, {"WINEDEBUG", "-all"}}),
        300);
#else
    // A check that waits for ever fails the case instead of holding the suite.
    std::vector<std::string> argv = {harness::BinDir() + "/morel-host", "--workdir", dir, "check"};
    argv.insert(argv.end(), args.begin(), args.end());
    *r = harness::RunProgram(argv, dir, deploytest::WithoutSettleWait({}), 60);
#endif
    return true;
}

// Lines of the output that begin with "fail".
std::vector<std::string> FailLines(const std::string& out) {
    std::vector<std::string> lines;
    // The word must open the line, so a closing "check: 1 failed" is not counted. A line shorter
    // than four characters compares unequal and does no harm.
    for (const std::string& l : harness::SplitAt(out, '\n'))
        if (l.compare(0, 4, "fail") == 0) lines.push_back(l);
    return lines;
}

// The demo's folder: relative names, so that both builds read the same configuration.
std::string DemoFolder(const std::string& name, const std::string& tuxedoIp,
                       const std::vector<std::string>& extraSql = {}) {
    std::string dir = harness::MakeWorkdir(name);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns a string.
    EXPECT_TRUE(harness::BuildDb(dir + "/sample.db", true, extraSql));
    harness::WriteQuotes(dir);
    harness::Config cfg;
    cfg.dbname = "sample.db";
    cfg.loglevel = 1;
    cfg.tuxedoIp = tuxedoIp;
    // The same password the fixture gives the listener; the demo test later searches the output
    // for it.
    cfg.tuxedoPassword = "app-secret";
    harness::WriteConfig(dir, cfg);
    return dir;
}

// Googletest builds a new fixture for each test, so a listener stopped in one test is running
// again in the next. It comes from BinDir() in both builds, also when the host under test is the
// Windows one.
class CheckTest : public ::testing::Test {
public:
    // A fatal failure in SetUp keeps the test body from running, so no test reports a listener
    // fault that is really a failed start.
    void SetUp() override { ASSERT_TRUE(m_wsl.Start(harness::BinDir() + "/morel-wsl", {"--password", "app-secret"})); }
    // Public because the table of faults below reaches it through a CheckTest&, which a protected
    // member would not allow from a derived test class.
    tuxtest::Listener m_wsl;
};

TEST_F(CheckTest, TheDemoFolderPassesAndStaysByteForByte) {
    std::string dir = DemoFolder("check-demo", m_wsl.Address());
    const std::string before = harness::ReadFile(dir + "/if-config.xml");
    harness::RunResult r;
    std::string why;
    if (!RunCheck(dir, {"--etf", "510050"}, &r, &why)) GTEST_SKIP() << why;
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(FailLines(r.out).empty()) << r.out;
    for (const char* part : {"ok    config.file:", "ok    config.db/password: plain, 7 characters", "ok    db.limited:",
                             "ok    db.privileged: \"morel_trade\" (type 5): password decrypts, connects",
                             "ok    quotes.file:", "ok    tuxedo.listener:", "accepts a connection", "ok    log.level: 1",
                             "quotes.etf: ETF 510050: 50 constituents", "check: 0 failed"})
        EXPECT_NE(std::string::npos, r.out.find(part)) << part << "\n" << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("app-secret")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("ro_pass")) << r.out;
    EXPECT_EQ(before, harness::ReadFile(dir + "/if-config.xml"));
    EXPECT_FALSE(fs::exists(dir + "/morel-host.log"));

    // The same checks as one JSON document.
    if (!RunCheck(dir, {"--json"}, &r, &why)) GTEST_SKIP() << why;
    EXPECT_EQ(0, r.exitCode) << r.err;
    const nlohmann::json doc = deploytest::CheckDocument(r.out);
    ASSERT_TRUE(doc.is_object()) << r.out;
    EXPECT_EQ(true, doc["ok"]);
    EXPECT_EQ(0, doc["failed"]);
    EXPECT_EQ("ok", deploytest::CheckNamed(doc, "db.limited").value("status", "")) << r.out;
    // Every check is there, its name without blanks; skipped ones say why.
    for (const auto& c : doc["checks"]) {
        EXPECT_EQ(std::string::npos, c.value("name", " ").find(' ')) << c;
        EXPECT_TRUE(c["values"].is_object()) << c;
    }
    // Without --etf the constituents of every ETF are asked for: the sample's quotes
    // leave out one, which falls back to the previous close.
    const nlohmann::json etf = deploytest::CheckNamed(doc, "quotes.etf");
    EXPECT_EQ("warn", etf.value("status", "")) << etf;
    EXPECT_NE(std::string::npos, etf.value("message", "").find("1:600111")) << etf;
    EXPECT_EQ(1, etf["values"].value("previous_close", -1)) << etf;
    EXPECT_EQ(1, etf["values"].value("suspended", -1)) << etf;
    EXPECT_EQ(before, harness::ReadFile(dir + "/if-config.xml"));
}

TEST_F(CheckTest, EachFaultGivesItsOwnFailLine) {
    struct Case {
        const char* name;
        std::vector<std::string> extraSql;
        // May be null: the fault then lies in extraSql, which is applied while the database is
        // built.
        std::function<void(const std::string& dir, CheckTest& t)> spoil;
        const char* failLine;  // the start of the one fail line
        // Left empty it matches any line, since an empty text is found at position 0.
        const char* says = "";  // a text the fail line holds
    };
    // What is not a regular file is refused at once, where check waited for a writer of a
    // FIFO for ever and aborted on a folder.
    const auto replaceWith = [](const std::string& path, bool fifo) {
        // The old file must go first: mkfifo fails on a name that exists, and create_directory
        // does not replace a file.
        fs::remove(path);
        if (fifo)
            ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
        else
            fs::create_directory(path);
    };
    // The listener-down row has to stay last. All rows share the fixture's listener and nothing
    // starts it again, so a row after it would get a second fail line and break the count of one.
    // For a refused login the text is compared up to "ORA-", not the number that follows.
    const Case cases[] = {
        {"no-config", {}, [](const std::string& d, CheckTest&) { fs::remove(d + "/if-config.xml"); },
         "fail  config.file: "},
        {"malformed", {},
         [](const std::string& d, CheckTest&) { harness::WriteFile(d + "/if-config.xml", "<if-config><db>\n</if-config>\n"); },
         "fail  config.file: "},
        {"no-database", {}, [](const std::string& d, CheckTest&) { fs::remove(d + "/sample.db"); },
         "fail  db.limited: \"morel_ro\" on \"sample.db\" refused: ORA-"},
        {"wrong-password", {},
         [](const std::string& d, CheckTest& t) {
             // This replaces the whole configuration, so the listener's address and password are
             // given again; the database password is then the one thing wrong.
             harness::Config cfg;
             cfg.dbname = "sample.db";
             cfg.password = "not_ro_pass";
             cfg.tuxedoIp = t.m_wsl.Address();
             cfg.tuxedoPassword = "app-secret";
             harness::WriteConfig(d, cfg);
         },
         "fail  db.limited: \"morel_ro\" on \"sample.db\" refused: ORA-"},
        {"no-privileged-row", {"delete from qzuserpassword where l_user_type = 5;"}, nullptr,
         "fail  db.privileged: qzuserpassword holds no row of l_user_type 5"},
        {"privileged-not-decrypting", {"update qzuserpassword set vc_password = 'trade_pass' where l_user_type = 5;"},
         nullptr, "fail  db.privileged: \"morel_trade\": the stored password (10 characters) does not decrypt"},
        {"no-quotes", {}, [](const std::string& d, CheckTest&) { fs::remove(d + "/quotes.csv"); },
         "fail  quotes.file: "},
        {"config-folder", {}, [&](const std::string& d, CheckTest&) { replaceWith(d + "/if-config.xml", false); },
         "fail  config.file: ", "not a regular file"},
#ifndef CHECK_UNDER_WINE  // FIFOs are the Linux build's
        {"config-fifo", {}, [&](const std::string& d, CheckTest&) { replaceWith(d + "/if-config.xml", true); },
         "fail  config.file: ", "not a regular file"},
        {"quotes-fifo", {}, [&](const std::string& d, CheckTest&) { replaceWith(d + "/quotes.csv", true); },
         "fail  quotes.file: ", "not a regular file"},
#endif
        {"listener-down", {}, [](const std::string&, CheckTest& t) { t.m_wsl.Stop(); }, "fail  tuxedo.listener: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = DemoFolder(std::string("check-") + c.name, m_wsl.Address(), c.extraSql);
        // Calling an empty std::function throws, hence the test for null.
        if (c.spoil) c.spoil(dir, *this);
        const std::string config = dir + "/if-config.xml";
        // Taken after the spoiling, so the comparison is with the spoiled file. Reading a FIFO
        // here would block for want of a writer. With no file, before stays empty, and a
        // configuration that check wrote itself would show as a difference below.
        const std::string before = fs::is_regular_file(config) ? harness::ReadFile(config) : std::string();
        harness::RunResult r;
        std::string why;
        // The skip leaves the whole test, not just this row.
        if (!RunCheck(dir, {}, &r, &why)) GTEST_SKIP() << why;
        EXPECT_EQ(1, r.exitCode) << r.out << r.err;
        std::vector<std::string> fails = FailLines(r.out);
        // Exactly one line: a fault must not drag other checks down with it. Being fatal, this
        // also guards the fails[0] below.
        ASSERT_EQ(1u, fails.size()) << r.out;
        EXPECT_EQ(0u, fails[0].find(c.failLine)) << fails[0];
        EXPECT_NE(std::string::npos, fails[0].find(c.says)) << fails[0];
        EXPECT_NE(std::string::npos, fails[0].find(" -> ")) << "no advice: " << fails[0];
        if (fs::is_regular_file(config)) { EXPECT_EQ(before, harness::ReadFile(config)); }
    }
}

// db/sessions and the sessions the server allows the privileged account, where it tells
// (a view of Oracle's name in the test database; the sample itself tells nothing).
TEST_F(CheckTest, SessionsSettingAgainstWhatTheServerAllows) {
    const std::string limitView = "create view user_resource_limits as select 'SESSIONS_PER_USER' resource_name, ";
    const struct {
        const char* name;
        const char* sessions;  // "": no key
        std::string extraSql;
        std::vector<std::string> lines;
    } cases[] = {
        {"absent", "", "",
         {"ok    config.db/sessions: absent: 1 (one database session)",
          "ok    db.sessions: 1 at most; the server does not tell how many it allows \"morel_trade\""}},
        {"above the limit", "4", limitView + "'2' \"LIMIT\";",
         {"ok    config.db/sessions: 4 database sessions at most, opened as calls need them",
          "warn  db.sessions: db/sessions 4 is above the 2 sessions the server allows \"morel_trade\" -> lower "
          "db/sessions to 2"}},
        {"within the limit", "2", limitView + "'2' \"LIMIT\";",
         {"ok    db.sessions: 2 at most, of the 2 sessions the server allows \"morel_trade\""}},
        {"unlimited", "8", limitView + "'UNLIMITED' \"LIMIT\";",
         {"ok    db.sessions: 8 at most; the server allows \"morel_trade\" UNLIMITED"}},
        {"not a count", "many", "",
         {"warn  config.db/sessions: \"many\" is not a count of 1 to 256 -> the library opens at most 1"}},
        // A value is shown, never played: escape sequences reach the terminal as text.
        {"control characters", "\x1b[2J\x1b[31mmany\x7f", "",
         {"warn  config.db/sessions: \"\\x1b[2J\\x1b[31mmany\\x7f\" is not a count of 1 to 256"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sql;
        if (!c.extraSql.empty()) sql.push_back(c.extraSql);
        std::string dir = DemoFolder(std::string("check-sessions-") + c.name, m_wsl.Address(), sql);
        harness::Config cfg;
        cfg.dbname = "sample.db";
        cfg.loglevel = 1;
        cfg.tuxedoIp = m_wsl.Address();
        cfg.tuxedoPassword = "app-secret";
        cfg.sessions = c.sessions;
        harness::WriteConfig(dir, cfg);
        harness::RunResult r;
        std::string why;
        if (!RunCheck(dir, {}, &r, &why)) GTEST_SKIP() << why;
        EXPECT_EQ(0, r.exitCode) << r.out << r.err;
        for (const std::string& line : c.lines) EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
    }
}

// The operator's options: --quiet keeps the warnings and failures, --strict fails the run
// on a warning, --width breaks the lines; and a check that cannot run after a failure
// is still listed, skipped with the reason, in text and in JSON alike.
TEST_F(CheckTest, QuietStrictWidthAndSkippedChecks) {
    std::string dir = DemoFolder("check-options", m_wsl.Address());
    harness::RunResult all, quiet, strict, narrow;
    std::string why;
    if (!RunCheck(dir, {}, &all, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(RunCheck(dir, {"--quiet"}, &quiet, &why));
    ASSERT_TRUE(RunCheck(dir, {"--strict"}, &strict, &why));
    ASSERT_TRUE(RunCheck(dir, {"--width", "60"}, &narrow, &why));
    // The demo folder warns (no Oracle client) and fails nothing.
    std::vector<std::string> warned;
    for (const std::string& l : harness::SplitAt(all.out, '\n'))
        if (l.compare(0, 4, "warn") == 0) warned.push_back(l);
    ASSERT_FALSE(warned.empty()) << all.out;
    EXPECT_EQ(0, all.exitCode);
    EXPECT_EQ(0, quiet.exitCode);
    EXPECT_EQ(warned, harness::SplitAt(quiet.out, '\n')) << quiet.out;
    EXPECT_EQ(1, strict.exitCode) << strict.out;
    EXPECT_NE(std::string::npos, strict.out.find("(--strict: the warnings fail the run)")) << strict.out;
    // Each line fits, a wide character counting two columns; the rest of a check is indented.
    size_t longest = 0;
    for (const std::string& l : harness::SplitAt(narrow.out, '\n')) {
        size_t columns = 0;
        for (size_t i = 0; i < l.size(); ++i) {
            const unsigned char c = (unsigned char)l[i];
            if ((c & 0xC0) == 0x80) continue;
            columns += c >= 0xE1 ? 2 : 1;
        }
        longest = std::max(longest, columns);
        EXPECT_TRUE(l.compare(0, 6, "      ") == 0 || l.compare(0, 2, "ok") == 0 || l.compare(0, 4, "warn") == 0 ||
                    l.compare(0, 4, "skip") == 0 || l.compare(0, 6, "check:") == 0)
            << l;
    }
    EXPECT_LE(longest, 60u) << narrow.out;

    // No database: the checks after the refused connection are listed, skipped with the reason.
    fs::remove(dir + "/sample.db");
    harness::RunResult text, json;
    ASSERT_TRUE(RunCheck(dir, {}, &text, &why));
    ASSERT_TRUE(RunCheck(dir, {"--json"}, &json, &why));
    EXPECT_NE(std::string::npos, text.out.find("skip  db.version: db.limited failed")) << text.out;
    const nlohmann::json doc = deploytest::CheckDocument(json.out);
    for (const char* name : {"db.version", "db.privileged", "db.reads.get_pcf_info", "db.rows"}) {
        const nlohmann::json c = deploytest::CheckNamed(doc, name);
        EXPECT_EQ("skip", c.value("status", "")) << name << ": " << c;
        EXPECT_EQ("db.limited failed", c.value("message", "")) << name;
    }
    size_t lines = 0;
    for (const std::string& l : harness::SplitAt(text.out, '\n')) lines += l.compare(0, 6, "check:") != 0;
    EXPECT_EQ(lines, doc["checks"].size()) << "text and JSON list the same checks";
}

// The quote file's age in human units, and the zone the session hours are read in
// stated (the machine's local time unless --session-tz names another); the numbers are
// in --json.
TEST_F(CheckTest, QuoteAgeInHumanUnitsAndTheSessionZoneStated) {
    std::string dir = DemoFolder("check-quote-age", m_wsl.Address());
    fs::last_write_time(dir + "/quotes.csv", fs::file_time_type::clock::now() - std::chrono::hours(72));
    harness::RunResult r;
    std::string why;
    if (!RunCheck(dir, {"--session-tz", "+08:00"}, &r, &why)) GTEST_SKIP() << why;
    std::string line;
    for (const std::string& l : harness::SplitAt(r.out, '\n'))
        if (l.find("quotes.file:") != std::string::npos) line = l;
    EXPECT_NE(std::string::npos, line.find("written 3 d 0 h ago")) << line;
    EXPECT_NE(std::string::npos, line.find("behind the feed")) << line;
    EXPECT_NE(std::string::npos, line.find("09:15 to 15:00 in UTC+08:00 (--session-tz)")) << line;
    if (!RunCheck(dir, {}, &r, &why)) GTEST_SKIP() << why;
    EXPECT_NE(std::string::npos, r.out.find("in the machine's local time, UTC")) << r.out;
    if (!RunCheck(dir, {"--json"}, &r, &why)) GTEST_SKIP() << why;
    const nlohmann::json values = deploytest::CheckNamed(deploytest::CheckDocument(r.out), "quotes.file")["values"];
    ASSERT_TRUE(values.is_object()) << r.out;
    EXPECT_GE(values.value("age_seconds", 0), 72 * 3600) << values;
    EXPECT_LT(values.value("age_seconds", 0), 73 * 3600) << values;
    EXPECT_EQ(61, values.value("securities", 0)) << values;
    if (!RunCheck(dir, {"--session-tz", "Asia/Shanghai"}, &r, &why)) GTEST_SKIP() << why;
    EXPECT_EQ(2, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("bad value for --session-tz")) << r.err;
}

#ifndef CHECK_UNDER_WINE
// check reads what the calls read: every column of a table that the statements of the
// golden calls name (as the database library's trace has them) is in the list check
// reads. A statement that starts reading another column fails here until the list has it.
TEST(CheckReads, EveryColumnTheCallsStatementsReadIsRead) {
    const std::string dir = harness::SampleWorkdir("check-reads");
    const std::string trace = dir + "/trace.txt";
    harness::RunResult r = harness::RunHost(dir, {"batch", harness::SourceDir() + "/tests/parity/calls.txt"},
                                            {{"SQLBRIDGE_TRACE", trace}});
    ASSERT_EQ(0, r.exitCode) << r.err;
    // The columns check reads of each table, the optional ones present (as in the sample).
    std::map<std::string, std::set<std::string>> listed;
    const bool present[OPTIONAL_COLUMN_COUNT] = {true, true};
    for (const CallTable& t : kCallTables)
        for (const std::string& c : ColumnsRead(t, present)) listed[t.szTable].insert(c);
    const std::regex quoted("'[^']*'"), aliased("\\b([a-z_][a-z0-9_$]*)(?=\\s+([a-z][a-z0-9_]*)\\b)"),
        derived("\\)\\s*([a-z][a-z0-9_]*)\\b"), qualified("\\b([a-z][a-z0-9_]*)\\.([a-z_][a-z0-9_]*)\\b");
    std::set<std::string> missing, seen;
    for (std::string sql : harness::SplitAt(harness::ReadFile(trace), '\n')) {
        if (sql.compare(0, 3, "-- ") == 0) continue;
        for (char& ch : sql) ch = (char)tolower((unsigned char)ch);
        sql = std::regex_replace(sql, quoted, "''");
        std::map<std::string, std::set<std::string>> tables;  // alias -> the listed tables it names
        std::set<std::string> derivedAliases;
        for (auto it = std::sregex_iterator(sql.begin(), sql.end(), aliased); it != std::sregex_iterator(); ++it)
            if (listed.count((*it)[1])) tables[(*it)[2]].insert((*it)[1]);
        for (auto it = std::sregex_iterator(sql.begin(), sql.end(), derived); it != std::sregex_iterator(); ++it)
            derivedAliases.insert((*it)[1]);
        for (auto it = std::sregex_iterator(sql.begin(), sql.end(), qualified); it != std::sregex_iterator(); ++it) {
            const std::string alias = (*it)[1], column = (*it)[2];
            if (!tables.count(alias)) continue;  // a derived table's own column
            bool found = false;
            for (const std::string& t : tables[alias]) found = found || listed[t].count(column);
            // An alias that also names a derived table may read that table's columns.
            if (!found && derivedAliases.count(alias)) continue;
            for (const std::string& t : tables[alias]) (found ? seen : missing).insert(t + "." + column);
        }
    }
    EXPECT_TRUE(missing.empty()) << "read by the calls, not by check: " << ::testing::PrintToString(missing);
    EXPECT_GT(seen.size(), 60u) << "the trace was not read: " << ::testing::PrintToString(seen);
}
#endif

#ifdef CHECK_UNDER_WINE
// The Windows build's host keeps standard output for replies too: the plug-in's own
// output and its log lines go to stderr; --fail and --json as on Linux.
TEST(HostUnderWine, RepliesAloneOnStdoutFailuresOnStderr) {
    const std::string wine = harness::FindWine();
    if (wine.empty() || !fs::exists(std::string(MOREL_WIN32_BIN) + "/morel-host.exe"))
        GTEST_SKIP() << "wine or the Windows build is missing";
    const std::map<std::string, std::string> env = deploytest::WithoutSettleWait(
        {{"WINEPREFIX", harness::SourceDir() + "/build/wineprefix"}, {"WINEDEBUG", "-all"}});
    const std::string exe = std::string(MOREL_WIN32_BIN) + "/morel-host.exe";
    std::string empty = harness::MakeWorkdir("wine-no-config");
    harness::RunResult r = harness::RunProgram({wine, exe, "--raw", "--fail", "call", "1204", "510050|1001"}, empty, env, 300);
    EXPECT_EQ(5, r.exitCode) << r.err;
    EXPECT_EQ(0u, r.out.find("<out><ErrorMsg code=\"-1\"")) << r.out;
    EXPECT_EQ(1u, harness::SplitAt(r.out, '\n').size()) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("[CQZLog::GetPerfomConfig]出现严重异常！")) << r.err;  // --raw: the bytes
    r = harness::RunProgram({wine, exe, "call", "1204", "510050|1001"}, empty, env, 300);
    EXPECT_NE(std::string::npos, r.err.find(harness::ToUtf8("[CQZLog::GetPerfomConfig]出现严重异常！"))) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("morel-host: log FATAL " + harness::ToUtf8("[CQrySQL::Connect]打开配置文件if-config.xml错误！")))
        << r.err;

    std::string dir = DemoFolder("wine-json", "");
    r = harness::RunProgram({wine, exe, "--json", "--fail", "call", "get_pcf_info", "510050|1001"}, dir, env, 300);
    EXPECT_EQ(0, r.exitCode) << r.err;
    const nlohmann::json reply = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << r.out.substr(0, 300);
    EXPECT_EQ("get_pcf_info", reply.value("function", ""));
    EXPECT_EQ(nlohmann::json(0), reply["code"]);
    EXPECT_EQ(harness::ToUtf8("正常"), reply.value("msg", ""));
}
#endif

}  // namespace
