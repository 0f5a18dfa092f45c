// get_purchasing_info through morel-host on real SQLite databases: small fixtures for
// the calculation's cases, an older schema, and the sample database.
#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include "support/Harness.h"

namespace {

const char kShAccounts[] = "e=\"A100000001\" f=\"20001\"";
const char kSzAccounts[] = "e=\"\" f=\"\" g=\"0100000001\" h=\"300001\"";  // by position

std::string Request(const std::vector<std::string>& instances) {
    std::string s = "<purchasing>";
    for (const auto& i : instances) s += "<instance " + i + "/>";
    return s + "</purchasing>";
}

std::string Instance(const std::string& id, const std::string& code, int baskets, const std::string& type,
                     const std::string& accounts) {
    return "a=\"" + id + "\" b=\"" + code + "\" c=\"" + std::to_string(baskets) + "\" d=\"" + type + "\" " +
           accounts;
}

// The <stock> element of a report code, "" when the reply has none.
std::string StockElement(const std::string& reply, const std::string& code) {
    size_t at = reply.find("<stock sc=\"" + code + "\"");
    if (at == std::string::npos) return "";
    return reply.substr(at, reply.find("/>", at) + 2 - at);
}

bool WellFormed(const std::string& xml) {
    std::vector<char> buf(xml.begin(), xml.end());
    buf.push_back('\0');
    rapidxml::xml_document<> doc;
    try {
        doc.parse<0>(buf.data());
    } catch (const rapidxml::parse_error&) {
        return false;
    }
    return true;
}

// A workdir holding a database made of the schema, the sample's accounts and the given
// fixture, a configuration at log level 0 and a quotes file.
std::string FixtureWorkdir(const std::string& name, const std::string& fixture, bool withOptional,
                           const std::string& quotes) {
    std::string dir = harness::MakeWorkdir(name);
    std::string accounts = harness::ReadFile(harness::SourceDir() + "/db/sample/10_accounts.sql");
    std::string sql = harness::ReadFile(harness::SourceDir() + "/tests/purchasing/" + fixture);
    EXPECT_TRUE(harness::BuildDb(dir + "/fixture.db", false, {accounts, sql}, withOptional));
    harness::Config cfg;
    cfg.dbname = dir + "/fixture.db";
    harness::WriteConfig(dir, cfg);
    harness::WriteFile(dir + "/quotes.csv", quotes);
    return dir;
}

class PurchasingFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = FixtureWorkdir("purchasing", "fixture.sql", true,
                               "# market,code,last\n1,600100,10\n1,510900,1.02\n2,000100,5.5\n2,000300,9\n");
    }
    static std::string s_dir;
};
std::string PurchasingFixture::s_dir;

TEST_F(PurchasingFixture, WorkedShanghaiCreation) {
    std::string reply =
        harness::Call(s_dir, "get_purchasing_info", Request({Instance("101", "510900", 2, "P", kShAccounts)}));
    EXPECT_EQ(("<out><ErrorMsg code=\"0\" msg=\" 正常|\"/><instances>"
                  "<instance id=\"101\" marketno=\"1\" reportcode=\"510900\" etfcode=\"510901\" fundCode=\"F510900\" "
                  "fundCode2=\"F510902\" reportunit=\"1000000\" maxcashratio=\"0.200000\" stockcount=\"1\" "
                  "nav=\"1.012500\" creationredemtype=\"1\" totalbasket=\"2\" remainbasket=\"2\" availbasket=\"1\" "
                  "maxbasket=\"2\" totalcash=\"0.000000\" totalcash2=\"0.000000\" replacecash=\"0.000000\" "
                  "cashratio=\"0.000000\" borrowCashRatio=\"0.000000\" borrowReplaceCash=\"0.000000\" "
                  "ifNeedBorrow=\"1\" >"
                  "<stock sc=\"600100\" sn=\"测试股份\" sm=\"1\" ic=\"600100\" lp=\"10.000000\" ep=\"10.000000\" "
                  "pa=\"100\" apa=\"100\" car=\"0.100000\" cab=\"0.000000\" fr=\"5.020000\" nba=\"0\"/>"
                  "</instance></instances></out>"),
              reply);
    EXPECT_TRUE(harness::LogHas(
        s_dir, ("申购现金替代比例： 0.250000 大于ETF最大现金替代比例 ： 0.200000，篮子不满足ETF申购条件！")));
}

