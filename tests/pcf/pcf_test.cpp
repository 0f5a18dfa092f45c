// get_pcf_info end to end: morel-host calling the built plug-in against SQLite databases
// made by db/build, with quotes from the tickport library (or a faulty stand-in).
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

std::string Pcf(const std::string& dir, const std::string& inParam,
                const std::map<std::string, std::string>& env = {}) {
    return harness::Call(dir, "get_pcf_info", inParam, env);
}

// The stock elements of a reply, keyed by report code, in reply order.
struct Stocks {
    std::vector<std::string> codes;
    std::map<std::string, std::string> element;
};
Stocks ParseStocks(const std::string& reply) {
    Stocks s;
    static const std::regex stock("<stock sc=\"([^\"]*)\"[^>]*/>");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), stock); it != std::sregex_iterator(); ++it) {
        s.codes.push_back((*it)[1]);
        s.element[(*it)[1]] = (*it)[0];
    }
    return s;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
    return n;
}

std::map<std::string, std::string> TraceEnv(const std::string& dir) {
    return {{"SQLBRIDGE_TRACE", dir + "/trace.sql"}};
}
std::string Trace(const std::string& dir) { return harness::ReadFile(dir + "/trace.sql"); }

const char kOk[] = "<out><ErrorMsg code=\"0\" msg=\"正常\"/><pcf code=\"510050\">";

// Operator 1001 has revised prices for 600000 and 600036, operator 1002 for 600009 and
// 600036: a stock appears when it has none at all or the requesting operator's.
TEST(PcfInfo, SampleShanghaiEtf) {
    std::string dir = harness::SampleWorkdir("pcf-sample");
    std::string reply = Pcf(dir, "510050|1001");
    ASSERT_EQ(0u, reply.find(kOk)) << reply;
    ASSERT_EQ("</pcf></out>", reply.substr(reply.size() - 12)) << reply;
    Stocks s = ParseStocks(reply);
    ASSERT_EQ(49u, s.codes.size()) << reply;

    // Stop flag first, then report code: every quoted stock in code order, the suspended one last.
    std::vector<std::string> active(s.codes.begin(), s.codes.end() - 1);
    EXPECT_TRUE(std::is_sorted(active.begin(), active.end()));
    EXPECT_EQ("600015", s.codes.back());
    EXPECT_EQ(0u, s.element.count("600009"));  // only another operator's revised prices

    const std::map<std::string, std::string> expected = {
        // revised prices of operator 1001
        {"600000", R"(<stock sc="600000" lp="5.430" sa="10800" st="0" rs="1" rm="0.000" pr="0.100" prp="5.680" drp="5.460"/>)"},
        {"600036", R"(<stock sc="600036" lp="5.560" sa="14000" st="0" rs="1" rm="0.000" pr="0.100" prp="5.630" drp="5.410"/>)"},
        // suspended: previous close, not the stale quote; rm is the creation balance
        {"600015", R"(<stock sc="600015" lp="8.450" sa="7400" st="1" rs="2" rm="63155.300" pr="0.000" prp="0.000" drp="0.000"/>)"},
        {"600048", R"(<stock sc="600048" lp="28.590" sa="2800" st="2" rs="1" rm="0.000" pr="0.100" prp="0.000" drp="0.000"/>)"},
        {"600104", R"(<stock sc="600104" lp="22.790" sa="3400" st="3" rs="1" rm="0.000" pr="0.100" prp="0.000" drp="0.000"/>)"},
        // no quote: previous close, state 0
        {"600111", R"(<stock sc="600111" lp="9.280" sa="8300" st="0" rs="1" rm="0.000" pr="0.100" prp="0.000" drp="0.000"/>)"},
    };
    // Names are the sample's; the stock element's text handling has its unit test.
    static const std::regex name(" sn=\"[^\"]+\"");
    for (const auto& kv : expected) EXPECT_EQ(kv.second, std::regex_replace(s.element[kv.first], name, ""));
    EXPECT_TRUE(harness::LogHas(dir, "[CPCFStock::GetHQInfo]获取行情失败！代码【600111】,市场【1】"));
    EXPECT_FALSE(harness::LogHas(dir, "代码【600015】"));
}

