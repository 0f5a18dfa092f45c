// PCF constituents: limit rounding, price states against real quotes from the
// market-data library, and the stock element.
#include "etf/PCFInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/ResultSet.h"

namespace {

// One constituent as dataset text. The cases fill it by position, so the member order matters, and
// the values go into the XML unescaped, so they must hold no quotes or markup.
struct Row {
    std::string code;
    std::string market;
    std::string stop;
    std::string up;
    std::string down;
    std::string preClose;
};

// A dataset text with the columns of the constituent query.
std::string Dataset(const std::vector<Row>& rows) {
    // Row values are matched to these names by position: the fifth, c_stop_flag, takes attribute e
    // and the sixth, vc_report_code, takes f. A column added or moved here needs the same change
    // in the ROW text below.
    static const char* cols[] = {"l_stock_amount", "c_cash_type", "en_price_ratio", "en_total_balance",
                                 "c_stop_flag", "vc_report_code", "c_market_no", "vc_stock_name",
                                 "en_uplimited_price", "en_downlimited_price", "en_yesterday_close_price",
                                 "en_yjtpxz_price", "en_zjtpxz_price"};
    std::string s = "<DATAPACKET><METADATA>";
    for (const char* c : cols) s += std::string("<FIELD attrname=\"") + c + "\" fieldtype=\"1\" WIDTH=\"20\"/>";
    s += "</METADATA><ROWDATA>";
    for (const Row& r : rows) {
        s += "<ROW a=\"100\" b=\"1\" c=\"0.1\" d=\"5000\" e=\"" + r.stop + "\" f=\"" + r.code + "\" g=\"" + r.market +
             "\" h=\"name\" i=\"" + r.up + "\" j=\"" + r.down + "\" k=\"" + r.preClose + "\" l=\"0\" m=\"0\"/>";
    }
    s += "</ROWDATA></DATAPACKET>";
    return s;
}

// Replaces the whole quote file, one "market,code,price" line per quote. A failed ASSERT leaves
// only this helper, so the calling test would run on without the variables set here.
void WriteQuotes(const std::string& text) {
    FILE* f = fopen("pcf-unit-quotes.csv", "wb");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
    setenv("TICKPORT_QUOTES", "pcf-unit-quotes.csv", 1);
    setenv("TICKPORT_CHECK_MS", "0", 1);
}

TEST(PCFStockTest, LimitPricesAreRoundedInDoubleArithmetic) {
    struct Case {
        double stored;
        double rounded;
    } cases[] = {
        {10.004999, 10.00}, {10.005, 10.01}, {1.005, 1.00},  // 1.005 is stored slightly below itself
        {9.994, 9.99},      {2.675, 2.68},   {0, 0},
        {-1.0, -0.99},  // truncation toward zero
    };
    // Exact comparison of doubles is intended. For 10.004999 the sum is 10.009999, times 100 is
    // 1000.9999, truncated to 1000, giving 10.00; for -1.0 it is -99.5, truncated to -99, giving
    // -0.99.
    for (const Case& c : cases) EXPECT_EQ(RoundLimitPrice(c.stored), c.rounded) << c.stored;

    CResultSet rs;
    // The same rounding through SetAttribute, from limit prices stored as text.
    rs.Load(Dataset({{"600000", "1", "0", "10.004999", "1.005", "9"}}));
    CPCFStock stock;
    stock.SetAttribute(rs);
    EXPECT_EQ(stock.m_dUpLimitPrice, 10.00);
    EXPECT_EQ(stock.m_dDownLimitPrice, 1.00);
    EXPECT_EQ(stock.m_dPreClosePrice, 9.0);  // reals other than the limits stay unrounded
    EXPECT_EQ(stock.m_szStockCode, "600000");
    EXPECT_EQ(stock.m_iStockAmount, 100);
}

// A price at or above the rounded upper limit gives "2", then one at or below the lower limit
// gives "3". So 600006 with limits of 0 is "2" at price 5, and 600007 quoted at 0 is "3" and keeps
// 0 instead of the previous close.
TEST(PCFStockTest, PriceStateFollowsTheQuoteAndTheLimits) {
    // Code 600012 is quoted in two markets: the expected price of 10, not 99, shows that the
    // market number takes part in the lookup.
    WriteQuotes(
        "1,600001,10.5\n"   // suspended: the quote is not used
        "1,600002,11.00\n"  // exactly the upper limit
        "1,600003,11.5\n"
        "1,600004,9.00\n"   // exactly the lower limit
        "1,600005,10.2\n"
        "1,600006,5\n"      // no limits stored
        "1,600007,0\n"      // quoted at 0
        "1,600009,10.005\n"
        "1,600010,10.001\n"
        "1,600011,10\n"     // asked for with an empty market number
        "2,600012,10\n"
        "1,600012,99\n");
    struct Case {
        Row row;
        const char* state;
        double lastPrice;
    } cases[] = {
        {{"600001", "1", "1", "11", "9", "10"}, "1", 10},
        {{"600002", "1", "0", "11", "9", "10"}, "2", 11},
        {{"600003", "1", "0", "11", "9", "10"}, "2", 11.5},
        {{"600004", "1", "0", "11", "9", "10"}, "3", 9},
        {{"600005", "1", "0", "11", "9", "10"}, "0", 10.2},
        {{"600006", "1", "0", "0", "0", "4"}, "2", 5},
        {{"600007", "1", "0", "11", "9", "10"}, "3", 0},
        {{"600008", "1", "0", "11", "9", "10.1"}, "0", 10.1},        // no quote: previous close
        {{"600009", "1", "0", "10.005", "9", "10"}, "0", 10.005},    // limit rounds up to 10.01
        {{"600010", "1", "0", "10.004999", "9", "10"}, "2", 10.001}, // limit rounds down to 10.00
        {{"600011", "", "0", "11", "9", "10"}, "0", 10},
        {{"600012", "2", "0", "10", "10", "10"}, "2", 10},           // both reached: upper first
    };
    std::vector<Row> rows;
    for (const Case& c : cases) rows.push_back(c.row);
    CResultSet rs;
    rs.Load(Dataset(rows));
    // Cases and dataset rows share one order, so the cursor must advance once per case. The EXPECT
    // checks let a failed case still reach Next, which keeps later cases on their own rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.code);
        CPCFStock stock;
        stock.SetAttribute(rs);
        stock.Calc();
        EXPECT_EQ(stock.m_szPriceState, c.state);
        EXPECT_EQ(stock.m_dLastPrice, c.lastPrice);
        // No quote is held in two cases: 600001 is suspended, and 600008 has no line in the file.
        EXPECT_EQ(stock.m_pQuote == nullptr, c.row.stop == "1" || c.row.code == "600008");
        rs.Next();
    }
    // The environment belongs to the process, so later tests would otherwise inherit these
    // settings.
    unsetenv("TICKPORT_QUOTES");
    unsetenv("TICKPORT_CHECK_MS");
}

TEST(PCFStockTest, StockElement) {
    CPCFStock stock;
    stock.m_szStockCode = "600000";
    stock.m_szStockName = "浦发银行";
    stock.m_dLastPrice = 10.5;
    stock.m_iStockAmount = 1200;
    stock.m_szPriceState = "2";
    stock.m_szCashType = "1";
    stock.m_dTotalBalance = -3.25;
    stock.m_dPriceRatio = 0.1;
    stock.m_dYjtpxzPrice = 0;
    stock.m_dZjtpxzPrice = 12.3456;
    // The full string fixes attribute order and three decimals: 12.3456 becomes 12.346.
    EXPECT_EQ(stock.GetXml(),
              "<stock sc=\"600000\" sn=\"浦发银行\" lp=\"10.500\" sa=\"1200\" st=\"2\" rs=\"1\" rm=\"-3.250\" "
              "pr=\"0.100\" prp=\"0.000\" drp=\"12.346\"/>");

    stock.m_szStockName = "A&B \"x\" <y>'";
    // The apostrophe stays as it is, while the other four markup characters become entities.
    EXPECT_NE(stock.GetXml().find(" sn=\"A&amp;B &quot;x&quot; &lt;y&gt;'\" "), std::string::npos);
}

}  // namespace