TEST_F(PurchasingFixture, RedemptionOfTheEtfHolding) {
    std::string reply =
        harness::Call(s_dir, "get_purchasing_info", Request({Instance("102", "510900", 5, "R", kShAccounts)}));
    EXPECT_NE(std::string::npos, reply.find("totalbasket=\"5\" remainbasket=\"5\" availbasket=\"2\" maxbasket=\"-1\""))
        << reply;
    EXPECT_EQ("", StockElement(reply, "510900")) << "the ETF row is no constituent";
    // 200 shares at 10: 0.5 rounds up to the 5.00 minimum, plus 0.04 on Shanghai.
    EXPECT_EQ(("<stock sc=\"600100\" sn=\"测试股份\" sm=\"1\" ic=\"600100\" lp=\"10.000000\" "
                             "ep=\"10.000000\" pa=\"200\" apa=\"200\" car=\"0.100000\" cab=\"0.000000\" "
                             "fr=\"5.040000\" nba=\"0\"/>"),
              StockElement(reply, "600100"));
}

TEST_F(PurchasingFixture, ShenzhenValuationHoldingsAndForbiddenSubstitution) {
    std::string reply =
        harness::Call(s_dir, "get_purchasing_info", Request({Instance("104", "159900", 10, "P", kSzAccounts)}));
    // 000200 may not be substituted: 870 deliverable shares make 8 baskets, the unit's 1000 make 10.
    EXPECT_NE(std::string::npos, reply.find("availbasket=\"8\" maxbasket=\"10\" totalcash=\"7040.000000\" "
                                            "totalcash2=\"0.000000\" replacecash=\"7040.000000\""))
        << reply;
    // A Shenzhen list is valued at the previous close; the last price still comes from the quote.
    EXPECT_NE(std::string::npos,
              StockElement(reply, "000100").find("lp=\"5.500000\" ep=\"5.000000\" pa=\"1600\" apa=\"1600\""));
    EXPECT_NE(std::string::npos, StockElement(reply, "000200").find("pa=\"800\" apa=\"800\""));
    // Suspended: not quoted, and none held, so all 800 shares are substituted at 8 * 1.1.
    EXPECT_EQ(("<stock sc=\"000300\" sn=\"深丙 停牌\" sm=\"2\" ic=\"000300\" lp=\"8.000000\" "
                             "ep=\"8.000000\" pa=\"800\" apa=\"0\" car=\"0.100000\" cab=\"7040.000000\" "
                             "fr=\"5.000000\" nba=\"0\"/>"),
              StockElement(reply, "000300"));
}

// One host process: arrangements with mixed outcomes, a fee query that fails while the
// document is written, and a malformed document that does not stop the host. The batch,
// and the checks of its replies (the output of morel-host --raw batch).
std::string OneProcessBatch() {
    const std::string worked = Instance("101", "510900", 2, "P", kShAccounts);
    const std::string feeFails = Instance("103", "510900", 1, "P", kShAccounts);
    return "get_purchasing_info\t" + Request({"a=\"x\"", worked}) + "\n" +
           "get_purchasing_info\t" + Request({worked, "a=\"x\""}) + "\n" +
           "get_purchasing_info\t" + Request({feeFails}) + "\n" +
           "get_pcf_info\t510900|1\n" +
           "get_purchasing_info\t<purchasing><instance a=\"101\"></purchasing>\n" +
           "get_purchasing_info\t<purchasing/>\n" +
           "get_purchasing_info\t" + Request({feeFails, worked}) + "\n" +
           "get_purchasing_info\t" + Request({worked}) + "\n";
}

