// get_purchasing_info through morel-host on the sample database changed in place: the
// passes of the cash-ratio check counted in the host log, counts and share counts out
// of the 32-bit range, and quotes that are not finite numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Harness.h"

namespace {

const char kAccounts[] = "sh=\"A100000001\" shseat=\"20001\" sz=\"0100000001\" szseat=\"300001\"";

std::string Creation(const std::string& count) {
    return "<i id=\"3005\" etf=\"510050\" count=\"" + count + "\" type=\"P\" " + kAccounts + "/>";
}

// A workdir with the sample database after the given statements (UTF-8 SQL).
std::string ChangedSample(const std::string& name, const std::vector<std::string>& sql) {
    std::string dir = harness::MakeWorkdir(name);
    EXPECT_TRUE(harness::BuildDb(dir + "/sample.db", true, sql));
    harness::Config cfg;
    cfg.dbname = dir + "/sample.db";
    harness::WriteConfig(dir, cfg);
    harness::WriteQuotes(dir);
    return dir;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Each pass of the check logs the ratio it found once.
size_t Passes(const std::string& dir) { return Count(harness::HostLog(dir), "CalcInfo:m_dCashRatio = "); }

// The iSkip-th element (from 0) that starts with the given text, "" when there is none.
std::string Element(const std::string& reply, const std::string& start, int iSkip = 0) {
    size_t at = reply.find(start);
    for (; iSkip > 0 && at != std::string::npos; --iSkip) at = reply.find(start, at + 1);
    if (at == std::string::npos) return "";
    return reply.substr(at, reply.find('>', at) + 1 - at);
}

std::string Attribute(const std::string& reply, const std::string& name) {
    size_t at = reply.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    return reply.substr(at, reply.find('"', at) - at);
}

TEST(BasketPasses, TwoThousandMillionBasketsAgainstANegativeMaximum) {
    // The cash of type "2" does not count in the ratio, so it is 0 at every count: above
    // -0.1 at every count, within 0.5 at the first.
    for (const char* maximum : {"-0.1", "0.5"}) {
        SCOPED_TRACE(maximum);
        std::string dir = ChangedSample("basket-negative",
                                        {std::string("update tetfbasicinfo set en_maxcash_ratio = ") + maximum +
                                             " where vc_report_code = '510050';",
                                         "update tetfstocklistinfo set c_cash_type = '2' where vc_report_code = '510050';"});
        std::string reply = harness::Call(dir, "get_purchasing_info", "<r>" + Creation("2000000000") + "</r>");
        EXPECT_EQ(0u, reply.find("<out><ErrorMsg code=\"0\" msg=\" 正常|\"/>")) << reply.substr(0, 300);
        EXPECT_EQ("0.000000", Attribute(reply, "cashratio"));
        if (std::string(maximum) == "0.5") {
            EXPECT_EQ("2000000000", Attribute(reply, "availbasket"));
            EXPECT_EQ(1u, Passes(dir));
            continue;
        }
        EXPECT_EQ("0", Attribute(reply, "availbasket"));
        // The first pass, then the one-basket pass whose values the reply shows.
        EXPECT_EQ(2u, Passes(dir));
        EXPECT_EQ("63155.300000", Attribute(Element(reply, "<stock sc=\"600015\""), "cab")) << "one basket's cash";
        EXPECT_TRUE(harness::LogHas(dir, "ETF最大现金替代比例为负数：-0.100000"));
    }
}

TEST(BasketPasses, RatioThatStaysAboveTheMaximum) {
    // Every constituent substitutable and almost none held: some 110% of the baskets'
    // value in cash at every count, far above 5%.
    std::string dir = ChangedSample("basket-stays",
                                    {"update tetfbasicinfo set en_maxcash_ratio = 0.05 where vc_report_code = '510050';",
                                     "update tetfstocklistinfo set c_cash_type = '1' where vc_report_code = '510050';"});
    std::string reply = harness::Call(dir, "get_purchasing_info", "<r>" + Creation("100000") + "</r>");
    EXPECT_EQ(0u, reply.find("<out><ErrorMsg code=\"0\" msg=\" 正常|\"/>")) << reply.substr(0, 300);
    EXPECT_GT(10, std::stoi(Attribute(reply, "availbasket")));
    EXPECT_LT(Passes(dir), 40u) << "a pass per basket would be some 100000";
}

TEST(BasketRange, CountsAndShareCountsThatDoNotFitFailTheirInstance) {
    std::string dir = ChangedSample(
        "basket-range", {"update tetfstocklistinfo set c_cash_type = '1' where vc_report_code = '510050';"});
    // 1,000,000 baskets of 10,800 shares of 600000 is past 2^31.
    std::string reply = harness::Call(
        dir, "get_purchasing_info",
        "<r>" + Creation("99999999999999999999") + Creation("1000000") + Creation("-2147483649") + Creation("1") + "</r>");
    EXPECT_EQ(0u, reply.find("<out><ErrorMsg code=\"-1\" msg=\"篮子数超出范围:99999999999999999999\"/>|"
                             "<ErrorMsg code=\"-1\" msg=\"成分股所需数量超出范围:600000.SH\"/>|"
                             "<ErrorMsg code=\"-1\" msg=\"篮子数超出范围:-2147483649\"/>|正常|<instances>"))
        << harness::ToUtf8(reply.substr(0, 400));
    EXPECT_EQ(4u, Count(reply, "<instance "));
    EXPECT_EQ(Count(reply, "code=\"-1\""), Count(reply, "=\"-")) << "no wrapped number anywhere";
    EXPECT_EQ(2u, Count(reply, "totalbasket=\"0\" remainbasket=\"0\" availbasket=\"0\" maxbasket=\"0\" "));
    EXPECT_NE(std::string::npos, Element(reply, "<instance ", 1)
                                      .find("totalbasket=\"1000000\" remainbasket=\"1000000\" availbasket=\"0\" "
                                            "maxbasket=\"1000000\" totalcash=\"0.000000\" "));
}

// Replies of the three functions with the quotes file as given.
std::vector<std::string> Replies(const std::string& dir, const std::string& quotes) {
    harness::WriteFile(dir + "/quotes.csv", quotes);
    harness::WriteFile(dir + "/calls.txt",
                       "get_pcf_info\t510050|1001\nget_instance_detail2\t3002\nget_purchasing_info\t<r>" +
                           Creation("2") + "</r>\n");
    harness::RunResult r = harness::RunHost(dir, {"--raw", "--print0", "batch", "calls.txt"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    return harness::SplitAt(r.out, '\0');
}

TEST(NonFiniteQuotes, CountAsNoQuoteInEveryFunction) {
    std::string dir = harness::SampleWorkdir("basket-quotes");
    const std::string sample = harness::ReadFile(dir + "/quotes.csv");
    const std::string ladders = ",5.42,5.41,5.40,5.39,5.38,5.37,5.36,5.35,5.34,5.33,900,2200,4500,2600,2000,300,900,"
                                "5500,2900,3000,5.44,5.45,5.46,5.47,5.48,5.49,5.50,5.51,5.52,5.53,5100,3600,700,400,"
                                "5500,4400,5200,5000,2400,4300";
    const std::string line600000 = "1,600000,5.43" + ladders + "\n";
    const std::string line600009 = sample.substr(sample.find("1,600009,"), sample.find('\n', sample.find("1,600009,")) -
                                                                              sample.find("1,600009,") + 1);
    ASSERT_NE(std::string::npos, sample.find(line600000));
    auto without = [&](std::string s) {
        for (const std::string& line : {line600000, line600009}) s.erase(s.find(line), line.size());
        return s;
    };
    const std::string missing = without(sample);
    std::vector<std::string> expected = Replies(dir, missing);
    ASSERT_EQ(3u, expected.size());
    for (const char* last : {"nan", "inf", "-inf", "-nan"}) {
        SCOPED_TRACE(last);
        std::string quotes = missing + "1,600000," + last + ladders + "\n" + "1,600009,-inf" + ladders + "\n";
        EXPECT_EQ(expected, Replies(dir, quotes));
    }
    // A finite last price with ladder prices that are not: those prices show 0.
    std::string line = "1,600000,5.43,nan,5.41" + ladders.substr(10) + "\n";
    line.replace(line.find(",5.44,"), 6, ",inf,");
    std::string quotes = missing + line + line600009;
    std::vector<std::string> replies = Replies(dir, quotes);
    ASSERT_EQ(3u, replies.size());
    std::string stock = Element(replies[1], "<stock sc=\"600000\"");
    EXPECT_NE(std::string::npos, stock.find(" lp=\"5.43")) << stock;
    EXPECT_NE(std::string::npos, stock.find(" p1=\"0\" p2=\"5.41")) << stock;
    EXPECT_NE(std::string::npos, stock.find(" pa=\"0\" pb=\"5.45")) << stock;
    for (const std::string& reply : replies) EXPECT_EQ(std::string::npos, reply.find("nan")) << reply.substr(0, 200);
}

}  // namespace