TEST(PcfInfo, RevisedPricesFollowTheRequestingOperator) {
    std::string dir = harness::SampleWorkdir("pcf-operators");
    struct Case {
        const char* oper;
        std::map<std::string, std::string> revised;  // code -> prp/drp; "" = absent
    } cases[] = {
        {"1001", {{"600000", "prp=\"5.680\" drp=\"5.460\""}, {"600009", ""}, {"600036", "prp=\"5.630\" drp=\"5.410\""}}},
        {"1002", {{"600000", ""}, {"600009", "prp=\"11.190\" drp=\"10.530\""}, {"600036", "prp=\"5.690\" drp=\"5.350\""}}},
        {" 1002 ", {{"600009", "prp=\"11.190\" drp=\"10.530\""}}},
        {"1003", {{"600000", ""}, {"600009", ""}, {"600036", ""}, {"600010", "prp=\"0.000\" drp=\"0.000\""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oper);
        Stocks s = ParseStocks(Pcf(dir, std::string("510050|") + c.oper));
        for (const auto& kv : c.revised) {
            if (kv.second.empty()) {
                EXPECT_EQ(0u, s.element.count(kv.first)) << kv.first;
            } else {
                ASSERT_EQ(1u, s.element.count(kv.first)) << kv.first;
                EXPECT_NE(std::string::npos, s.element[kv.first].find(kv.second)) << s.element[kv.first];
            }
        }
    }
}

// rm carries en_purchase_balance where tetfstocklistinfo has that column, else en_total_balance.
TEST(PcfInfo, BalanceColumnFollowsTheProbe) {
    struct Case {
        bool withOptional;
        const char* rm;
        const char* selected;
    } cases[] = {
        {true, "rm=\"63155.300\"", "a.en_purchase_balance en_total_balance"},
        {false, "rm=\"62530.000\"", "a.en_total_balance, b.c_stop_flag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withOptional);
        std::string dir = harness::MakeWorkdir("pcf-probe");
        ASSERT_TRUE(harness::BuildDb(dir + "/probe.db", true, {}, c.withOptional));
        harness::Config cfg;
        cfg.dbname = dir + "/probe.db";
        harness::WriteConfig(dir, cfg);
        harness::WriteQuotes(dir);
        Stocks s = ParseStocks(Pcf(dir, "510050|1001", TraceEnv(dir)));
        ASSERT_EQ(49u, s.codes.size());
        EXPECT_NE(std::string::npos, s.element["600015"].find(c.rm)) << s.element["600015"];
        std::string trace = Trace(dir);
        EXPECT_NE(std::string::npos,
                  trace.find("select count(*) isexist  from user_tab_cols where table_name = "
                             "upper('tetfstocklistinfo') and column_name = upper('en_purchase_balance')"))
            << trace;
        EXPECT_NE(std::string::npos, trace.find(c.selected)) << trace;
    }
}

// Request values reach the statement only as a validated integer or a quoted literal.
TEST(PcfInfo, FailuresAnswerTheEnvelopeWithTheMessage) {
    std::string dir = harness::SampleWorkdir("pcf-failures");
    struct Case {
        std::string inParam;
        std::string reply;
        std::string traced;  // part of the constituent statement; "" = no such statement runs
    } cases[] = {
        {"999999|1001", "<out><ErrorMsg code=\"-1\" msg=\"获取PCF【999999】信息失败：无成份股信息\"/></out>",
         "where a.vc_report_code = '999999' and nvl(c.l_add_operator, 1001) = 1001"},
        {"51'0050|1001", "<out><ErrorMsg code=\"-1\" msg=\"获取PCF【51'0050】信息失败：无成份股信息\"/></out>",
         "where a.vc_report_code = '51''0050' and"},
        {"510050' or '1'='1|1001",
         "<out><ErrorMsg code=\"-1\" msg=\"获取PCF【510050' or '1'='1】信息失败：无成份股信息\"/></out>",
         "where a.vc_report_code = '510050'' or ''1''=''1' and"},
        {"510050|abc", "<out><ErrorMsg code=\"-1\" msg=\"获取PCF【510050】信息失败：操作员编号非法\"/></out>", ""},
        {"510050|1001 or 1=1", "<out><ErrorMsg code=\"-1\" msg=\"获取PCF【510050】信息失败：操作员编号非法\"/></out>", ""},
        {"510050|", "<out><ErrorMsg code=\"-1\" msg=\"获取PCF【510050】信息失败：操作员编号非法\"/></out>", ""},
        {"510050", "<out><ErrorMsg code=\"-1\" msg=\"获取PCF【510050】信息失败：操作员编号非法\"/></out>", ""},
        // The code is echoed with '?' for a cut character or a control character, so the
        // closing bracket stays whole (the statement still gets the bytes as sent).
        {"51\x81|1001", "<out><ErrorMsg code=\"-1\" msg=\"获取PCF【51?】信息失败：无成份股信息\"/></out>",
         "where a.vc_report_code = '51\x81' and"},
        {"51\x01<|x", "<out><ErrorMsg code=\"-1\" msg=\"获取PCF【51?&lt;】信息失败：操作员编号非法\"/></out>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inParam);
        fs::remove(dir + "/trace.sql");
        EXPECT_EQ(c.reply, Pcf(dir, c.inParam, TraceEnv(dir)));
        std::string trace = Trace(dir);
        if (c.traced.empty())
            EXPECT_EQ(std::string::npos, trace.find("from tetfstocklistinfo")) << trace;
        else
            EXPECT_NE(std::string::npos, trace.find(c.traced)) << trace;
    }
    // The error record was reset by the reply that reported it.
    EXPECT_EQ(0u, Pcf(dir, "510050|1001").find(kOk));
}

TEST(PcfInfo, QueryFailureCarriesTheDatabaseError) {
    std::string dir = harness::MakeWorkdir("pcf-query-fails");
    ASSERT_TRUE(harness::BuildDb(dir + "/broken.db", true, {"drop table tcl_revisedprice;"}));
    harness::Config cfg;
    cfg.dbname = dir + "/broken.db";
    harness::WriteConfig(dir, cfg);
    harness::WriteQuotes(dir);
    std::string reply = Pcf(dir, "510050|1001");
    EXPECT_EQ("<out><ErrorMsg code=\"-1\" msg=\"获取PCF【510050】信息失败：ORA-00942: table or view does not exist\"/></out>",
              reply);
    std::string log = harness::HostLog(dir);
    EXPECT_NE(std::string::npos, log.find("[CPCFInfo::GetPCFInfo]获取PCF【510050】信息失败：ORA-")) << log;
    EXPECT_NE(std::string::npos, log.find(" ，szSQL = select a.l_stock_amount")) << log;
}

// The plug-in and the database library copied into a folder of the workdir, beside the
// given market-data library (none: the folder has no tickport library).
std::string PluginFolder(const std::string& dir, const std::string& tickport) {
    std::string lib = dir + "/lib";
    fs::create_directories(lib);
    for (const char* name : {"libmorel_data.so", "libsqlbridge.so"})
        fs::copy_file(harness::BinDir() + "/" + name, lib + "/" + name, fs::copy_options::overwrite_existing);
    if (!tickport.empty()) fs::copy_file(tickport, lib + "/libtickport.so", fs::copy_options::overwrite_existing);
    return lib + "/libmorel_data.so";
}

// Two calls in one process: the reader is built once, so its load message is written once.
TEST(PcfInfo, FaultyQuoteLibraries) {
    struct Case {
        const char* name;
        std::string tickport;
        const char* onceLine;  // written at the first quote request only
        bool quoted;           // stocks get the library's quote (7.77)
    } cases[] = {
        {"missing", "", "Load TickFetch.dll ERROR!", false},
        {"no-init", TICKPORT_NOINIT_PATH, "Get init ERROR!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = harness::SampleWorkdir(std::string("pcf-quotes-") + c.name);
        std::string lib = PluginFolder(dir, c.tickport);
        harness::WriteFile(dir + "/calls.txt", "get_pcf_info\t510050|1001\nget_pcf_info\t510050|1001\n");
        harness::RunResult r = harness::RunHost(dir, {"--lib", lib, "--raw", "batch", "calls.txt"});
        ASSERT_EQ(0, r.exitCode) << r.err;
        std::string out = r.out;
        ASSERT_EQ(2u, Count(out, "</pcf></out>\n")) << out;
        Stocks s = ParseStocks(out.substr(0, out.find('\n')));
        ASSERT_EQ(49u, s.codes.size());
        if (c.quoted) {
            EXPECT_NE(std::string::npos, s.element["600000"].find("lp=\"7.770\"")) << s.element["600000"];
        } else {
            // Every stock is valued at its previous close, without a limit state.
            EXPECT_NE(std::string::npos, s.element["600000"].find("lp=\"5.570\" sa=\"10800\" st=\"0\""));
            EXPECT_NE(std::string::npos, s.element["600048"].find("lp=\"25.990\" sa=\"2800\" st=\"0\""));
        }
        EXPECT_NE(std::string::npos, s.element["600015"].find("lp=\"8.450\" sa=\"7400\" st=\"1\""));

        std::string log = harness::HostLog(dir);
        EXPECT_EQ(1u, Count(log, c.onceLine)) << log;
        // 48 stocks ask for a quote in each call (the suspended one does not).
        EXPECT_EQ(c.quoted ? 0u : 96u, Count(log, "ReadHQ取行情函数为空!"));
        EXPECT_EQ(c.quoted ? 0u : 96u, Count(log, "[CPCFStock::GetHQInfo]获取行情失败！"));
    }
}

// A feed rewrites the quotes file while one host process answers a long batch: the
// replies after the change carry the new last price and never the old one again.
TEST(PcfInfo, QuotesFileChangesWhileTheHostRuns) {
    std::string dir = harness::SampleWorkdir("pcf-feed");
    std::string batch;
    for (int i = 0; i < 400; ++i) batch += "get_pcf_info\t510050|1001\n";
    harness::WriteFile(dir + "/calls.txt", batch);
    std::string quotes = harness::ReadFile(dir + "/quotes.csv");

    // Checked on every call; the pipe's back-pressure keeps the host a few replies ahead.
    std::string cmd = "TICKPORT_CHECK_MS=0 '" + harness::BinDir() + "/morel-host' --workdir '" + dir +
                      "' --raw batch '" + dir + "/calls.txt' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::vector<std::string> lp;  // lp of 600010 per reply
    std::string line;
    bool changed = false;
    int c;
    while ((c = fgetc(p)) != EOF) {
        if (c != '\n') {
            line += (char)c;
            continue;
        }
        std::smatch m;
        static const std::regex re("<stock sc=\"600010\" sn=\"[^\"]*\" lp=\"([^\"]*)\"");
        lp.push_back(std::regex_search(line, m, re) ? m[1].str() : "?");
        line.clear();
        if (!changed) {
            std::string next = std::regex_replace(quotes, std::regex("\n1,600010,34\\.71,"), "\n1,600010,35.02,");
            ASSERT_NE(next, quotes);
            harness::WriteFile(dir + "/quotes.new", next);
            fs::last_write_time(dir + "/quotes.new", fs::file_time_type::clock::now() + std::chrono::seconds(5));
            fs::rename(dir + "/quotes.new", dir + "/quotes.csv");
            changed = true;
        }
    }
    ASSERT_EQ(0, pclose(p));
    ASSERT_EQ(400u, lp.size());
    EXPECT_EQ("34.710", lp.front());
    EXPECT_EQ("35.020", lp.back());
    size_t firstNew = std::find(lp.begin(), lp.end(), "35.020") - lp.begin();
    for (size_t i = 0; i < lp.size(); ++i) EXPECT_EQ(i < firstNew ? "34.710" : "35.020", lp[i]) << i;
}

}  // namespace