void ExpectOneProcessReplies(const std::string& out) {
    std::vector<std::string> replies = harness::SplitAt(out, '\n');
    ASSERT_EQ(8u, replies.size()) << out;

    const std::string badId = ("<ErrorMsg code=\"-1\" msg=\"交易实例编号非法:x\"/>|");
    const std::string ok = ("正常|");
    EXPECT_EQ(0u, replies[0].find("<out>" + badId + ok + "<instances><instance id=\"x\" ")) << replies[0];
    EXPECT_EQ(0u, replies[1].find("<out>" + ok + badId + "<instances><instance id=\"101\" ")) << replies[1];
    for (int i : {0, 1}) {
        EXPECT_NE(std::string::npos, replies[i].find("availbasket=\"1\"")) << replies[i];
        EXPECT_TRUE(WellFormed(replies[i])) << replies[i];
    }

    // The fee of 103 cannot be asked: fr 0, and the failure is its status in its own reply
    // (it used to answer code 0 there and leave the error to the next call, whatever it was).
    const std::string feeFailed = "<ErrorMsg code=\"-1\" msg=\"查询成分股交易费用出错。费用参数不是整数:F-1\"/>|";
    EXPECT_EQ(0u, replies[2].find("<out>" + feeFailed + "<instances><instance id=\"103\" ")) << replies[2];
    EXPECT_NE(std::string::npos, StockElement(replies[2], "600100").find("fr=\"0.000000\"")) << replies[2];
    EXPECT_EQ(0u, replies[3].find("<out><ErrorMsg code=\"0\" msg=\"正常\"/><pcf code=\"510900\">")) << replies[3];
    // Beside a good instance: one status each, and nothing left for the next reply.
    EXPECT_EQ(0u, replies[6].find("<out>" + feeFailed + ok + "<instances><instance id=\"103\" ")) << replies[6];
    EXPECT_EQ(0u, replies[7].find("<out><ErrorMsg code=\"0\" msg=\" 正常|\"/><instances><instance id=\"101\" "))
        << replies[7];
    for (int i : {2, 3, 6, 7}) EXPECT_TRUE(WellFormed(replies[i])) << replies[i];

    EXPECT_EQ(0u, replies[4].find("<out><ErrorMsg code=\"-1\" msg=\"")) << replies[4];
    EXPECT_EQ("\"/></out>", replies[4].substr(replies[4].size() - 9)) << replies[4];
    EXPECT_EQ("<out><ErrorMsg code=\"0\" msg=\" \"/><instances></instances></out>", replies[5]);
}

