// The operator's table of broken deployments: each fault made in a copied deployment,
// then check's verdict held against what the library does with it (a call, or OnStart).
// For every fault check gives its own line naming the cause, --json the same status,
// and the call names the cause in its reply or in the host log; a healthy folder passes
// with exit 0. Built twice: the Linux build, and the Windows build under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "Deployment.h"
#include "Listener.h"
#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

using deploytest::Made;

// A library file made for another machine: the Windows build's 32-bit DLL marked as a
// 64-bit one (AMD64, PE32+), the Linux build's 64-bit library marked as a 32-bit one.
void MakeForeign(const std::string& path) {
    std::string b = harness::ReadFile(path);
#ifdef CHECK_UNDER_WINE
    uint32_t pe = (unsigned char)b[0x3C] | (unsigned char)b[0x3D] << 8 | (unsigned char)b[0x3E] << 16;
    b[pe + 4] = 0x64, b[pe + 5] = (char)0x86;
    b[pe + 24] = 0x0b, b[pe + 25] = 0x02;
#else
    b[4] = 1;  // ELFCLASS32
#endif
    harness::WriteFile(path, b);
}

// chattr +i / -i: a file or folder no one may write, root included.
bool Immutable(const std::string& path, bool on) {
    for (const char* chattr : {"/usr/bin/chattr", "/bin/chattr"})
        if (fs::exists(chattr))
            return harness::RunProgram({chattr, on ? "+i" : "-i", path}, "/", {}, 30).exitCode == 0;
    return false;
}

// The configuration of a deployment, edited in place.
void EditConfig(const Made& m, const std::function<void(std::string&)>& edit) {
    std::string text = harness::ReadFile(m.run + "/if-config.xml");
    edit(text);
    harness::WriteFile(m.run + "/if-config.xml", text);
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    s.replace(at, from.size(), to);
}

// check's line of one name, "" when it printed none.
std::string LineOf(const std::string& out, const std::string& name) {
    for (const std::string& line : harness::SplitAt(out, '\n')) {
        size_t at = line.find_first_not_of(' ', 6);
        if (at != std::string::npos && line.compare(at, name.size() + 1, name + ":") == 0) return line;
    }
    return "";
}

std::string Shown(const std::string& gbk, size_t max = 150) {
    std::string s = harness::ToUtf8(gbk);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s.size() > max ? s.substr(0, max) + "..." : s;
}

struct Fault {
    const char* name;
    // Spoils the deployment; "" when done, else why the row cannot be made here.
    std::function<std::string(const Made&)> spoil;
    const char* line;        // the check that names the fault
    const char* status;      // its status
    const char* says;        // a part of that line
    int checkExit;
    std::vector<std::string> call;  // what the library is asked
    int callExit;
    std::string callSays;    // a part of the call's output (stdout, GBK; "" none)
    std::string logSays;     // a part of the host log or stderr (GBK; "" none)
    std::function<void(const Made&)> undo;
    std::string fix = "";    // a part of the advice after " -> " that names the right fix
    std::map<std::string, std::string> env = {};  // for check and the call
};

