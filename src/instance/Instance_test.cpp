// Detail stocks filled from result rows and written as instance documents, with real
// quotes from the market-data library; target amounts and the started flag.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "instance/ETFTradeInstance.h"
#include "instance/IFTradeInstance.h"

namespace {

// A dataset text as the database library writes it: one row of named values.
std::string Dataset(const std::vector<std::pair<std::string, std::string>>& row) {
    // Names and values are tied by position: the first pair is declared as the first FIELD and its
    // value is written as c0, the next as c1. Values go in unescaped, so a caller has to pass
    // markup characters as entities, such as &amp;.
    std::string meta, values;
    int i = 0;
    for (const auto& col : row) {
        meta += "<FIELD attrname=\"" + col.first + "\" fieldtype=\"1\" WIDTH=\"20\"/>";
        values += " c" + std::to_string(i++) + "=\"" + col.second + "\"";
    }
    return "<DATAPACKET><METADATA>" + meta + "</METADATA><ROWDATA><ROW" + values + "/></ROWDATA></DATAPACKET>";
}

// Points the market-data library at a quotes file of this test for its lifetime.
class QuotesFile {
public:
    // Has to be constructed before a stock is filled, because setAttribute reads the quotes. A
    // file that cannot be opened is not reported here; the quote values a test expects would then
    // not match.
    explicit QuotesFile(const std::string& lines) {
        FILE* f = std::fopen(kPath, "wb");
        if (f) {
            std::fputs(lines.c_str(), f);
            std::fclose(f);
        }
        // The last argument, 1, replaces a value already set in the environment.
        setenv("TICKPORT_QUOTES", kPath, 1);
        setenv("TICKPORT_CHECK_MS", "0", 1);
    }
    // The variables are removed, not put back to earlier values, so later tests in the process run
    // without them.
    ~QuotesFile() {
        unsetenv("TICKPORT_QUOTES");
        unsetenv("TICKPORT_CHECK_MS");
        std::remove(kPath);
    }

private:
    // One fixed name in the working directory: two objects alive at once would share the file, and
    // the first one destroyed would delete it for both.
    static constexpr const char* kPath = "instance-quotes.csv";
};

// Bids 10.49 .. 10.40 with volumes 100 .. 1000; asks that need every %g form:
// a million, below one ten-thousandth, six integer digits with a fraction.
const char* const kQuoteLine =
    "1,600000,10.5,"
    "10.49,10.48,10.47,10.46,10.45,10.44,10.43,10.42,10.41,10.40,"
    "100,200,300,400,500,600,700,800,900,1000,"
    "1000000,0.00005,123456.7,10.54,10.55,10.56,10.57,10.58,10.59,10.6,"
    "1,2,3,4,5,6,7,8,9,10\n";

// The numbers of kQuoteLine after the code, in order: last price, bids p1 to p10, their volumes a1
// to a10, asks pa to pj, their volumes aa to aj. Prices have six significant digits, so 1000000
// reads 1e+06, 0.00005 reads 5e-05, 123456.7 reads 123457 and 10.40 loses its last zero. The blank
// at the end belongs to the output, before the closing "/>".
const char* const kQuoteAttributes =
    "lp=\"10.5\" "
    "p1=\"10.49\" p2=\"10.48\" p3=\"10.47\" p4=\"10.46\" p5=\"10.45\" "
    "p6=\"10.44\" p7=\"10.43\" p8=\"10.42\" p9=\"10.41\" p10=\"10.4\" "
    "a1=\"100\" a2=\"200\" a3=\"300\" a4=\"400\" a5=\"500\" "
    "a6=\"600\" a7=\"700\" a8=\"800\" a9=\"900\" a10=\"1000\" "
    "pa=\"1e+06\" pb=\"5e-05\" pc=\"123457\" pd=\"10.54\" pe=\"10.55\" "
    "pf=\"10.56\" pg=\"10.57\" ph=\"10.58\" pi=\"10.59\" pj=\"10.6\" "
    "aa=\"1\" ab=\"2\" ac=\"3\" ad=\"4\" ae=\"5\" af=\"6\" ag=\"7\" ah=\"8\" ai=\"9\" aj=\"10\" ";

// Expected for a code the quotes file does not list: each attribute is still written, with 0.
const char* const kZeroQuoteAttributes =
    "lp=\"0\" p1=\"0\" p2=\"0\" p3=\"0\" p4=\"0\" p5=\"0\" p6=\"0\" p7=\"0\" p8=\"0\" p9=\"0\" p10=\"0\" "
    "a1=\"0\" a2=\"0\" a3=\"0\" a4=\"0\" a5=\"0\" a6=\"0\" a7=\"0\" a8=\"0\" a9=\"0\" a10=\"0\" "
    "pa=\"0\" pb=\"0\" pc=\"0\" pd=\"0\" pe=\"0\" pf=\"0\" pg=\"0\" ph=\"0\" pi=\"0\" pj=\"0\" "
    "aa=\"0\" ab=\"0\" ac=\"0\" ad=\"0\" ae=\"0\" af=\"0\" ag=\"0\" ah=\"0\" ai=\"0\" aj=\"0\" ";

// The code fills both the internal code and the report code, so si and sc are equal in the
// expected text.
std::vector<std::pair<std::string, std::string>> EtfRow(const std::string& code) {
    // Column order of the holdings query; names in mixed case as a database may return them.
    return {{"vc_inter_code", code},     {"c_stop_flag", "0"},       {"vc_report_code", code},
            {"c_market_no", "1"},        {"VC_STOCK_NAME", "浦发&amp;银行"}, {"c_stock_type", "1"},
            {"c_position_flag", "1"},    {"l_stock_amount", "500"},  {"c_cash_type", "1"},
            {"l_current_amount", "200"}, {"l_prebuy_amount", "-7"},  {"l_presale_amount", "0"},
            {"l_buy_amount", "100"},     {"l_etf_apply_amount", "3"}, {"l_etf_redeem_amount", "4"}};
}

TEST(InstanceDocumentTest, EtfStockShowsItsRowAndQuoteLaddersInOrder) {
    QuotesFile quotes(kQuoteLine);
    CETFTradeInstance inst;
    // The fields are set by hand because init would need a database. They give a target of (3 - 1)
    // x 500 = 1000, the ta expected below.
    inst.m_szCombiType = "A";
    inst.m_iInvestTimes = 3;
    inst.m_iStartedFlag = 1;

    // The first code is in the quotes file, the second is not; all else in the two documents is
    // alike but the code.
    struct Case {
        const char* code;
        const char* quote;
    } cases[] = {{"600000", kQuoteAttributes}, {"600999", kZeroQuoteAttributes}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CResultSet rs;
        rs.Load(Dataset(EtfRow(c.code)));
        CETFInstanceDetailStock stock(&inst);
        stock.setAttribute(rs);
        // The name goes in as &amp; and must come out as &amp;, neither bare nor escaped twice.
        // The negative prebuy amount passes through with its sign.
        std::string expected = std::string("<stock sc=\"") + c.code +
                               "\" sn=\"浦发&amp;银行\" sm=\"1\" si=\"" + c.code +
                               "\" st=\"1\" bs=\"1\" ta=\"1000\" rs=\"1\" ha=\"200\" ba=\"-7\" sa=\"0\" ba0=\"100\" "
                               "eaa=\"3\" era=\"4\" sf=\"0\" " +
                               c.quote + "/>";
        EXPECT_EQ(expected, stock.toXml());
    }
}

TEST(InstanceDocumentTest, IndexFuturesStockDropsFractionsOfAmounts) {
    QuotesFile quotes(kQuoteLine);
    CIFTradeInstance inst;
    CResultSet rs;
    // This row has no ETF apply or redeem columns, as the futures query selects none; eaa and era
    // must then read 0.
    rs.Load(Dataset({{"vc_inter_code", "600000"}, {"c_position_flag", "2"}, {"l_amount", "150.7"},
                     {"l_replace_amount", "-20.9"}, {"c_replace_status", "1"}, {"vc_inter_code0", "510300"},
                     {"l_amount0", "3000.5"}, {"vc_inter_code1", ""}, {"vc_inter_code2", "x"},
                     {"vc_inter_code3", ""}, {"c_price_type", "3"}, {"en_price", "4123.2567"},
                     {"l_current_amount", "10"}, {"l_prebuy_amount", "0"}, {"l_presale_amount", "0"},
                     {"l_buy_amount", "5"}, {"c_stop_flag", "1"}, {"vc_report_code", "600000"},
                     {"c_market_no", "1"}, {"vc_stock_name", "浦发&lt;银行&gt;"}, {"c_stock_type", "1"}}));
    CIFInstanceDetailStock stock(&inst);
    stock.setAttribute(rs);
    // Amounts lose their fraction towards zero (150.7 to 150, -20.9 to -20, 3000.5 to 3000), while
    // the price stays a real number cut to six significant digits: 4123.2567 gives 4123.26. Empty
    // codes are still written, as c1="" and c3="".
    EXPECT_EQ(std::string("<stock sc=\"600000\" sn=\"浦发&lt;银行&gt;\" sm=\"1\" si=\"600000\" st=\"1\" bs=\"2\" "
                          "ta=\"150\" rs=\"1\" ra=\"-20\" c0=\"510300\" m0=\"3000\" c1=\"\" c2=\"x\" c3=\"\" "
                          "cpt=\"3\" enp=\"4123.26\" "
                          "ha=\"10\" ba=\"0\" sa=\"0\" ba0=\"5\" eaa=\"0\" era=\"0\" sf=\"1\" ") +
                  kQuoteAttributes + "/>",
              stock.toXml());
}

TEST(InstanceDocumentTest, InstanceElementHoldsOneLinePerStock) {
    CIFTradeInstance inst;
    // The blanks on both sides check that the id is read leniently.
    ASSERT_EQ(0, inst.init(" -42 "));
    // Without stocks the element still has its line break after the opening tag.
    EXPECT_EQ("<instance id=\"-42\" >\n</instance>", inst.toXml());

    for (const char* code : {"T1", "T2"}) {
        // The stocks get only a code and no row, so no quotes file is needed; the instance owns
        // them once they are moved into its list.
        std::unique_ptr<CIFInstanceDetailStock> stock(new CIFInstanceDetailStock(&inst));
        stock->m_szStockCode = code;
        inst.m_vecStocks.push_back(std::move(stock));
    }
    std::string doc = inst.toXml();
    size_t first = doc.find("<stock sc=\"T1\"");
    size_t second = doc.find("<stock sc=\"T2\"");
    // The first stock starts directly after the opening line, whose length is therefore its
    // offset.
    ASSERT_EQ(std::string("<instance id=\"-42\" >\n").size(), first);
    // Must stop the test on failure: with npos the substr below would start past the end and
    // throw.
    ASSERT_NE(std::string::npos, second);
    EXPECT_EQ("/>\n", doc.substr(second - 3, 3));
    // The tail is 14 characters long, so the last stock ends its own line and nothing follows the
    // closing tag.
    EXPECT_EQ("/>\n</instance>", doc.substr(doc.size() - 14));
}

TEST(TargetAmountTest, EtfRowsFollowCombinationTypeBasketsAndStartedFlag) {
    // The target is (investTimes - startedFlag) x stockAmount for type A. With 0 baskets and the
    // flag set it is (0 - 1) x 500 = -500; INT_MAX x 2 is 4294967294, which wraps to -2.
    struct Case {
        const char* combi;
        int32_t investTimes, startedFlag, stockAmount, target;
    } cases[] = {
        {"A", 3, 0, 500, 1500},
        {"A", 3, 1, 500, 1000},
        {"A", 0, 1, 500, -500},         // sold more than the baskets call for
        {"A", 3, 1, 0, 0},              // held, but not in the stock list
        {"B", 3, 0, 500, 0},            // type B: the ETF row carries the amount
        {"A", INT_MAX, 0, 2, -2},       // 32-bit counters wrap
    };
    for (const Case& c : cases) {
        CETFTradeInstance inst;
        inst.m_szCombiType = c.combi;
        inst.m_iInvestTimes = c.investTimes;
        inst.m_iStartedFlag = c.startedFlag;
        CETFInstanceDetailStock stock(&inst);
        stock.m_iStockAmount = c.stockAmount;
        // Called directly rather than through setAttribute, so neither a row nor quotes play a
        // part.
        stock.calcAmount();
        EXPECT_EQ(c.target, stock.m_iTargetAmount) << c.combi << " " << c.investTimes << " " << c.stockAmount;
    }
}

TEST(TargetAmountTest, StartedFlagIsZeroOrOneWhateverTheUnitsCovered) {
    // The three amounts are added, then divided by the unit and rounded up. 1 / 100 rounds up to 1
    // and sets the flag; -5 / 100 rounds up to 0 and does not; -100 / 100 is -1, which is not 0,
    // so the flag is 1. INT_MIN / -1 is 2147483648, which fits only because the division is done
    // in 64 bits.
    struct Case {
        int32_t sale, accusale, current, unit, flag;
    } cases[] = {
        {0, 0, 0, 100, 0},          {0, 0, 1, 100, 1},        {0, 0, 100, 100, 1},
        {0, 0, 1000000, 100, 1},    {50, 25, 25, 100, 1},     {0, 0, -5, 100, 0},
        {0, 0, -100, 100, 1},       {INT_MIN, 0, 0, -1, 1},   // no trap on INT_MIN / -1
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.flag, CETFTradeInstance::StartedFlag(c.sale, c.accusale, c.current, c.unit))
            << c.sale << " " << c.accusale << " " << c.current << " / " << c.unit;
}

}  // namespace