TEST_F(PurchasingFixture, RepliesOfOneHostProcess) {
    harness::WriteFile(s_dir + "/batch.txt", OneProcessBatch());
    harness::RunResult r = harness::RunHost(s_dir, {"--raw", "batch", s_dir + "/batch.txt"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    ExpectOneProcessReplies(r.out);
}

// The same batch through the Windows build under Wine, on a copy of the fixture.
TEST_F(PurchasingFixture, RepliesOfOneWindowsHostProcess) {
    const std::string wine = harness::FindWine();
    const std::string winBin = MOREL_WIN32_BIN;
    if (wine.empty()) GTEST_SKIP() << "wine is not installed";
    for (const char* f : {"morel-host.exe", "morel_data.dll", "sqlbridge.dll", "tickport.dll"})
        if (harness::ReadFile(winBin + "/" + f).empty()) GTEST_SKIP() << "no " << f << " in " << winBin;
    const std::string dir = harness::MakeWorkdir("purchasing-wine");
    harness::WriteFile(dir + "/fixture.db", harness::ReadFile(s_dir + "/fixture.db"));
    harness::WriteFile(dir + "/quotes.csv", harness::ReadFile(s_dir + "/quotes.csv"));
    harness::Config cfg;
    cfg.dbname = "fixture.db";  // relative to the working folder, which Wine maps to a drive
    harness::WriteConfig(dir, cfg);
    harness::WriteFile(dir + "/batch.txt", OneProcessBatch());
    harness::RunResult r = harness::RunProgram(
        {wine, winBin + "/morel-host.exe", "--raw", "batch", "batch.txt"}, dir,
        {{"WINEPREFIX", harness::SourceDir() + "/build/wineprefix"}, {"WINEDEBUG", "-all"}}, 300);
    ASSERT_EQ(0, r.exitCode) << r.err;
    ExpectOneProcessReplies(r.out);
}

TEST(PurchasingOlderSchema, WithoutTypeAndSeparateBalances) {
    std::string dir = FixtureWorkdir("purchasing-old", "fixture_old.sql", false, "");
    std::string reply =
        harness::Call(dir, "get_purchasing_info", Request({Instance("201", "510800", 2, "P", kShAccounts)}));
    EXPECT_NE(std::string::npos, reply.find("availbasket=\"2\" maxbasket=\"2\" totalcash=\"1000.000000\" "
                                            "totalcash2=\"660.000000\" replacecash=\"1660.000000\""))
        << harness::ToUtf8(reply);
    // Both balances of a constituent are its total balance: 2 * 500, and 2 * 300 * 1.1.
    EXPECT_NE(std::string::npos, StockElement(reply, "600201").find("cab=\"1000.000000\""));
    EXPECT_NE(std::string::npos, StockElement(reply, "600202").find("cab=\"660.000000\""));
}

// The elements of one kind in a reply, in order.
std::vector<std::string> Elements(const std::string& reply, const std::string& open, const std::string& close) {
    std::vector<std::string> out;
    for (size_t at = reply.find(open); at != std::string::npos; at = reply.find(open, at + 1))
        out.push_back(reply.substr(at, reply.find(close, at) + close.size() - at));
    return out;
}

// The trading fee of sqlbridge's sf_fee_total for a balance and a market.
double Fee(double balance, int market) {
    if (balance <= 0) return 0;
    double fee = std::max(std::round(balance * 0.00025 * 100) / 100, 5.0);
    return fee + (market == 1 ? std::round(balance * 0.00002 * 100) / 100 : 0);
}

TEST(PurchasingSample, CreationAndRedemptionInstances) {
    std::string dir = harness::SampleWorkdir("purchasing-sample");
    const char accounts[] = "sh=\"A100000001\" shseat=\"20001\" sz=\"0100000001\" szseat=\"300001\"";
    std::string request = std::string("<r>") +
                          "<i fundId=\"101\" id=\"3005\" etf=\"510050\" count=\"3\" type=\"P\" " + accounts +
                          "/><i fundId=\"101\" id=\"3006\" etf=\"510050\" count=\"5\" type=\"R\" " + accounts +
                          "/></r>";
    std::string reply = harness::Call(dir, "get_purchasing_info", request);
    EXPECT_EQ(0u, reply.find("<out><ErrorMsg code=\"0\" msg=\" 正常|正常|\"/><instances><instance id=\"3005\" "))
        << reply.substr(0, 200);
    EXPECT_TRUE(WellFormed(reply));

    const std::string R = "\"-?[0-9]+\\.[0-9]{6}\" ", I = "\"-?[0-9]+\" ", T = "\"[^\"]*\" ";
    const std::regex instanceForm(
        "<instance id=" + T + "marketno=" + T + "reportcode=" + T + "etfcode=" + T + "fundCode=" + T +
        "fundCode2=" + T + "reportunit=" + I + "maxcashratio=" + R + "stockcount=" + I + "nav=" + R +
        "creationredemtype=" + T + "totalbasket=" + I + "remainbasket=" + I + "availbasket=" + I + "maxbasket=" + I +
        "totalcash=" + R + "totalcash2=" + R + "replacecash=" + R + "cashratio=" + R + "borrowCashRatio=" + R +
        "borrowReplaceCash=" + R + "ifNeedBorrow=\"[01]\" >");
    const std::regex stockForm("<stock sc=" + T + "sn=" + T + "sm=" + T + "ic=" + T + "lp=" + R + "ep=" + R +
                               "pa=" + I + "apa=" + I + "car=" + R + "cab=" + R + "fr=" + R +
                               "nba=\"-?[0-9]+\"/>");
    const std::regex feeParts("sm=\"([0-9]+)\".*ep=\"([0-9.]+)\" pa=\"([0-9]+)\".*fr=\"([0-9.]+)\"");

    std::vector<std::string> instances = Elements(reply, "<instance ", "</instance>");
    ASSERT_EQ(2u, instances.size());
    const char* counts[] = {"totalbasket=\"3\" remainbasket=\"3\" availbasket=\"2\" maxbasket=\"3\" ",
                            "totalbasket=\"5\" remainbasket=\"5\" availbasket=\"2\" maxbasket=\"-1\" "};
    for (size_t i = 0; i < instances.size(); ++i) {
        const std::string& inst = instances[i];
        EXPECT_TRUE(std::regex_search(inst.substr(0, inst.find('>') + 1), instanceForm)) << inst.substr(0, 600);
        EXPECT_NE(std::string::npos, inst.find(counts[i])) << inst.substr(0, 600);
        std::vector<std::string> stocks = Elements(inst, "<stock ", "/>");
        EXPECT_EQ(50u, stocks.size()) << "every constituent, and the ETF row of the redemption left out";
        EXPECT_EQ("", StockElement(inst, "510050"));
        for (const std::string& st : stocks) {
            EXPECT_TRUE(std::regex_match(st, stockForm)) << st;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(st, m, feeParts)) << st;
            double balance = std::stod(m[3]) * std::stod(m[2]);
            // Within a cent: the database rounds half-cents of a binary product its own way.
            EXPECT_NEAR(Fee(balance, std::stoi(m[1])), std::stod(m[4]), 0.0100001) << st;
        }
    }

    // 3003 holds none of the ETF: nothing to redeem, and no constituent taken for the ETF row.
    reply = harness::Call(dir, "get_purchasing_info",
                          std::string("<r><i id=\"3003\" etf=\"510050\" count=\"1\" type=\"R\" ") + accounts + "/></r>");
    EXPECT_NE(std::string::npos, reply.find("availbasket=\"0\" maxbasket=\"-1\"")) << reply.substr(0, 600);
    EXPECT_EQ(50u, Elements(reply, "<stock ", "/>").size());
    EXPECT_NE(std::string::npos, StockElement(reply, "600000").find("pa=\"0\" apa=\"0\""));
}

}  // namespace