// Statements run on the deployment's database file, as another program would.
std::string RunSql(const Made& m, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string why;
    if (sqlite3_open((m.run + "/sample.db").c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        why = std::string("sqlite: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return why;
}

// Another program's write lock on the database, from BEGIN EXCLUSIVE until it is let go.
sqlite3* g_locker = nullptr;
std::string LockDatabase(const Made& m) {
    if (sqlite3_open((m.run + "/sample.db").c_str(), &g_locker) != SQLITE_OK ||
        sqlite3_exec(g_locker, "begin exclusive", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::string("sqlite: ") + sqlite3_errmsg(g_locker);
    return std::string();
}
void UnlockDatabase(const Made&) {
    sqlite3_exec(g_locker, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(g_locker);
    g_locker = nullptr;
}

// The configuration as an editor saves it in UTF-8 (after the mark given), with a user
// name beyond ASCII.
std::function<std::string(const Made&)> SavedAsUtf8(const std::string& mark) {
    return [mark](const Made& m) {
        EditConfig(m, [&](std::string& t) {
            Replace(t, "<username>morel_ro<", "<username>" + harness::ToUtf8("只读") + "<");
            t = mark + t;
        });
        return std::string();
    };
}

const std::vector<std::string> kPcf = {"--raw", "call", "get_pcf_info", "510050|1001"};
const std::vector<std::string> kVersion = {"version"};

// The market-data library of the deployment replaced by a test library of this build
// ("servertickport", "statustickport").
std::string UseQuoteLibrary(const Made& m, const std::string& name) {
#ifdef CHECK_UNDER_WINE
    const std::string from = deploytest::kBuildBin + "/" + name + ".dll";
#else
    const std::string from = deploytest::kBuildBin + "/" + name + ".so";
#endif
    std::error_code ec;
    fs::copy_file(from, m.lib + "/" + deploytest::ModuleFile("tickport.dll"), fs::copy_options::overwrite_existing, ec);
    return ec ? "no " + from + ": build it first" : "";
}

// The quotes' prices as a spreadsheet with a decimal comma writes them: "5,43".
std::string DecimalCommas(const Made& m) {
    std::string out;
    for (const std::string& line : harness::SplitAt(harness::ReadFile(m.run + "/quotes.csv"), '\n')) {
        if (line.empty() || line[0] == '#') {
            out += line + "\n";
            continue;
        }
        std::vector<std::string> f = harness::SplitAt(line, ',');
        for (size_t k = 2; k < f.size(); ++k)
            if (f[k].find('.') != std::string::npos) f[k] = "\"" + f[k].replace(f[k].find('.'), 1, ",") + "\"";
        std::string joined;
        for (const std::string& x : f) joined += (joined.empty() ? "" : ",") + x;
        out += joined + "\n";
    }
    harness::WriteFile(m.run + "/quotes.csv", out);
    return "";
}

// What a library that reads a file says of it through tickStatus.
std::function<std::string(const Made&)> SaysOfItsReading(const std::string& status) {
    return [status](const Made& m) {
        harness::WriteFile(m.run + "/tickstatus.txt", "file=quotes.csv\nreading=whole\nsecurities=61\n" + status);
        return UseQuoteLibrary(m, "statustickport");
    };
}
const std::vector<std::string> kStart = {"start"};
const std::vector<std::string> kPurchasing = {
    "--raw", "call", "get_purchasing_info",
    "<r><i id=\"3005\" etf=\"510050\" count=\"1\" type=\"P\" sh=\"A100000001\" shseat=\"20001\" "
    "sz=\"0100000001\" szseat=\"300001\"/></r>"};

TEST(OperatorFaults, CheckNamesEachFaultThatTheCallMeets) {
#ifdef CHECK_UNDER_WINE
    if (harness::FindWine().empty()) GTEST_SKIP() << "wine is not installed";
#endif
    tuxtest::Listener wsl;
    ASSERT_TRUE(wsl.Start(harness::BinDir() + "/morel-wsl", {"--password", "app-secret"}));
    // The password encrypted with a key that the faulty configuration does not name.
    harness::RunResult enc = harness::RunProgram({harness::BinDir() + "/morel-host", "encrypt", "--key", "right-key", "ro_pass"},
                                                 harness::BinDir(), {}, 30);
    ASSERT_EQ(0, enc.exitCode) << enc.err;
    const std::string cipher = enc.out.substr(0, 32);

    const Fault faults[] = {
        {"healthy", nullptr, "tuxedo.join", "ok", "joined the application", 0, kPcf, 0, "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"config-not-writable",
         [](const Made& m) { return Immutable(m.run + "/if-config.xml", true) ? "" : "chattr +i is not possible here"; },
         "config.db/password", "fail", "cannot be written", 1, kPcf, 0, "<out><ErrorMsg code=\"0\"",
         "[CQrySQL::Connect]回填密文密码失败，配置文件未改写:[",
         [](const Made& m) { Immutable(m.run + "/if-config.xml", false); }},
        {"foreign-database-library",
         [](const Made& m) { return MakeForeign(m.lib + "/" + deploytest::ModuleFile("sqlbridge.dll")), std::string(); },
         "db.library", "fail", "library; the plug-in needs the", 1, kPcf, 0,
         "获取PCF【510050】信息失败：数据库访问库sqlbridge.dll未加载:[", "位库", nullptr},
        {"foreign-quote-library",
         [](const Made& m) { return MakeForeign(m.lib + "/" + deploytest::ModuleFile("tickport.dll")), std::string(); },
         "quotes.library", "fail", "library; the plug-in needs the", 1, kPcf, 0, "<out><ErrorMsg code=\"0\"",
         "tickport.dll无法加载:[", nullptr},
        {"foreign-plugin", [](const Made& m) { return MakeForeign(m.lib + "/" + deploytest::kPlugin), std::string(); },
         "plugin", "fail", "-bit server needs the", 1, kPcf, 3, "", "library; this host needs the", nullptr},
        {"config-utf8", SavedAsUtf8(""), "config.encoding", "fail",
         "UTF-8: if-config/db/username holds characters beyond ASCII", 1, kPcf, 255, "", "是UTF-8编码，应为GBK编码",
         nullptr},
        {"config-utf8-bom", SavedAsUtf8("\xEF\xBB\xBF"), "config.encoding", "fail",
         "UTF-8 with a byte-order mark: if-config/db/username", 1, kPcf, 255, "", "是UTF-8编码，应为GBK编码", nullptr},
        {"config-utf16",
         [](const Made& m) {
             EditConfig(m, [](std::string& t) {
                 std::string u = "\xFF\xFE";
                 for (char c : t) u += c, u += '\0';
                 t = u;
             });
             return std::string();
         },
         "config.file", "fail", "saved as UTF-16LE; the library reads GBK only", 1, kPcf, 0,
         "ORA-03114: not connected to ORACLE\"", "是UTF-16编码，应为GBK编码", nullptr},
        {"wrong-encryptkey",
         [cipher](const Made& m) {
             EditConfig(m, [&](std::string& t) {
                 Replace(t, "<password>ro_pass<", "<password>" + cipher + "<");
                 Replace(t, "<encryptkey><", "<encryptkey>wrong-key<");
             });
             return std::string();
         },
         "config.db/password", "fail", "the key is the likely cause", 1, kPcf, 255, "", "可能是encryptkey不对", nullptr},
        {"stale-quotes",
         [](const Made& m) {
             fs::last_write_time(m.run + "/quotes.csv", fs::file_time_type::clock::now() - std::chrono::hours(72));
             return std::string();
         },
         "quotes.file", "warn", "behind the feed", 0, kPcf, 0, "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"tuxedoip-without-port",
         [](const Made& m) {
             EditConfig(m, [](std::string& t) {
                 size_t b = t.find("<TuxedoIp>") + 10, e = t.find("</TuxedoIp>");
                 t.replace(b, e - b, "127.0.0.1");
             });
             return std::string();
         },
         "config.Q9AppServer/TuxedoIp", "fail", "is not host:port", 1, kStart, 0, "-1", "Tuxedo初始化失败！", nullptr},
        {"wrong-tuxedo-password",
         [](const Made& m) {
             EditConfig(m, [](std::string& t) { Replace(t, ">app-secret<", ">not-the-secret<"); });
             return std::string();
         },
         "tuxedo.join", "fail", "refused the password", 1, kStart, 0, "-1", "Tuxedo初始化失败！错误号:8=", nullptr},
        {"workdir-not-writable",
         [](const Made& m) { return Immutable(m.run, true) ? "" : "chattr +i is not possible here"; }, "workdir", "fail",
         "no file can be made in it", 1, kPcf, 2, "", "cannot open log file",
         [](const Made& m) { Immutable(m.run, false); }},
        {"misspelt-closing-tag",
         [](const Made& m) {
             EditConfig(m, [](std::string& t) { Replace(t, "</dbname>", "</dbnam>"); });
             return std::string();
         },
         "config.file", "warn", "the library reads it, but it is not well-formed XML: </dbnam> closes <dbname>", 0, kPcf,
         0, "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"raw-ampersand",
         [](const Made& m) {
             EditConfig(m, [](std::string& t) { Replace(t, "</if-config>", "\t<note>R&D</note>\n</if-config>"); });
             return std::string();
         },
         "config.file", "warn", "an '&' that starts no reference", 0, kPcf, 0, "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"decimal-comma-quotes", DecimalCommas, "quotes.file", "fail", "line 4", 1,
         kPcf, 0, "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"header-only-quotes",
         [](const Made& m) { return harness::WriteFile(m.run + "/quotes.csv", "market,code,last,bid1\n"), std::string(); },
         "quotes.file", "fail", "0 securities", 1, kPcf, 0, "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"quotes-dated-tomorrow",
         [](const Made& m) {
             fs::last_write_time(m.run + "/quotes.csv", fs::file_time_type::clock::now() + std::chrono::minutes(26 * 60 + 30));
             return std::string();
         },
         "quotes.file", "warn", "dated 1 d 2 h ahead of this machine's clock: a clock skew", 0, kPcf, 0,
         "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"feed-rewritten-in-place", SaysOfItsReading("refused=0\nfirst_refused=0\nsettled=no\nage_ms=1500\n"),
         "quotes.file", "warn", "rewritten in place without pause: write a new file and rename it over", 0, kPcf, 0,
         "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"lines-refused-by-the-reader",
         SaysOfItsReading("refused=2\nfirst_refused=7\nfirst_refused_reason=field 3 is not a number\nsettled=yes\n"),
         "quotes.file", "fail", "line 7 refused (field 3 is not a number), 2 lines refused", 1, kPcf, 0,
         "<out><ErrorMsg code=\"0\"", "", nullptr},
        // A server's own market-data library, its quotes from its own feed, no quotes.csv.
        {"server-quote-library",
         [](const Made& m) { return fs::remove(m.run + "/quotes.csv"), UseQuoteLibrary(m, "servertickport"); },
         "quotes.etf", "ok", "56 constituents, 55 with a quote, 0 falling back to the previous close", 0, kPcf, 0,
         "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"server-quote-feed-down",
         [](const Made& m) {
             harness::WriteFile(m.run + "/feed-down", "");
             return fs::remove(m.run + "/quotes.csv"), UseQuoteLibrary(m, "servertickport");
         },
         "quotes.etf", "fail", "the market-data library answers no quote for any of them", 1, kPcf, 0,
         "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"older-plugin-copy",
         [](const Made& m) {
             fs::copy_file(m.lib + "/" + deploytest::kPlugin, m.lib + "/" + deploytest::kPlugin + ".old");
             return std::string();
         },
         "plugin.copies", "warn", "1 other copy of the plug-in beside it: ", 0, kVersion, 0, "file version ",
         "another copy of the plug-in in its folder", nullptr},
        {"empty-folder",
         [](const Made& m) {
             for (const char* f : {"if-config.xml", "sample.db", "quotes.csv"}) fs::remove(m.run + "/" + f);
             return std::string();
         },
         "config.file", "fail", "no such file", 1, kPcf, 0, "信息失败：ORA-", "", nullptr},
        // What the calls' statements read, on the account that runs them.
        {"column-dropped",
         [](const Made& m) { return RunSql(m, "alter table tstockinfo drop column en_uplimited_price"); },
         "db.reads.get_pcf_info", "fail", "tstockinfo.en_uplimited_price: ORA-00904", 1, kPcf, 0, "ORA-00904", "",
         nullptr, "add the missing column"},
        {"etf-table-empty", [](const Made& m) { return RunSql(m, "delete from tetfbasicinfo"); }, "db.rows", "warn",
         "tetfbasicinfo holds no row", 0, kPurchasing, 0, "查询ETF基本参数信息为空", "", nullptr,
         "load the ETF data before the server takes calls: until then get_instance_detail2, get_purchasing_info "
         "answer \"" + harness::ToUtf8("查询ETF基本参数信息为空")},
        // The database's refusals, each with its own cause and fix.
        {"database-locked", LockDatabase, "db.limited", "fail", "ORA-00054", 1, kPcf, 255, "", "ORA-00054",
         UnlockDatabase, "end that program's transaction"},
        // ORACLE_HOME naming no folder, and where it was read from: the library of the
        // Windows build reads the registry only, the Linux build the environment.
        {"oracle-home-no-folder", nullptr, "oracle.home", "warn",
#ifdef CHECK_UNDER_WINE
         "ORACLE_HOME is not set in the registry (HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session "
         "Manager\\Environment); the process environment has ORACLE_HOME = \"/no/such/folder\", which the library "
         "does not read",
         0, kPcf, 0, "<out><ErrorMsg code=\"0\"", "", nullptr, "set ORACLE_HOME as a system variable",
#else
         "ORACLE_HOME = \"/no/such/folder\" (from the environment) names no folder", 0, kPcf, 0,
         "<out><ErrorMsg code=\"0\"", "", nullptr, "correct ORACLE_HOME to the folder",
#endif
         {{"ORACLE_HOME", "/no/such/folder"}}},
        // The host's log file refusing a write in a folder that takes new files.
        {"log-file-read-only",
         [](const Made& m) {
             harness::WriteFile(m.run + "/morel-host.log", "");
             return Immutable(m.run + "/morel-host.log", true) ? "" : "chattr +i is not possible here";
         },
         "log.file", "fail", "morel-host.log: cannot be written", 1, kPcf, 2, "", "cannot open log file",
         [](const Made& m) {
             Immutable(m.run + "/morel-host.log", false);
             fs::remove(m.run + "/morel-host.log");
         },
         "make the log file writable for the server's account"},
        // A key of Chinese characters: its length in bytes, and encrypt from a UTF-8 console
        // taking it as the library reads it (GBK), so the library decrypts the password.
        {"chinese-key",
         [](const Made& m) {
             // Both passwords encrypted with that key: the limited one in the file, the privileged one in its row.
             std::string cipher[2];
             const char* const plain[2] = {"ro_pass", "Trade#2018"};
             for (int i = 0; i < 2; ++i) {
                 harness::RunResult enc = deploytest::RunCopiedHost(
                     m, {"encrypt", "--key", harness::ToUtf8("密钥ab"), plain[i]}, {{"LANG", "C.UTF-8"}});
                 if (enc.exitCode != 0 || enc.out.size() < 32) return "encrypt failed: " + enc.err;
                 cipher[i] = enc.out.substr(0, 32);
             }
             EditConfig(m, [&](std::string& t) {
                 Replace(t, "<password>ro_pass<", "<password>" + cipher[0] + "<");
                 Replace(t, "<encryptkey><", "<encryptkey>密钥ab<");
             });
             return RunSql(m, "update qzuserpassword set vc_password = '" + cipher[1] + "' where l_user_type = 5");
         },
         "config.db/encryptkey", "ok", "set, 6 bytes (GBK", 0, kPcf, 0, "<out><ErrorMsg code=\"0\"", "", nullptr},
        {"zero-byte-database",
         [](const Made& m) { return harness::WriteFile(m.run + "/sample.db", ""), std::string(); }, "db.file", "fail",
         "empty (0 bytes): no database in it", 1, kPcf, 0, "ORA-00942", "", nullptr, "restore the database file"},
    };

    std::ostringstream table;
    table << "| fault | check | check exit | the call | call exit |\n|---|---|---|---|---|\n";
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        std::string why;
        Made m = deploytest::MakeDeployment({f.name, false, nullptr}, wsl.Address(), &why);
        if (!why.empty()) GTEST_SKIP() << why;
        if (f.spoil) why = f.spoil(m);
        if (!why.empty()) {
            table << "| " << f.name << " | (not made: " << why << ") | | | |\n";
            continue;
        }
        const std::string configBefore = fs::exists(m.run + "/if-config.xml") ? harness::ReadFile(m.run + "/if-config.xml") : "";
        const bool logBefore = fs::exists(m.run + "/morel-host.log");
        harness::RunResult checked = deploytest::RunCopiedHost(m, {"check"}, f.env);
        harness::RunResult json = deploytest::RunCopiedHost(m, {"check", "--json"}, f.env);
        // Read-only: the configuration as it was, no log file (the join is its one action).
        if (!configBefore.empty()) {
            EXPECT_EQ(configBefore, harness::ReadFile(m.run + "/if-config.xml"));
        }
        EXPECT_EQ(logBefore, fs::exists(m.run + "/morel-host.log"));
        harness::RunResult called = deploytest::RunCopiedHost(m, f.call, f.env);
        const std::string log = fs::exists(m.run + "/morel-host.log") ? harness::HostLog(m.run) : "";
        if (f.undo) f.undo(m);

        const std::string line = LineOf(checked.out, f.line);
        EXPECT_EQ(0u, line.find(f.status)) << line << "\n" << checked.out;
        EXPECT_NE(std::string::npos, line.find(f.says)) << line;
        if (std::string(f.status) != "ok") {
            EXPECT_NE(std::string::npos, line.find(" -> ")) << "no advice: " << line;
        }
        if (!f.fix.empty()) {
            EXPECT_NE(std::string::npos, line.find(" -> " + f.fix)) << "not the right fix: " << line;
        }
        EXPECT_EQ(f.checkExit, checked.exitCode) << checked.out << checked.err;
        EXPECT_EQ(f.status, deploytest::CheckNamed(deploytest::CheckDocument(json.out), f.line).value("status", ""))
            << json.out;
        EXPECT_EQ(f.checkExit, json.exitCode);
        for (const char* secret : {"ro_pass", "app-secret", "not-the-secret"}) {
            EXPECT_EQ(std::string::npos, checked.out.find(secret)) << secret;
            EXPECT_EQ(std::string::npos, json.out.find(secret)) << secret;
        }
        EXPECT_EQ(std::string::npos, LineOf(checked.out, "oracle.client").find("ok")) << "a false ok";

        EXPECT_EQ(f.callExit, called.exitCode) << called.out << called.err;
        if (!f.callSays.empty()) {
            EXPECT_NE(std::string::npos, called.out.find(f.callSays)) << Shown(called.out, 400);
        }
        if (!f.logSays.empty()) {
            EXPECT_TRUE(log.find(f.logSays) != std::string::npos || called.err.find(f.logSays) != std::string::npos)
                << Shown(log, 2000) << "\n" << called.err;
        }
        // A reply never ends its message in an empty reason.
        EXPECT_EQ(std::string::npos, called.out.find("信息失败：\"")) << Shown(called.out);
        EXPECT_EQ(std::string::npos, called.err.find("usage:")) << called.err;

        std::string answered = called.out.empty() ? called.err.substr(0, 220) : Shown(called.out);
        for (char& c : answered)
            if (c == '\n' || c == '|') c = ' ';
        table << "| " << f.name << " | `" << line << "` | " << checked.exitCode << " | " << answered.substr(0, 220)
              << " | " << called.exitCode << " |\n";
    }
    const std::string file = harness::MakeWorkdir("operator-faults") + "/table.md";
    harness::WriteFile(file, table.str());
    std::cout << table.str() << "(also in " << file << ")\n";
}

#ifndef CHECK_UNDER_WINE
// Each refusal a server gives reaches check as the database library's error text: its
// line names the cause, and the fix is that refusal's own (the texts come from a
// database library that refuses with the text given).
TEST(OperatorFaults, EachRefusalOfTheDatabaseHasItsOwnCauseAndFix) {
    const struct {
        const char* text;   // the library's error text
        const char* cause;  // a part of the line's cause
        const char* fix;    // the start of the fix
    } cases[] = {
        {"ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired", "the database is locked",
         "end that program's transaction"},
        {"ORA-12541: TNS:no listener", "no database server answers at the host and port",
         "start the database server, or correct the host and port"},
        {"ORA-01045: user lacks CREATE SESSION privilege; logon denied", "access rule refuses the account",
         "admit the account: a pg_hba.conf line"},
        {"ORA-28001: the password has expired", "password has expired", "set a new password on the server"},
        {"ORA-28000: the account is locked", "the account is locked", "unlock it"},
        {"ORA-00018: maximum number of sessions exceeded", "no session left for anyone",
         "end idle sessions or raise the server's max_connections"},
        {"ORA-02391: exceeded simultaneous SESSIONS_PER_USER limit", "as many sessions as its own limit allows",
         "raise the account's limit"},
        {"ORA-12514: TNS:listener does not currently know of service requested in connect descriptor",
         "does not know the database", "correct the database name in db/dbname"},
        {"ORA-01017: invalid username/password; logon denied", "refuses the user name or the password",
         "check db/username and db/password"},
        {"ORA-16000: database or pluggable database open for read-only access (server is not a primary)",
         "no host db/dbname names is a primary", "promote a standby or start the primary"},
    };
    std::string why;
    Made m = deploytest::MakeDeployment({"refusals", false, nullptr}, "", &why);
    if (!why.empty()) GTEST_SKIP() << why;
    std::error_code ec;
    fs::copy_file(REFUSING_SQLBRIDGE, m.lib + "/" + deploytest::ModuleFile("sqlbridge.dll"),
                  fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    std::vector<std::string> fixes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        harness::RunResult r = deploytest::RunCopiedHost(m, {"check", "--no-join", "--json"}, {{"REFUSAL", c.text}});
        EXPECT_EQ(1, r.exitCode) << r.err;
        const nlohmann::json limited = deploytest::CheckNamed(deploytest::CheckDocument(r.out), "db.limited");
        EXPECT_EQ("fail", limited.value("status", "")) << r.out;
        const std::string message = limited.value("message", ""), fix = limited.value("fix", "");
        EXPECT_NE(std::string::npos, message.find(c.text)) << message;
        EXPECT_NE(std::string::npos, message.find(c.cause)) << message;
        EXPECT_EQ(0u, fix.find(c.fix)) << fix;
        for (const std::string& other : fixes) EXPECT_NE(other, fix) << "two refusals with one fix";
        fixes.push_back(fix);
    }
}
#endif

}  // namespace
