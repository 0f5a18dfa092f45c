// Creation/redemption calculation on objects filled without a database: holdings rows
// as dataset texts, the per-stock cash types, basket limits, cash ratio passes and the
// <instance> element of an instance whose parameters could not be read.
#include "etf/PurchasingInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/ErrorInfo.h"
#include "text/XmlEscape.h"
#include "unit/FakeHost.h"

namespace {

// One constituent with defaults chosen so that a test names just the fields it depends on. Left
// alone it is a type "1" stock that is not suspended, with previous close 10, no shares per basket
// and none held.
struct Row {
    std::string market = "1";
    int stockAmount = 0;
    std::string cashType = "1";
    double priceRatio = 0;
    double purchase = 0;
    double redeem = 0;
    std::string inter = "600000";
    std::string code = "600000";
    std::string name = "S";
    std::string stop = "0";
    double preClose = 10;
    int current = 0;
    int total = 0;
};

// A holdings dataset text with the thirteen columns of the holdings query.
std::string Dataset(const std::vector<Row>& rows) {
    // The order is binding: a field carries a name but no link to a row attribute, so the values a
    // to m written below belong to these names by position. A column inserted here needs its
    // attribute at the same place in the row.
    static const char* cols[] = {"c_market_no",    "l_stock_amount", "c_cash_type",     "en_price_ratio",
                                 "en_purchase_balance", "en_redeem_balance", "vc_inter_code", "vc_report_code",
                                 "vc_stock_name",  "c_stop_flag",    "en_yesterday_close_price",
                                 "l_current_amount", "l_total_amount"};
    std::string s = "<DATAPACKET><METADATA>";
    for (const char* c : cols) s += std::string("<FIELD attrname=\"") + c + "\" fieldtype=\"1\" WIDTH=\"20\"/>";
    s += "</METADATA><ROWDATA>";
    for (const Row& r : rows) {
        // Just the name is escaped, so the other text fields must stay free of markup characters.
        // std::to_string writes doubles with six decimals, so a test price or ratio finer than
        // 0.000001 would not arrive as given.
        s += "<ROW a=\"" + r.market + "\" b=\"" + std::to_string(r.stockAmount) + "\" c=\"" + r.cashType +
             "\" d=\"" + std::to_string(r.priceRatio) + "\" e=\"" + std::to_string(r.purchase) + "\" f=\"" +
             std::to_string(r.redeem) + "\" g=\"" + r.inter + "\" h=\"" + r.code + "\" i=\"" + text::XmlEscape(r.name) +
             "\" j=\"" + r.stop + "\" k=\"" + std::to_string(r.preClose) + "\" l=\"" +
             std::to_string(r.current) + "\" m=\"" + std::to_string(r.total) + "\"/>";
    }
    return s + "</ROWDATA></DATAPACKET>";
}

// A Shanghai ETF whose parameters are set as the parameter query would set them.
struct Etf {
    // The packed text is parsed first and the parameters are then set directly, so no init is
    // needed. A maximum ratio of 1 lets full substitution pass, since a ratio equal to the maximum
    // is accepted. Tests that need the estimated cash or the value per basket set them themselves.
    explicit Etf(const std::string& packed, const std::string& market = "1") : info(packed) {
        info.m_szMarketNo = market;
        info.m_iReportUnit = 1000000;
        info.m_dMaxCashRatio = 1;
    }
    CPurchasingInfo info;
};

// Reads the lines through Take, so a test that wants the lines of Calculate alone calls Take once
// just before it to drop those of loading.
std::vector<std::string> ErrorLines() {
    std::vector<std::string> out;
    for (auto& l : fakehost::Host().log.Take())
        if (l.level == 3) out.push_back(l.text);
    return out;
}

// The log of the fake host and the error record outlive a single test, so both are cleared before
// each one; otherwise an exact comparison of log lines or of the message could meet leftovers.
class PurchasingCalc : public ::testing::Test {
protected:
    void SetUp() override {
        fakehost::Install();
        fakehost::Host().log.Take();
        ResetErrorInfo();
    }
};

TEST_F(PurchasingCalc, PackedTextFields) {
    // Expected fields for one packed text. The type is "A" for an exact "P" and "B" for the other
    // values tried, among them a lowercase "p" and an empty or absent one, as soon as a separator
    // is present. With the id alone it stays empty.
    struct Case {
        std::string packed;
        std::string id, code, type, shHolder, szSeat;
        int baskets;
    };
    std::string longCode(120, 'C');
    const Case cases[] = {
        {"42", "42", "", "", "", "", 0},  // no separator: nothing but the id
        {"7|510050|3|P|A1|S1|B1|S2", "7", "510050", "A", "A1", "S2", 3},
        {"7|510050|3|p", "7", "510050", "B", "", "", 3},
        {"7|510050|3|R|A1", "7", "510050", "B", "A1", "", 3},
        {"7|510050|3||A1", "7", "510050", "B", "A1", "", 3},
        {"7|510050", "7", "510050", "B", "", "", 0},
        {"7|510050| 12x|P", "7", "510050", "A", "", "", 12},
        {"7|" + longCode + "|2|P|A1|S1|B1|S2", "7", longCode, "A", "A1", "S2", 2},  // past 99 bytes
    };
    for (const Case& c : cases) {
        CPurchasingInfo info(c.packed);
        EXPECT_EQ(c.id, info.m_szInstanceId) << c.packed;
        EXPECT_EQ(c.code, info.m_szReportCode) << c.packed;
        EXPECT_EQ(c.type, info.m_szBusinessType) << c.packed;
        EXPECT_EQ(c.shHolder, info.m_szStockHolderSH) << c.packed;
        EXPECT_EQ(c.szSeat, info.m_szBindSeatSZ) << c.packed;
        EXPECT_EQ(c.baskets, info.m_iTotalBasket) << c.packed;
        // The remaining count starts equal to the requested one; " 12x" gives 12 in both, as the
        // leading blank and the trailing text are ignored.
        EXPECT_EQ(c.baskets, info.m_iRemainBasket) << c.packed;
    }
}

TEST_F(PurchasingCalc, NonIntegerInstanceIdFailsInitBeforeAnyQuery) {
    // The second text is empty and so gives an empty id, which is refused like the ones with
    // letters.
    for (const char* packed : {"1 or 1=1|510050|1|P|A|S|B|T", "", "12a"}) {
        CPurchasingInfo info(packed);
        EXPECT_EQ(-1, info.init()) << packed;
        EXPECT_EQ(-1, GetErrorCode());
        // The error record is not reset between rounds, so it is the id at the end of the message
        // that ties it to this round. The refused id also stays in the object as it was given.
        EXPECT_EQ("交易实例编号非法:" + info.m_szInstanceId, GetErrorMessage());
    }
}

// A count that does not fit 32 bits, or a negative one, fails its instance before any
// query; the counts stay 0.
TEST_F(PurchasingCalc, RequestedCountThatIsNotACountFailsInit) {
    struct Case {
        std::string count;
        bool valid;
        int value;
    };
    // The edges of the range: 2147483647 is the largest 32-bit value and passes, one more fails.
    // -2147483648 would fit 32 bits but is refused for being negative, while "-0" is simply 0.
    // Leading blanks, a plus sign, zeros and trailing text do not matter, so " -3x" is judged as
    // -3.
    const Case cases[] = {
        {"2147483647", true, 2147483647}, {" +000000000000000000012x", true, 12}, {"-0", true, 0},
        {"", true, 0},                    {"2147483648", false, 0},              {"-2147483649", false, 0},
        {"99999999999999999999", false, 0}, {"-1", false, 0},                    {"-2147483648", false, 0},
        {" -3x", false, 0},
    };
    for (const Case& c : cases) {
        ResetErrorInfo();
        CPurchasingInfo info("12|510050|" + c.count + "|P|A|S|B|T");
        EXPECT_EQ(c.value, info.m_iTotalBasket) << c.count;
        EXPECT_EQ(c.value, info.m_iRemainBasket) << c.count;
        // An accepted count ends its case here, because init would then go on to the database.
        if (c.valid) continue;
        EXPECT_EQ(-1, info.init()) << c.count;
        // The message quotes the count exactly as requested, blanks and trailing text included,
        // although the numeric members hold 0.
        EXPECT_EQ("篮子数超出范围:" + c.count, GetErrorMessage());
    }
}

// A value holding the separator fails its instance, naming the value, and the fields
// after it keep their places.
TEST_F(PurchasingCalc, ValueHoldingTheSeparatorFailsInit) {
    // Uses the constructor that takes a list, the one where a value can still hold the separator.
    // In the third case two values hold it and the first, "510|050", is the one named; in the last
    // it sits in the ninth value, which is not read.
    struct Case {
        std::vector<std::string> values;
        std::string bad;  // "" when accepted
    };
    const Case cases[] = {
        {{"12", "510050", "2", "P", "A1000|00001", "S", "B", "T"}, "A1000|00001"},
        {{"12|3"}, "12|3"},
        {{"12", "510|050", "2", "P", "A", "S", "B", "T|"}, "510|050"},
        {{"12", "510050", "2", "P", "A", "S", "B", "T", "beyond|the eighth"}, ""},
    };
    for (const Case& c : cases) {
        ResetErrorInfo();
        CPurchasingInfo info(c.values);
        EXPECT_EQ(c.values[0], info.m_szInstanceId);
        // The list with a single value has no further fields to compare.
        if (c.values.size() > 4) {
            // The holder "A1000|00001" must come back whole with "S" still as its seat. If the
            // values were joined and split again, the part after the separator would land in the
            // seat and shift the rest.
            EXPECT_EQ(c.values[4], info.m_szStockHolderSH);
            EXPECT_EQ(c.values[5], info.m_szBindSeatSH);
            EXPECT_EQ(2, info.m_iTotalBasket);
        }
        if (c.bad.empty()) continue;  // goes on to the database
        EXPECT_EQ(-1, info.init()) << c.bad;
        EXPECT_EQ("请求参数含有分隔符:" + c.bad, GetErrorMessage());
    }
}

TEST_F(PurchasingCalc, StockRowReadsItsColumns) {
    Etf etf("1|510050|1|P|A|S|B|T");
    Row r;
    r.stockAmount = 300;
    r.cashType = "2";  // type "2" carries no shares whatever the list says
    r.current = 5;
    r.total = 9;
    r.stop = "1";
    r.preClose = 8.5;
    // The same row with an empty cash type, as an ETF holding has it. Its 300 shares must survive,
    // which shows that the count is cleared because of type "2" and not for every row of this
    // load.
    Row etfRow = r;
    etfRow.cashType = "";
    etf.info.LoadStocks(Dataset({etfRow, r}));
    ASSERT_EQ(2u, etf.info.m_vecStocks.size());
    EXPECT_EQ(300, etf.info.m_vecStocks[0]->m_iStockAmount);
    const CPurchasingStock& s = *etf.info.m_vecStocks[1];
    EXPECT_EQ(0, s.m_iStockAmount);
    EXPECT_EQ(5, s.m_iAvailAmount);
    EXPECT_EQ(9, s.m_iTotalAmount);
    EXPECT_EQ(nullptr, s.m_pQuote);  // suspended: never quoted
    // Both prices fall back on the previous close of 8.5, as there is no quote to take them from.
    EXPECT_DOUBLE_EQ(8.5, s.m_dLastPrice);
    EXPECT_DOUBLE_EQ(8.5, s.m_dEvalPrice);
    EXPECT_EQ(-1, etf.info.m_iAvailBasket);
    EXPECT_EQ(-1, etf.info.m_iMaxBasket);
}

// The parameter row as the parameter query answers it.
std::string ParamDataset(const std::string& market, const std::string& type, const std::string& fundId) {
    // Seven columns, matched to a to g by position. Columns such as the maximum cash ratio are
    // absent, and the accepted cases still return 0, so SetAttribute must tolerate missing
    // columns.
    return "<DATAPACKET><METADATA><F attrname=\"c_market_no\"/><F attrname=\"vc_report_code\"/>"
           "<F attrname=\"l_report_unit\"/><F attrname=\"en_nav\"/><F attrname=\"c_type\"/>"
           "<F attrname=\"l_fund_id\"/><F attrname=\"l_basecombi_id\"/></METADATA><ROWDATA>"
           "<R a=\"" + market + "\" b=\"159901\" c=\"900000\" d=\"1.25\" e=\"" + type + "\" f=\"" + fundId +
           "\" g=\"5\"/></ROWDATA></DATAPACKET>";
}

TEST_F(PurchasingCalc, ParametersAndAccountChecks) {
    // Which account pair is demanded depends on market and type: market "1" needs the Shanghai
    // pair, market "2" with type "1" the Shenzhen pair, and the other combinations tried need
    // both. A pair counts only with holder and seat together.
    struct Case {
        const char* what;
        std::string market, type, fundId, accounts;  // SH holder|SH seat|SZ holder|SZ seat
        std::string error;                           // "" when accepted
    };
    const Case cases[] = {
        {"Shanghai with its own pair", "1", "2", "3", "A|S||", ""},
        {"Shanghai without seat", "1", "1", "3", "A|||T", "未传入上交所股东或席位"},
        {"Shenzhen single-market with its own pair", "2", "1", "3", "||B|T", ""},
        {"Shenzhen single-market without holder", "2", "1", "3", "A|S||T", "未传入深交所股东或席位"},
        {"Shenzhen cross-market needs both", "2", "2", "3", "||B|T", "未传入股东或席位"},
        {"Shenzhen type 4 with both", "2", "4", "3", "A|S|B|T", ""},
        {"Shenzhen without type needs both", "2", "", "3", "A||B|T", "未传入股东或席位"},
        {"other market needs both", "3", "1", "3", "A|S|B|", "未传入股东或席位"},
        {"no fund id", "1", "1", "", "A|S|B|T", "基金代码为空！"},
    };
    for (const Case& c : cases) {
        ResetErrorInfo();
        // The accounts text brings three separators of its own and so fills the fifth to eighth
        // fields at once.
        CPurchasingInfo info("8|159901|2|P|" + c.accounts);
        CResultSet rs;
        rs.Load(ParamDataset(c.market, c.type, c.fundId));
        EXPECT_EQ(c.error.empty() ? 0 : -1, info.SetAttribute(rs)) << c.what;
        // An accepted case must leave the error record at the text that ResetErrorInfo gives it.
        EXPECT_EQ(c.error.empty() ? "正常" : c.error, GetErrorMessage()) << c.what;
        // Checked for refused cases too: the parameters are stored even when the account or fund
        // check then returns -1, so filled members are no sign of success.
        EXPECT_EQ(900000, info.m_iReportUnit) << c.what;
        EXPECT_DOUBLE_EQ(1.25, info.m_dNav) << c.what;
        EXPECT_EQ("5", info.m_szBaseCombiId) << c.what;
    }

    CPurchasingInfo info("8|159901|2|P|A|S|B|T");
    CResultSet empty;
    // A result with a column but no row must be told apart from a row with an empty fund id, hence
    // the separate message ending in the instance id.
    empty.Load("<DATAPACKET><METADATA><F attrname=\"c_market_no\"/></METADATA><ROWDATA/></DATAPACKET>");
    EXPECT_EQ(-1, info.SetAttribute(empty));
    EXPECT_EQ("查询ETF基本参数信息为空:8", GetErrorMessage());
}

// Per-stock outcome of one basket count by cash type, creation and redemption.
TEST_F(PurchasingCalc, CashTypes) {
    // Inputs and expected results of one record. In "unit short too", 1000 are needed, 600 held
    // and 800 are in the unit: 600 are used, 800 - 600 = 200 are lacking, 400 * 10 * 1.1 = 4400 is
    // replaced, and after borrowing (1000 - 800) * 10 * 1.1 = 2200 remains. Type "3" applies the
    // ratio to the fixed balance: 2 * 50 * 1.1 = 110 for creation, 2 * 40 * 0.9 = 72 for
    // redemption.
    struct Case {
        const char* what;
        const char* type;
        std::string cashType;
        int baskets, perBasket, avail, unit;
        int use, lack, flag;
        double replace, borrowReplace, ratioBalance;
    };
    // price 10, ratio 0.1, purchase balance 50, redeem balance 40
    const Case cases[] = {
        {"1 creation, short, unit covers", "A", "1", 1, 1000, 600, 1500, 600, 400, 1, 4400, 0, 4400},
        {"1 creation, unit short too", "A", "1", 1, 1000, 600, 800, 600, 200, 1, 4400, 2200, 4400},
        {"1 creation, enough held", "A", "1", 2, 100, 500, 500, 200, 0, 0, 0, 0, 0},
        {"1 creation, negative held", "A", "1", 1, 100, -50, 0, 0, 50, 1, 1100, 1100, 1100},
        {"1 redemption", "B", "1", 1, 1000, 600, 1500, 1000, 400, 1, 0, 0, 0},
        {"0 short", "A", "0", 2, 1000, 600, 1500, 2000, 900, 1, 0, 0, 0},
        {"2 creation", "A", "2", 3, 0, 0, 0, 0, 0, 0, 150, 150, 0},
        {"2 redemption", "B", "2", 3, 0, 0, 0, 0, 0, 0, 120, 120, 0},
        {"3 creation", "A", "3", 2, 100, 0, 0, 0, 0, 0, 110, 110, 0},
        {"3 redemption", "B", "3", 2, 100, 0, 0, 0, 0, 0, 72, 72, 0},
        {"4 creation", "A", "4", 2, 100, 0, 0, 0, 0, 0, 100, 100, 0},
        {"4 redemption", "B", "4", 2, 100, 0, 0, 0, 0, 0, 80, 80, 0},
    };
    for (const Case& c : cases) {
        CPurchasingStock s;
        s.m_szCashType = c.cashType;
        s.m_iStockAmount = c.perBasket;
        s.m_iAvailAmount = c.avail;
        s.m_iTotalAmount = c.unit;
        s.m_dEvalPrice = 10;
        s.m_dPriceRatio = 0.1;
        s.m_dPurchaseBalance = 50;
        s.m_dRedeemBalance = 40;
        // Starts at a value no case expects, so Calculate has to write the flag when nothing is
        // borrowed as well as when something is.
        int flag = -1;
        EXPECT_EQ(0, s.Calculate(c.baskets, std::string(c.type) == "A", flag));
        EXPECT_EQ(c.baskets * c.perBasket, s.m_iNeedAmount) << c.what;
        EXPECT_EQ(c.use, s.m_iUseAmount) << c.what;
        // With -50 held and an empty unit the lack is 0 - (-50) = 50, while the used amount stops
        // at 0 and the whole need of 100 is replaced.
        EXPECT_EQ(c.lack, s.m_iLackAmount) << c.what;
        EXPECT_EQ(c.flag, flag) << c.what;
        EXPECT_NEAR(c.replace, s.m_dReplaceBalance, 1e-9) << c.what;
        EXPECT_NEAR(c.borrowReplace, s.m_dBorrowReplaceBalance, 1e-9) << c.what;
        // Just type "1" in a creation feeds the cash ratio. The fixed balances of types "2", "3"
        // and "4" are replacement cash but leave this value at 0.
        EXPECT_NEAR(c.ratioBalance, s.m_dCashRatioBalance, 1e-9) << c.what;
        EXPECT_NEAR(c.cashType == "1" ? c.borrowReplace : 0, s.m_dBorrowRatioBalance, 1e-9) << c.what;
    }
}

TEST_F(PurchasingCalc, UnknownCashTypeKeepsEarlierAmounts) {
    CPurchasingStock s;
    s.m_szCashType = "9";
    // Preset amounts stand for an earlier calculation. An unknown type updates the needed amount,
    // 2 * 100 = 200, and must leave these two as they are, so they can belong to another basket
    // count.
    s.m_iStockAmount = 100;
    s.m_iUseAmount = 7;
    s.m_dReplaceBalance = 3.5;
    int flag = 0;
    s.Calculate(2, true, flag);
    EXPECT_EQ(200, s.m_iNeedAmount);
    EXPECT_EQ(7, s.m_iUseAmount);
    EXPECT_DOUBLE_EQ(3.5, s.m_dReplaceBalance);
}

TEST_F(PurchasingCalc, ForbiddenSubstitutionLimitsCreationBaskets) {
    struct Case {
        const char* what;
        int requested;
        std::vector<Row> rows;
        int avail, max;
    };
    Row r0;
    r0.cashType = "0";
    r0.preClose = 0;  // a zero divisor keeps every pass within the ratio
    // The copies are taken before any quantity is set, so each starts from the type "0" row with
    // price 0 and differs only in what the next lines give it.
    Row held = r0, raw = r0, other = r0, cash = r0;
    // Gives 2500 / 1000 = 2 available and 4200 / 1000 = 4 at most, rounded down. Together with the
    // third row, which gives 9 and 2, each result takes its smallest limit: 2 from this row and 2
    // from the other.
    held.stockAmount = 1000, held.current = 2500, held.total = 4200;
    raw.stockAmount = 0, raw.current = 3, raw.total = 6;
    other.stockAmount = 100, other.current = 900, other.total = 200;
    cash.cashType = "1", cash.stockAmount = 100;
    const Case cases[] = {
        {"held 2500, 1000 per basket, unit 4200", 5, {held}, 2, 4},
        {"no shares per basket: raw quantities", 10, {raw}, 3, 6},
        {"each limit from its own record", 10, {held, other}, 2, 2},
        {"limits above the request", 1, {held}, 1, 1},
        {"substitutable stocks do not limit", 7, {cash}, 7, 7},
        {"empty list", 3, {}, 3, 3},
    };
    for (const Case& c : cases) {
        Etf etf("1|510050|" + std::to_string(c.requested) + "|P|A|S|B|T");
        etf.info.LoadStocks(Dataset(c.rows));
        etf.info.Calculate();
        EXPECT_EQ(c.avail, etf.info.m_iAvailBasket) << c.what;
        EXPECT_EQ(c.max, etf.info.m_iMaxBasket) << c.what;
    }
}

TEST_F(PurchasingCalc, RedemptionBasketsComeFromTheEtfHolding) {
    Row etfRow;
    etfRow.cashType = "";
    // At 1,000,000 per basket this holding gives 2 whole baskets; the remaining 500,000 do not
    // count.
    etfRow.current = etfRow.total = 2500000;
    Row stock;
    stock.stockAmount = 100;
    stock.current = stock.total = 1000;
    struct Case {
        const char* what;
        int requested, unit;
        std::vector<Row> rows;
        int avail, calculated;
    };
    const Case cases[] = {
        {"2,500,000 held, unit 1,000,000", 5, 1000000, {etfRow, stock}, 2, 1},
        {"request below holding", 1, 1000000, {etfRow, stock}, 1, 1},
        {"report unit 0", 5, 0, {etfRow, stock}, 0, 0},
        {"no ETF holding row", 5, 1000000, {stock, stock}, 0, 0},
        {"empty list", 5, 1000000, {}, 0, 0},
    };
    for (const Case& c : cases) {
        Etf etf("9|510050|" + std::to_string(c.requested) + "|R|A|S|B|T");
        // Replaces the unit set by the Etf constructor. A unit of 0 must give 0 baskets and not
        // reach a division.
        etf.info.m_iReportUnit = c.unit;
        etf.info.LoadStocks(Dataset(c.rows));
        etf.info.Calculate();
        EXPECT_EQ(c.avail, etf.info.m_iAvailBasket) << c.what;
        // A redemption leaves the maximum at the -1 set by LoadStocks; only the available count is
        // worked out.
        EXPECT_EQ(-1, etf.info.m_iMaxBasket) << c.what;
        int calculated = 0;
        // Counts the records that were calculated. The ETF row has no shares per basket, so its
        // need is 0 in any case and it cannot add to the count; with 0 baskets the stock is not
        // calculated either.
        for (auto& s : etf.info.m_vecStocks) calculated += s->m_iNeedAmount != 0;
        EXPECT_EQ(c.calculated, calculated) << c.what;
    }
}

// One type "1" constituent of 100 shares at 10 with ratio 0.1, 150 held, 300 in the
// unit, 2 baskets asked, maximum ratio 0.2, estimated cash 100 per basket.
TEST_F(PurchasingCalc, WorkedShanghaiCreation) {
    // At two baskets 200 shares are needed and 150 held, so 50 * 10 * 1.1 = 550 of cash stands
    // against 200 * 10 + 2 * 100 = 2200, a ratio of 0.25, above 0.2. One basket needs 100 shares,
    // all held, so its ratio is 0 and it is accepted.
    Etf etf("1|510050|2|P|A|S|B|T");
    etf.info.m_dMaxCashRatio = 0.2;
    etf.info.m_dEstimateCash = 100;
    Row r;
    r.stockAmount = 100;
    r.priceRatio = 0.1;
    r.current = 150;
    r.total = 300;
    etf.info.LoadStocks(Dataset({r}));
    fakehost::Host().log.Take();
    etf.info.Calculate();

    EXPECT_EQ(1, etf.info.m_iAvailBasket);
    EXPECT_EQ(2, etf.info.m_iMaxBasket);
    EXPECT_DOUBLE_EQ(0, etf.info.m_dReplaceCash);
    EXPECT_DOUBLE_EQ(0, etf.info.m_dTotalCash);
    EXPECT_DOUBLE_EQ(0, etf.info.m_dCashRatio);
    // The flag is carried from pass to pass and not cleared: it stays 1 from the failed count
    // although the accepted one lacks nothing. The cash totals, in contrast, are those of the last
    // pass.
    EXPECT_EQ(1, etf.info.m_iIfNeedBorrow) << "the two-basket pass borrowed";
    const CPurchasingStock& s = *etf.info.m_vecStocks[0];
    EXPECT_EQ(100, s.m_iNeedAmount);
    EXPECT_EQ(100, s.m_iUseAmount);
    EXPECT_EQ(0, s.m_iLackAmount);
    EXPECT_EQ(std::vector<std::string>{"申购现金替代比例： 0.250000 大于ETF最大现金替代比例 ： 0.200000，"
                                       "篮子不满足ETF申购条件！"},
              ErrorLines());
}

TEST_F(PurchasingCalc, RatioAboveMaximumLowersToZeroKeepingTheLastPass) {
    Etf etf("1|510050|3|P|A|S|B|T");
    // Everything is replaced by cash, so the ratio is 1 at every count and lowering the count
    // cannot help.
    etf.info.m_dMaxCashRatio = 0.1;
    Row r;
    r.stockAmount = 100;  // none held, none in the unit: all substituted
    etf.info.LoadStocks(Dataset({r}));
    fakehost::Host().log.Take();
    etf.info.Calculate();
    EXPECT_EQ(0, etf.info.m_iAvailBasket);
    EXPECT_DOUBLE_EQ(1000, etf.info.m_dReplaceCash) << "the one-basket totals";
    EXPECT_DOUBLE_EQ(1000, etf.info.m_dBorrowReplaceCash);
    EXPECT_DOUBLE_EQ(1, etf.info.m_dCashRatio);
    EXPECT_DOUBLE_EQ(1, etf.info.m_dBorrowCashRatio);
    // The unit holds nothing either, so there is nothing to borrow and the flag is never raised.
    EXPECT_EQ(0, etf.info.m_iIfNeedBorrow);
    // The three-basket pass fails; the counts below it are shown to fail without passes.
    EXPECT_EQ((std::vector<std::string>{
                  "申购现金替代比例： 1.000000 大于ETF最大现金替代比例 ： 0.100000，篮子不满足ETF申购条件！",
                  "[CPurchasingInfo::CalcInfo]篮子数2至1的现金替代比例都大于ETF最大现金替代比例 ： 0.100000，不再逐一计算"}),
              ErrorLines());
}

TEST_F(PurchasingCalc, NoPassForZeroOrNegativeRequests) {
    for (int requested : {0, -3}) {
        Etf etf("1|510050|0|P|A|S|B|T");
        etf.info.m_iTotalBasket = requested;  // a negative count never comes from a request
        Row r;
        r.stockAmount = 100;
        etf.info.LoadStocks(Dataset({r}));
        etf.info.Calculate();
        // The available count takes the request as it is, without raising a negative one to 0, and
        // no pass runs below one basket.
        EXPECT_EQ(requested, etf.info.m_iAvailBasket);
        EXPECT_DOUBLE_EQ(0, etf.info.m_dReplaceCash);
        EXPECT_EQ(0, etf.info.m_vecStocks[0]->m_iNeedAmount) << "no record calculated";
    }
}

TEST_F(PurchasingCalc, ShareCountsThatDoNotFitFailTheCalculation) {
    struct Case {
        const char* what;
        int requested, perBasket, current, total;
        bool fits;
    };
    // The need is not the only value checked. 1073741824 * 2 is one past the limit; 2147483647 -
    // (-1) passes it by subtraction, against the holding or the unit; and 2 - (-2147483647) does
    // so with a need of just 1.
    const Case cases[] = {
        {"need at the limit", 2147483647, 1, 0, 0, true},
        {"need past the limit", 1073741824, 2, 0, 0, false},
        {"need less the holding past the limit", 2147483647, 1, -1, 0, false},
        {"need less the unit past the limit", 2147483647, 1, 0, -1, false},
        {"unit less the holding past the limit", 1, 1, -2147483647, 2, false},
    };
    for (const Case& c : cases) {
        ResetErrorInfo();
        Etf etf("1|510050|" + std::to_string(c.requested) + "|P|A|S|B|T");
        Row r;
        // Differs from the default report code, so the message shows which of the two codes names
        // the record.
        r.inter = "600036.SH";
        r.stockAmount = c.perBasket;
        r.current = c.current;
        r.total = c.total;
        etf.info.LoadStocks(Dataset({r}));
        EXPECT_EQ(c.fits ? 0 : -1, etf.info.Calculate()) << c.what;
        if (c.fits) continue;
        EXPECT_EQ("成分股所需数量超出范围:600036.SH", GetErrorMessage()) << c.what;
        EXPECT_EQ(0, etf.info.m_iAvailBasket) << c.what;
        EXPECT_EQ(0, etf.info.m_vecStocks[0]->m_iNeedAmount) << c.what << ": no record calculated";
    }
}

// A negative maximum no ratio can meet: the first pass and the one-basket pass whose
// values the element shows, for the largest count there is.
TEST_F(PurchasingCalc, NegativeMaximumTakesTwoPasses) {
    Etf etf("1|510050|2147483647|P|A|S|B|T");
    // The type "2" cash does not enter the ratio, which is therefore 0 and still above -0.1.
    etf.info.m_dMaxCashRatio = -0.1;
    Row r;
    r.cashType = "2";
    r.purchase = 300;
    etf.info.LoadStocks(Dataset({r}));
    fakehost::Host().log.Take();
    EXPECT_EQ(0, etf.info.Calculate());
    EXPECT_EQ(0, etf.info.m_iAvailBasket);
    EXPECT_DOUBLE_EQ(300, etf.info.m_dReplaceCash);
    int passes = 0;
    // Each pass logs one line starting with this text, and rfind at position 0 tests for that
    // start. Going down one by one from 2147483647 would never end in practice, so the count of
    // lines guards the skipping.
    for (auto& l : fakehost::Host().log.Take()) passes += l.text.rfind("CalcInfo:m_dCashRatio = ", 0) == 0;
    EXPECT_EQ(2, passes);
}

TEST_F(PurchasingCalc, CashRatioDivisorByMarket) {
    Row sub;  // type "1": 100 per basket, none held, last price 10 -> 1000 per basket
    sub.stockAmount = 100;
    Row fixed;  // type "2": no shares, 200 of cash per basket
    fixed.cashType = "2";
    fixed.purchase = 200;
    Row held;  // delivered in full: only in the divisor
    held.stockAmount = 400;
    held.preClose = 5;
    held.current = held.total = 10000;
    struct Case {
        const char* what;
        std::string market;
        double ratio;
    };
    const Case cases[] = {
        // 2 baskets: numerator 2000; divisor 10*200 + 200*2 + 5*800 + 2*100 = 6600
        {"Shanghai: market value of the baskets plus estimated cash", "1", 2000.0 / 6600},
        // divisor 2 * 5000 whatever the records hold
        {"Shenzhen: baskets times the value per basket", "2", 2000.0 / 10000},
    };
    for (const Case& c : cases) {
        Etf etf("1|159901|2|P|A|S|B|T", c.market);
        // The estimated cash and the value per basket are set for both markets, so each expected
        // ratio also shows that the other market's divisor was not used.
        etf.info.m_dEstimateCash = 100;
        etf.info.m_dNavPerCu = 5000;
        etf.info.LoadStocks(Dataset({sub, fixed, held}));
        etf.info.Calculate();
        EXPECT_EQ(2, etf.info.m_iAvailBasket) << c.what;
        EXPECT_NEAR(c.ratio, etf.info.m_dCashRatio, 1e-12) << c.what;
        // The total takes in the fixed cash, 2000 + 2 * 200 = 2400, whereas the numerator of the
        // ratio is the 2000 of type "1" alone.
        EXPECT_DOUBLE_EQ(2400, etf.info.m_dTotalCash) << c.what;  // types "1" and "2"
    }
}

TEST_F(PurchasingCalc, ZeroDivisorGivesZeroRatios) {
    Etf etf("1|159901|2|P|A|S|B|T", "2");  // Shenzhen without a value per basket
    // Nothing above 0 would be accepted, yet both baskets stay although 200 * 10 = 2000 is
    // replaced by cash: a zero divisor makes the ratio 0, which is not above the maximum.
    etf.info.m_dMaxCashRatio = 0;
    Row r;
    r.stockAmount = 100;
    etf.info.LoadStocks(Dataset({r}));
    etf.info.Calculate();
    EXPECT_EQ(2, etf.info.m_iAvailBasket);
    EXPECT_DOUBLE_EQ(0, etf.info.m_dCashRatio);
    EXPECT_DOUBLE_EQ(0, etf.info.m_dBorrowCashRatio);
    EXPECT_DOUBLE_EQ(2000, etf.info.m_dReplaceCash);
}

TEST_F(PurchasingCalc, InstanceElementOfAnUnreadInstance) {
    CPurchasingInfo info("x7|510050|4|P");
    // The id "x7" is refused, so no parameters or holdings are read. The result is ignored on
    // purpose: Calculate and the element must still work, and with no records to limit it the
    // creation keeps all 4 baskets.
    info.init();
    info.Calculate();
    EXPECT_EQ(
        "<instance id=\"x7\" marketno=\"\" reportcode=\"510050\" etfcode=\"\" fundCode=\"\" fundCode2=\"\" "
        "reportunit=\"0\" maxcashratio=\"0.000000\" stockcount=\"0\" nav=\"0.000000\" creationredemtype=\"\" "
        "totalbasket=\"4\" remainbasket=\"4\" availbasket=\"4\" maxbasket=\"4\" totalcash=\"0.000000\" "
        "totalcash2=\"0.000000\" replacecash=\"0.000000\" cashratio=\"0.000000\" borrowCashRatio=\"0.000000\" "
        "borrowReplaceCash=\"0.000000\" ifNeedBorrow=\"0\" ></instance>",
        info.MakeInstanceXml(info.FetchFees()));
}

TEST_F(PurchasingCalc, StockElementWithAFailedFeeQuery) {
    // A fund id that is not an integer never reaches the fee statement: fee 0, error kept.
    Etf etf("9|510050|1|R|A|S|B|T");
    etf.info.m_szFundId = "F-1";
    etf.info.m_szBaseCombiId = "3";
    Row etfRow;
    etfRow.cashType = "";
    // Exactly one report unit, so one basket is available and the stock below gets calculated.
    etfRow.current = 1000000;
    Row r;
    r.code = "600519";
    // The name is escaped in the dataset, decoded on loading and escaped again in the element, so
    // a missing or doubled step shows up in the comparison.
    r.name = "A&B <C> \"D\" E F";
    r.inter = "600519";
    r.stockAmount = 100;
    r.priceRatio = -1.5;
    r.current = 40;
    r.total = 40;
    etf.info.LoadStocks(Dataset({etfRow, r}));
    etf.info.Calculate();
    std::string xml = etf.info.MakeInstanceXml(etf.info.FetchFees());
    std::string stock =
        "<stock sc=\"600519\" sn=\"A&amp;B &lt;C&gt; &quot;D&quot; E F\" sm=\"1\" ic=\"600519\" lp=\"10.000000\" "
        "ep=\"10.000000\" pa=\"100\" apa=\"100\" car=\"-1.500000\" cab=\"0.000000\" fr=\"0.000000\" nba=\"0\"/>";
    // The surrounding characters matter: the stock must directly follow the opening tag and
    // directly precede the closing one.
    EXPECT_NE(std::string::npos, xml.find(">" + stock + "</instance>")) << xml;
    EXPECT_EQ(xml.find("<stock"), xml.rfind("<stock")) << "the ETF row is not written";
    // The fee failure leaves the error record set while the element is still written with a fee of
    // 0, so a caller learns of it from the record and not from the XML.
    EXPECT_EQ(-1, GetErrorCode());
    EXPECT_EQ("查询成分股交易费用出错。费用参数不是整数:F-1", GetErrorMessage());
}

}  // namespace
