// The first business call opens the database connection in two stages (limited account,
// version check, privileged account read from the database, reconnect); the plain
// password of if-config.xml is stored encrypted afterwards; a privileged account the
// database refuses ends the host process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

const char* kPcfCall = "get_pcf_info\t510050|1001\n";

// True when the texts occur in the log in this order (each after the previous one).
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        size_t p = log.find(t, at);
        if (p == std::string::npos) return ::testing::AssertionFailure() << "missing after offset " << at << ": " << harness::ToUtf8(t);
        at = p + t.size();
    }
    return ::testing::AssertionSuccess();
}

int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

std::string ElementText(const std::string& xml, const std::string& name) {
    std::smatch m;
    if (std::regex_search(xml, m, std::regex("<" + name + ">([^<]*)</" + name + ">"))) return m[1];
    return "<none>";
}

TEST(HostConnectTest, FirstCallConnectsInTwoStagesAndEncryptsThePassword) {
    std::string dir = harness::SampleWorkdir("connect-two-stage", 0);
    harness::WriteFile(dir + "/calls.txt", std::string(kPcfCall) + kPcfCall);
    harness::RunResult r = harness::RunHost(dir, {"--raw", "batch", "calls.txt"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(2, Count(r.out, "<out><ErrorMsg code=\"0\"")) << r.out.substr(0, 300);

    std::string log = harness::HostLog(dir);
    // Settings read (and the plain password written back), limited connect, server
    // version, no client version (no ORACLE_HOME here, so no sqlplus is run), the
    // limited connection released, privileged connect — once: the second call finds the
    // connection open and logs nothing about it.
    EXPECT_TRUE(InOrder(log, {"从配置文件读取数据库配置:" + dir + "/if-config.xml", "[CQrySQL::Connect]回填密文密码",
                              "[CQrySQL::Connect]回填密钥", "开始连接数据库!", "连接数据库成功，上下文索引0",
                              "[CQrySQL::Connect]数据库服务器的版本号为:10.2.0.1",
                              "[CQrySQL::GetClientVersion]ORACLE_HOME下没有sqlplus",
                              "[CQrySQL::Connect]无法获取数据库的客户端版本", "释放数据库连接上下文 0成功！",
                              "开始连接数据库!", "连接数据库成功，上下文索引0", "[CPCFInfo::GetPCFInfo]in!"}));
    EXPECT_EQ(2, Count(log, "开始连接数据库!"));
    EXPECT_EQ(1, Count(log, "从配置文件读取数据库配置:"));

    std::string cfg = harness::ReadFile(dir + "/if-config.xml");
    std::string password = ElementText(cfg, "password");
    EXPECT_TRUE(std::regex_match(password, std::regex("[0-9A-F]{32}"))) << password;
    EXPECT_EQ(MOREL_CIPHER_KEY_TEXT, ElementText(cfg, "encryptkey"));
    EXPECT_EQ(std::string::npos, cfg.find("ro_pass")) << "the plain password is gone from the file";
    EXPECT_EQ(std::string::npos, log.find("ro_pass")) << "and never reached the log";

    // A second process reads the encrypted form and connects all the same.
    harness::RunResult again = harness::RunHost(dir, {"--raw", "call", "get_pcf_info", "510050|1001"});
    EXPECT_EQ(0, again.exitCode) << again.err;
    EXPECT_EQ(0u, again.out.find("<out><ErrorMsg code=\"0\"")) << again.out.substr(0, 300);
    EXPECT_EQ(cfg, harness::ReadFile(dir + "/if-config.xml")) << "an encrypted password is not rewritten";
}

TEST(HostConnectTest, RefusedPrivilegedAccountEndsTheHost) {
    std::string dir = harness::MakeWorkdir("connect-refused");
    // A stored privileged password that decrypts to something the database refuses.
    ASSERT_TRUE(harness::BuildDb(dir + "/sample.db", true,
                                 {"update qzuserpassword set vc_password = '0123456789ABCDEF0123456789ABCDEF';"}));
    harness::Config cfg;
    cfg.dbname = dir + "/sample.db";
    harness::WriteConfig(dir, cfg);
    harness::WriteQuotes(dir);
    harness::RunResult r = harness::RunHost(dir, {"--raw", "call", "get_pcf_info", "510050|1001"});
    EXPECT_EQ(255, r.exitCode) << r.out << r.err;
    std::string log = harness::HostLog(dir);
    EXPECT_TRUE(harness::LogHas(dir, "terrible Error ORA-01017")) << harness::ToUtf8(log);
    EXPECT_TRUE(harness::LogHas(dir, "数据库连接失败进程退出!!!"));
}

TEST(HostConnectWineTest, WindowsBuildConnectsWithTheRealDatabaseLibrary) {
    std::string wine = harness::FindWine();
    std::string winBin = MOREL_WIN32_BIN;
    if (wine.empty()) GTEST_SKIP() << "wine is not installed";
    for (const char* f : {"morel-host.exe", "morel_data.dll", "sqlbridge.dll", "tickport.dll"})
        if (!fs::exists(winBin + "/" + f)) GTEST_SKIP() << "no " << f << " in " << winBin;

    std::string dir = harness::SampleWorkdir("connect-wine", 0);
    harness::Config cfg;
    cfg.dbname = "sample.db";  // relative to the working folder, which Wine maps to a drive
    harness::WriteConfig(dir, cfg);
    harness::WriteFile(dir + "/calls.txt", std::string(kPcfCall) + kPcfCall);
    harness::RunResult r = harness::RunProgram({wine, winBin + "/morel-host.exe", "--raw", "batch", "calls.txt"}, dir);
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(2, Count(r.out, "<out><ErrorMsg code=\"0\"")) << r.out.substr(0, 300);
    std::string log = harness::HostLog(dir);
    EXPECT_EQ(2, Count(log, "开始连接数据库!"));
    EXPECT_EQ(1, Count(log, "[CQrySQL::Connect]数据库服务器的版本号为:10.2.0.1"));
    std::string password = ElementText(harness::ReadFile(dir + "/if-config.xml"), "password");
    EXPECT_TRUE(std::regex_match(password, std::regex("[0-9A-F]{32}"))) << password;
}

}  // namespace
