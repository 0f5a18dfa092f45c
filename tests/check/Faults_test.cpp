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
#include <sstream>
#include <string>
#include <vector>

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
};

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
const std::vector<std::string> kStart = {"start"};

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
        {"empty-folder",
         [](const Made& m) {
             for (const char* f : {"if-config.xml", "sample.db", "quotes.csv"}) fs::remove(m.run + "/" + f);
             return std::string();
         },
         "config.file", "fail", "no such file", 1, kPcf, 0, "信息失败：ORA-", "", nullptr},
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
        harness::RunResult checked = deploytest::RunCopiedHost(m, {"check"});
        harness::RunResult json = deploytest::RunCopiedHost(m, {"check", "--json"});
        // Read-only: the configuration as it was, no log file (the join is its one action).
        if (!configBefore.empty()) {
            EXPECT_EQ(configBefore, harness::ReadFile(m.run + "/if-config.xml"));
        }
        EXPECT_FALSE(fs::exists(m.run + "/morel-host.log"));
        harness::RunResult called = deploytest::RunCopiedHost(m, f.call);
        const std::string log = fs::exists(m.run + "/morel-host.log") ? harness::HostLog(m.run) : "";
        if (f.undo) f.undo(m);

        const std::string line = LineOf(checked.out, f.line);
        EXPECT_EQ(0u, line.find(f.status)) << line << "\n" << checked.out;
        EXPECT_NE(std::string::npos, line.find(f.says)) << line;
        if (std::string(f.status) != "ok") {
            EXPECT_NE(std::string::npos, line.find(" -> ")) << "no advice: " << line;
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

}  // namespace
