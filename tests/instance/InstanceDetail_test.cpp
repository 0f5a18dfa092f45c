// get_instance_detail2 end to end: morel-host calls the built plug-in, which reads the
// sample database (plus fixture rows) through sqlbridge and quotes through tickport.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/Harness.h"

namespace {

namespace fs = std::filesystem;

// ---- reading a reply -------------------------------------------------------------

struct Stock {
    std::vector<std::pair<std::string, std::string>> attrs;  // in document order
    // The stock element as it stood in the reply, without its line feed. It is kept so that a
    // failed expectation can print the whole line.
    std::string text;

    // Looks the name up in document order, so the first of two equal names wins. An absent name
    // records a non-fatal failure and yields an empty string, so a test that expects "" still
    // fails when the attribute is not there at all.
    std::string operator[](const std::string& name) const {
        for (const auto& a : attrs)
            if (a.first == name) return a.second;
        ADD_FAILURE() << "no attribute " << name << " in " << text;
        return std::string();
    }
    // Keeps the order and any duplicates, so comparing the result with EtfNames() or IfNames()
    // checks the presence, number and order of the attributes in one step.
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const auto& a : attrs) n.push_back(a.first);
        return n;
    }
};

struct Reply {
    std::string code;
    std::string msg;
    // Stays false when the reply holds just the error element. An instance element without stocks
    // sets it to true and leaves stocks empty.
    bool hasInstance = false;
    std::string id;
    std::vector<Stock> stocks;

    // Returns the first stock with this si. A security can have more than one row, as 600000.SH
    // does in instance 3001, and tests that care about the later ones must walk stocks themselves.
    // The pointer refers into stocks, so it is valid only while the Reply lives and the vector is
    // unchanged.
    const Stock* Find(const std::string& si) const {
        for (const auto& s : stocks)
            if (s["si"] == si) return &s;
        return nullptr;
    }
};

// Every attribute is name="value" followed by exactly one space.
bool ParseAttributes(const std::string& body, Stock& out) {
    // For the body sc="600000" followed by a space, eq is 2 and close is 10. The name is then the
    // 2 characters from 0, the value the 10 - 2 - 2 = 6 characters from 4, and the next attribute
    // starts at 12.
    size_t i = 0;
    while (i < body.size()) {
        size_t eq = body.find("=\"", i);
        if (eq == std::string::npos) return false;
        size_t close = body.find('"', eq + 2);
        // The size test must come before body[close + 1] is read. It also rejects a last attribute
        // that lacks its trailing space.
        if (close == std::string::npos || close + 1 >= body.size() || body[close + 1] != ' ') return false;
        std::string name = body.substr(i, eq - i);
        // A second space between two attributes would end up at the front of the next name, so
        // this check is what enforces the single space.
        if (name.empty() || name.find(' ') != std::string::npos) return false;
        out.attrs.emplace_back(name, body.substr(eq + 2, close - eq - 2));
        i = close + 2;
    }
    // An empty body is accepted and gives no attributes. On a false return, out may already hold
    // the attributes read before the fault.
    return true;
}

// Reads the envelope strictly: the error element, then optionally the instance
// element with one line feed after its start tag and after each stock.
Reply ParseReply(const std::string& text) {
    // Faults are reported with ADD_FAILURE and the part read so far is returned, because gtest's
    // fatal assertions cannot be used in a function that returns a value. Callers therefore still
    // need their own ASSERT before they index or dereference what they get.
    Reply r;
    const std::string head = "<out><ErrorMsg code=\"";
    if (text.compare(0, head.size(), head) != 0) {
        // Comparisons use the reply's bytes as they came. The conversion to UTF-8 is for the
        // printed message.
        ADD_FAILURE() << "not a reply: " << harness::ToUtf8(text);
        return r;
    }
    size_t codeEnd = text.find('"', head.size());
    r.code = text.substr(head.size(), codeEnd - head.size());
    // The search for the end of the message starts after the opening quote of msg. Starting
    // earlier could take a quote of the code attribute for it.
    size_t msgStart = codeEnd + std::string("\" msg=\"").size();
    size_t msgEnd = text.find("\"/>", msgStart);
    r.msg = text.substr(msgStart, msgEnd - msgStart);
    std::string rest = text.substr(msgEnd + 3);
    // An error-only reply ends here, with hasInstance still false and an empty id.
    if (rest == "</out>") return r;

    const std::string instHead = "<instance id=\"";
    const std::string tail = "</instance></out>";
    // The length test precedes the subtraction in the last comparison, since rest.size() -
    // tail.size() is unsigned and would wrap for a short text.
    if (rest.compare(0, instHead.size(), instHead) != 0 || rest.size() < tail.size() ||
        rest.compare(rest.size() - tail.size(), tail.size(), tail) != 0) {
        ADD_FAILURE() << "malformed instance element: " << harness::ToUtf8(rest.substr(0, 200));
        return r;
    }
    r.hasInstance = true;
    // The start tag ends in quote, space, bracket and line feed. These are the four characters
    // that pos skips below, so a start tag without its line feed does not match.
    size_t idEnd = rest.find("\" >\n", instHead.size());
    r.id = rest.substr(instHead.size(), idEnd - instHead.size());
    size_t pos = idEnd + 4;
    // The closing tags are excluded from the loop. An instance without stocks has pos equal to end
    // at once and yields an empty list.
    size_t end = rest.size() - tail.size();
    while (pos < end) {
        // The closing tags hold no line feed, so if the last stock lacks its own, the search gives
        // npos and the line is reported as malformed.
        size_t lf = rest.find('\n', pos);
        std::string line = rest.substr(pos, lf - pos);
        Stock s;
        s.text = line;
        // The 9 is the 7 characters of the opening "<stock " plus the 2 of "/>". Testing the
        // length first keeps both size() - 2 and size() - 9 from wrapping. ParseAttributes comes
        // last and sees just the text between the two, including the space after the last
        // attribute.
        if (lf == std::string::npos || line.compare(0, 7, "<stock ") != 0 || line.size() < 9 ||
            line.compare(line.size() - 2, 2, "/>") != 0 || !ParseAttributes(line.substr(7, line.size() - 9), s)) {
            ADD_FAILURE() << "malformed stock line: " << harness::ToUtf8(line);
            return r;
        }
        r.stocks.push_back(s);
        pos = lf + 1;
    }
    return r;
}

// The order is significant: name i belongs to field 2 + i of a line in the quotes file. That gives
// 1 + 4 x 10 = 41 names, which with market and code make the 43 fields SampleQuote asks for. So p1
// to p10 are the bids, a1 to a10 their volumes, pa to pj the asks and aa to aj their volumes.
std::vector<std::string> QuoteNames() {
    std::vector<std::string> n = {"lp"};
    for (int k = 1; k <= 10; ++k) n.push_back("p" + std::to_string(k));
    for (int k = 1; k <= 10; ++k) n.push_back("a" + std::to_string(k));
    for (char c = 'a'; c <= 'j'; ++c) n.push_back(std::string("p") + c);
    for (char c = 'a'; c <= 'j'; ++c) n.push_back(std::string("a") + c);
    return n;
}

// The attributes peculiar to one instance kind stand between bs and ha; all others are shared.
// With the 41 quote names this gives 6 + 2 + 7 + 41 = 56 for ETF instances and 6 + 10 + 7 + 41 =
// 64 for index futures. CombinationTypeChoosesTheInstanceKind tells the kinds apart by these
// sizes.
std::vector<std::string> StockNames(const std::vector<std::string>& own) {
    std::vector<std::string> n = {"sc", "sn", "sm", "si", "st", "bs"};
    n.insert(n.end(), own.begin(), own.end());
    for (const char* x : {"ha", "ba", "sa", "ba0", "eaa", "era", "sf"}) n.push_back(x);
    for (const auto& q : QuoteNames()) n.push_back(q);
    return n;
}

const std::vector<std::string>& EtfNames() {
    static const std::vector<std::string> n = StockNames({"ta", "rs"});
    return n;
}
const std::vector<std::string>& IfNames() {
    static const std::vector<std::string> n =
        StockNames({"ta", "rs", "ra", "c0", "m0", "c1", "c2", "c3", "cpt", "enp"});
    return n;
}

// ---- databases -------------------------------------------------------------------

// Rows beside the sample: the combination-type table (each with one detail row, so an
// index-futures reading shows one stock), ETFs with a report unit of 0 or null, an ETF
// instance whose vc_inter_code1 is no ETF, and a type B instance holding two ETFs
// after selling more than its baskets call for.
const char* const kFixtureSql = R"SQL(
insert into tcl_tradeinstance (l_instance_id, c_combi_type, c_execute_status, c_status, l_invest_times, l_fund_id, l_asset_id, l_basecombi_id, vc_instance_no, vc_inter_code1) values
  (9301, 'A',  '1', '1', 1, 101, 1011, 10111, 'T-9301', '510050.SH'),
  (9302, 'B',  '1', '1', 1, 101, 1011, 10111, 'T-9302', '510050.SH'),
  (9303, 'a',  '1', '1', 1, 101, 1011, 10111, 'T-9303', '510050.SH'),
  (9304, 'AB', '1', '1', 1, 101, 1011, 10111, 'T-9304', '510050.SH'),
  (9305, ' A', '1', '1', 1, 101, 1011, 10111, 'T-9305', '510050.SH'),
  (9306, 'C',  '1', '1', 1, 101, 1011, 10111, 'T-9306', '510050.SH'),
  (9307, '',   '1', '1', 1, 101, 1011, 10111, 'T-9307', '510050.SH'),
  (9308, null, '1', '1', 1, 101, 1011, 10111, 'T-9308', '510050.SH'),
  (9401, 'A',  '1', '1', 1, 101, 1011, 10111, 'T-9401', '510990.SH'),
  (9402, 'B',  '1', '1', 1, 101, 1011, 10111, 'T-9402', '510991.SH'),
  (9501, 'B',  '1', '1', 1, 101, 1011, 10111, 'T-9501', '510050.SH'),
  (9601, 'A',  '1', '1', 1, 101, 1011, 10111, 'T-9601', '600000.SH');
insert into tcl_tradeinstancedetail (l_instance_id, vc_inter_code, c_position_flag, en_amount, en_replace_amount, c_replace_status, vc_inter_code0, en_amount0, vc_inter_code1, vc_inter_code2, vc_inter_code3, c_price_type, en_price) values
  (9301, '600036.SH', '1', 100, 0, '0', null, null, null, null, null, '1', 5.5),
  (9302, '600036.SH', '1', 100, 0, '0', null, null, null, null, null, '1', 5.5),
  (9303, '600036.SH', '1', 100, 0, '0', null, null, null, null, null, '1', 5.5),
  (9304, '600036.SH', '1', 100, 0, '0', null, null, null, null, null, '1', 5.5),
  (9305, '600036.SH', '1', 100, 0, '0', null, null, null, null, null, '1', 5.5),
  (9306, '600036.SH', '1', 100, 0, '0', null, null, null, null, null, '1', 5.5),
  (9307, '600036.SH', '1', 100, 0, '0', null, null, null, null, null, '1', 5.5),
  (9308, '600036.SH', '1', 100, 0, '0', null, null, null, null, null, '1', 5.5);
insert into tstockinfo (vc_inter_code, vc_report_code, c_market_no, vc_stock_name, c_stock_type, c_stop_flag, en_yesterday_close_price, en_uplimited_price, en_downlimited_price) values
  ('510990.SH', '510990', '1', '零单位ETF', 'F', '0', 1.0, 1.1, 0.9),
  ('510991.SH', '510991', '1', '空单位ETF', 'F', '0', 1.0, 1.1, 0.9);
insert into tetfbasicinfo (c_market_no, vc_report_code, vc_etf_code, vc_fund_code, vc_fund_code2, l_report_unit, en_maxcash_ratio, l_record_num, en_nav, en_nav_percu, c_creationredem_type, en_estimatecash, c_import_type, c_rival_market) values
  ('1', '510990', '510991', '510990', null, 0,    0.5, 0, 1.0, 0, '1', 0, '1', null),
  ('1', '510991', '510992', '510991', null, null, 0.5, 0, 1.0, 0, '1', 0, '1', null);
insert into tinstancestock (l_batch_serial_no, vc_inter_code, c_position_flag, c_market_no, vc_stockholder_id, vc_bind_seat, c_invest_type, l_current_amount, L_SZCMT0_FROZEN_AMOUNT, l_prebuy_amount, l_presale_amount, l_buy_amount, l_sale_amount, l_accusale_amount, l_etf_apply_amount, l_etf_redeem_amount) values
  (9501, '510050.SH', '1', '1', 'A100000001', '20001', '1', 600000, 0, 0, 0, 0, 500000, 100000, 0, 0),
  (9501, '510990.SH', '1', '1', 'A100000001', '20001', '1', 300, 0, 0, 0, 0, 0, 0, 0, 0);
)SQL";

// One database per kind, built once per test program; each test gets its own copy.
std::string BuiltDb(const std::string& kind) {
    // The map lives as long as the test program, so the files it names are shared. Tests must work
    // on the copy that Workdir makes and leave these files alone.
    static std::map<std::string, std::string> built;
    auto it = built.find(kind);
    if (it != built.end()) return it->second;
    std::string db = harness::MakeWorkdir("instance-db-" + kind) + "/instance.db";
    // Literals of this program are GBK; db/build reads UTF-8.
    std::vector<std::string> extra = {harness::ToUtf8(kFixtureSql)};
    // The stock queries of both instance kinds fail when their tables are gone.
    if (kind == "broken") extra.push_back("drop table tetfstocklistinfo;\ndrop table tcl_tradeinstancedetail;\n");
    // A failed build is remembered as an empty path. Later calls do not retry it, and each Workdir
    // that asks for this kind reports the failure.
    if (!harness::BuildDb(db, true, extra)) db.clear();
    return built[kind] = db;
}

std::string Workdir(const std::string& name, const std::string& kind = "fixture") {
    std::string db = BuiltDb(kind);
    std::string dir = harness::MakeWorkdir(name);
    // This has to be a non-fatal check, since the function returns a value. After a failed build
    // the copy below fails as well and is reported through ec instead of an exception.
    EXPECT_FALSE(db.empty()) << "db/build failed";
    std::error_code ec;
    fs::copy_file(db, dir + "/instance.db", fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    harness::Config cfg;
    // The configuration names the copy in this directory, not the shared database, so the host
    // reads what belongs to the test.
    cfg.dbname = dir + "/instance.db";
    harness::WriteConfig(dir, cfg);
    harness::WriteQuotes(dir);
    return dir;
}

// Sends the reply through the strict parser, so each test that uses it also checks the envelope.
// Tests that compare the exact bytes call harness::Call themselves.
Reply Detail(const std::string& dir, const std::string& id, const std::string& trace = "") {
    std::map<std::string, std::string> env;
    if (!trace.empty()) env["SQLBRIDGE_TRACE"] = trace;
    return ParseReply(harness::Call(dir, "get_instance_detail2", id, env));
}

// The quote line of a security in the sample quotes file, split at commas.
std::vector<std::string> SampleQuote(const std::string& code) {
    // Expected values come from the sample file in the source tree, so the tests repeat none of
    // its prices.
    std::ifstream in(harness::SourceDir() + "/db/sample/quotes.csv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string item;
        while (std::getline(ss, item, ',')) f.push_back(item);
        // Lines with another number of fields are skipped. The market is not compared, so the
        // first full line with this code is taken.
        if (f.size() == 43 && f[1] == code) return f;
    }
    ADD_FAILURE() << "no sample quote for " << code;
    // Still 43 numeric fields, so a caller that indexes up to 42 and converts with std::stod
    // neither overruns nor throws after the failure has been recorded.
    return std::vector<std::string>(43, "0");
}

// ---- ETF instances ---------------------------------------------------------------

class InstanceDetailTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, and all tests of the suite then share this
    // directory with its database, quotes and host log. Tests that trace statements therefore give
    // each case a file name of its own.
    static void SetUpTestSuite() { dir_ = new std::string(Workdir("instance-detail")); }
    static const std::string& Dir() { return *dir_; }
    static std::string* dir_;
};
std::string* InstanceDetailTest::dir_ = nullptr;

TEST_F(InstanceDetailTest, TypeAListsEveryConstituentWithBasketsLeftTimesShares) {
    // 3001: three baskets, started (it holds 100 ETF shares), so two baskets are left.
    Reply r = Detail(Dir(), "3001");
    EXPECT_EQ("0", r.code);
    EXPECT_EQ("正常", r.msg);
    ASSERT_TRUE(r.hasInstance);
    EXPECT_EQ("3001", r.id);

    int constituents = 0;
    for (const Stock& s : r.stocks) {
        EXPECT_EQ(EtfNames(), s.Names()) << harness::ToUtf8(s.text);
        if (s["bs"] == "1") ++constituents;
    }
    // 50 constituents; 600000 twice (a holding row with another ETF apply amount).
    EXPECT_EQ(51, constituents);
    // The 51 rows with bs set to 1, plus 601999.SH, which is held but not listed, plus the row of
    // the ETF itself.
    EXPECT_EQ(53u, r.stocks.size());

    struct Row {
        const char* si;
        const char* ta;
        const char* ha;
    } rows[] = {
        {"600009.SH", "8400", "8900"},  // 4200 a basket; both investment types summed
        {"600036.SH", "28000", "28000"},
        {"600015.SH", "14800", "0"},    // a constituent not held
        {"601999.SH", "0", "3000"},     // held, not in the stock list
        {"510050.SH", "0", "100"},      // the ETF row of a type A instance
    };
    // With two baskets left, 600009.SH needs 2 x 4200 = 8400. The 8900 held are not taken off, so
    // ta is independent of ha.
    for (const Row& row : rows) {
        const Stock* s = r.Find(row.si);
        ASSERT_NE(nullptr, s) << row.si;
        EXPECT_EQ(row.ta, (*s)["ta"]) << row.si;
        EXPECT_EQ(row.ha, (*s)["ha"]) << row.si;
    }
    // No null check is needed here: the loop above has already asserted that both this row and the
    // one for 510050.SH exist.
    const Stock* outside = r.Find("601999.SH");
    EXPECT_EQ("", (*outside)["bs"]);
    EXPECT_EQ("0", (*outside)["rs"]);
    EXPECT_EQ("F", (*r.Find("510050.SH"))["st"]);
    EXPECT_EQ("示范50ETF", (*r.Find("510050.SH"))["sn"]);

    // Find would return just one of the two rows, so they are walked here. Each carries the full
    // target of 21600 instead of a share of it, and either order of the two is accepted.
    int rows600000 = 0;
    for (const Stock& s : r.stocks) {
        if (s["si"] != "600000.SH") continue;
        ++rows600000;
        EXPECT_EQ("21600", s["ta"]);
        EXPECT_TRUE((s["ha"] == "21600" && s["eaa"] == "0") || (s["ha"] == "1000" && s["eaa"] == "1000"))
            << harness::ToUtf8(s.text);
    }
    EXPECT_EQ(2, rows600000);
    EXPECT_EQ(nullptr, r.Find("510300.SH"));  // an ETF unknown to tetfbasicinfo
    EXPECT_EQ(nullptr, r.Find("019547.SH"));  // a bond
}

TEST_F(InstanceDetailTest, StocksShowTheQuoteLaddersOrZerosWithoutAQuote) {
    Reply r = Detail(Dir(), "3001");
    const Stock* quoted = r.Find("600000.SH");
    const Stock* unquoted = r.Find("600111.SH");
    ASSERT_NE(nullptr, quoted);
    ASSERT_NE(nullptr, unquoted);

    // Quotes file: market, code, last, bids, bid volumes, asks, ask volumes.
    std::vector<std::string> q = SampleQuote("600000");
    std::vector<std::string> names = QuoteNames();
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // Compared as numbers because the file and the reply may write the same value with
        // different decimals. For a security without a quote the text must be exactly 0.
        EXPECT_DOUBLE_EQ(std::stod(q[2 + i]), std::stod((*quoted)[names[i]]));
        EXPECT_EQ("0", (*unquoted)[names[i]]);
    }
}

TEST_F(InstanceDetailTest, TypeBPutsTheTargetOnTheEtfRow) {
    // 3002 holds its ETF: 1,000,000 a basket x 2 - sold 300,000 - accumulated 100,000
    // - current 1,200,000.
    Reply held = Detail(Dir(), "3002");
    EXPECT_EQ("0", held.code);
    ASSERT_NE(nullptr, held.Find("510050.SH"));
    // The sum is 2,000,000 - 300,000 - 100,000 - 1,200,000 = 400,000. It belongs to the ETF row
    // alone, and the other rows must show 0 even though they are still listed.
    for (const Stock& s : held.stocks) EXPECT_EQ(s["si"] == "510050.SH" ? "400000" : "0", s["ta"]) << s["si"];

    // 3003 neither holds nor lists its ETF: the row is made and stands first.
    Reply made = Detail(Dir(), "3003");
    EXPECT_EQ("0", made.code);
    ASSERT_GT(made.stocks.size(), 1u);
    const Stock& etf = made.stocks[0];
    std::vector<std::pair<std::string, std::string>> expected = {
        {"sc", "510050"}, {"sn", "示范50ETF"}, {"sm", "1"}, {"si", "510050.SH"}, {"st", "F"},
        {"bs", "1"},      {"ta", "1000000"},   {"rs", "0"}, {"ha", "0"},         {"ba", "0"},
        {"sa", "0"},      {"ba0", "0"},        {"eaa", "0"}, {"era", "0"},       {"sf", "0"},
        {"lp", "3.012"},  {"p1", "3.011"}};
    for (const auto& e : expected) EXPECT_EQ(e.second, etf[e.first]) << e.first;
    EXPECT_EQ(EtfNames(), etf.Names());
    // Starts at 1 because row 0 is the ETF row just checked. The loop also proves that no second
    // ETF row follows it.
    for (size_t i = 1; i < made.stocks.size(); ++i) {
        EXPECT_EQ("0", made.stocks[i]["ta"]) << made.stocks[i]["si"];
        EXPECT_NE("F", made.stocks[i]["st"]);
    }
    // Holdings are still shown in a type B instance although the target of the stock is 0.
    const Stock* held600010 = made.Find("600010.SH");
    ASSERT_NE(nullptr, held600010);
    EXPECT_EQ("5400", (*held600010)["ha"]);
}

TEST_F(InstanceDetailTest, TypeBWithTwoEtfRowsGivesTheLaterOneANegativeTarget) {
    // 9501 sold more than its one basket: 1,000,000 - 500,000 - 100,000 - 600,000.
    Reply r = Detail(Dir(), "9501");
    EXPECT_EQ("0", r.code);
    std::vector<const Stock*> etfRows;
    for (const Stock& s : r.stocks)
        if (s["st"] == "F") etfRows.push_back(&s);
    ASSERT_EQ(2u, etfRows.size());
    // The first ETF row shows 0 and the later one takes the whole -200,000. The 300 units held of
    // the other ETF do not enter the sum, or it would be -200,300. The test fixes the positions of
    // the two amounts, not which of the ETFs comes first.
    EXPECT_EQ("0", (*etfRows[0])["ta"]);
    EXPECT_EQ("-200000", (*etfRows[1])["ta"]);
}

TEST_F(InstanceDetailTest, EtfFailuresOfInitAnswerTheErrorAlone) {
    struct Case {
        const char* id;
        const char* reply;
    } cases[] = {
        {"9401", "<out><ErrorMsg code=\"-1\" msg=\"ETF(510990)申报单位为0\"/></out>"},
        {"9402", "<out><ErrorMsg code=\"-1\" msg=\"ETF(510991)申报单位为0\"/></out>"},  // null unit
        {"9601", "<out><ErrorMsg code=\"-1\" msg=\"CETFTradeInstance::init]交易实例(9601)不存在！\"/></out>"},
    };
    for (const Case& c : cases) {
        std::string trace = Dir() + "/trace-init-" + c.id + ".sql";
        // Comparing the whole reply also proves that no instance element follows the error. That
        // differs from a failing stock query, which answers with an empty instance.
        EXPECT_EQ(c.reply, harness::Call(Dir(), "get_instance_detail2", c.id, {{"SQLBRIDGE_TRACE", trace}}));
        // No stock query after a failed init.
        std::string statements = harness::ReadFile(trace);
        // Shows that the trace was written and the instance was looked up. Without it, an empty
        // trace would satisfy the next check too.
        EXPECT_NE(std::string::npos, statements.find("tcl_tradeinstance")) << c.id;
        EXPECT_EQ(std::string::npos, statements.find("tetfstocklistinfo")) << c.id;
    }
}

// ---- index-futures instances and the factory ---------------------------------------

TEST_F(InstanceDetailTest, IndexFuturesInstanceListsItsDetailRowsWithHoldings) {
    Reply r = Detail(Dir(), "3004");
    EXPECT_EQ("0", r.code);
    ASSERT_EQ(3u, r.stocks.size());  // IF1806.CF has no tstockinfo row
    // The longer list of names applies to every row here, whether or not the stock has holdings.
    for (const Stock& s : r.stocks) EXPECT_EQ(IfNames(), s.Names()) << harness::ToUtf8(s.text);

    struct Row {
        const char* si;
        std::vector<std::pair<std::string, std::string>> attrs;
    } rows[] = {
        {"600036.SH",
         {{"sc", "600036"}, {"sn", "北辰银行"}, {"bs", "1"}, {"ta", "5000"}, {"rs", "0"}, {"ra", "0"},
          {"c0", "IF1806.CF"}, {"m0", "1"}, {"c1", "510050.SH"}, {"c2", ""}, {"cpt", "1"}, {"enp", "5.55"},
          {"ha", "5000"}, {"eaa", "0"}, {"era", "0"}}},        // two holding rows summed
        {"600519.SH", {{"ta", "300"}, {"ra", "100"}, {"rs", "1"}, {"enp", "75.2"}, {"ha", "0"}}},  // 300.7
        {"601318.SH", {{"enp", "0"}, {"c3", "601336.SH"}, {"ha", "0"}}},  // null price
    };
    for (const Row& row : rows) {
        const Stock* s = r.Find(row.si);
        ASSERT_NE(nullptr, s) << row.si;
        // Only the attributes listed for a row are compared, so the rows can each concentrate on
        // one case. The order of the attributes was checked above.
        for (const auto& a : row.attrs) EXPECT_EQ(a.second, (*s)[a.first]) << row.si << " " << a.first;
    }
}

// Only exactly "A" and "B" lead to an ETF instance; lower case, a longer text, a leading space, an
// empty value and null all lead to index futures. The fixture rows are otherwise alike, with the
// same ETF code and one detail row each, so the difference in the reply comes from the type.
TEST_F(InstanceDetailTest, CombinationTypeChoosesTheInstanceKind) {
    struct Case {
        const char* id;
        const char* combi;
        bool etf;
    } cases[] = {{"9301", "A", true},   {"9302", "B", true},   {"9303", "a", false}, {"9304", "AB", false},
                 {"9305", " A", false}, {"9306", "C", false},  {"9307", "", false},  {"9308", "null", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combi);
        Reply r = Detail(Dir(), c.id);
        EXPECT_EQ("0", r.code);
        ASSERT_TRUE(r.hasInstance);
        // Fatal, because both branches below read stocks[0].
        ASSERT_FALSE(r.stocks.empty());
        if (c.etf) {
            EXPECT_GT(r.stocks.size(), 1u);  // the 50 constituents of 510050
            EXPECT_EQ(EtfNames().size(), r.stocks[0].attrs.size());
        } else {
            ASSERT_EQ(1u, r.stocks.size());  // its one detail row
            EXPECT_EQ(IfNames().size(), r.stocks[0].attrs.size());
        }
    }
}

TEST_F(InstanceDetailTest, IndexFuturesInstanceWithoutDetailRowsIsAnEmptyInstance) {
    // The line feed after the start tag is present even with no stock, and the code is 0: having
    // no detail rows is not an error.
    EXPECT_EQ("<out><ErrorMsg code=\"0\" msg=\"正常\"/><instance id=\"3009\" >\n</instance></out>",
              harness::Call(Dir(), "get_instance_detail2", "3009"));
}

TEST_F(InstanceDetailTest, UnknownOrMalformedIdsNameNoInstanceAndReachNoStatement) {
    const std::string notFound =
        "<out><ErrorMsg code=\"-1\" msg=\"[CTradeInstanceFactory::getTradeInstance]交易实例不存在 \"/></out>";
    struct Case {
        const char* id;
        bool integer;
    } cases[] = {{"99999", true},       {"12a", false},         {"3001;", false},
                 {"3001'", false},      {"' or '1'='1", false}, {"3001 or 1=1", false},
                 {"", false},           {"3001; drop table tcl_tradeinstance", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The file is numbered because the ids contain quotes, semicolons and spaces and one of
        // them is empty.
        std::string trace = Dir() + "/trace-id-" + std::to_string(++n) + ".sql";
        EXPECT_EQ(notFound, harness::Call(Dir(), "get_instance_detail2", c.id, {{"SQLBRIDGE_TRACE", trace}}));
        std::string statements = harness::ReadFile(trace);
        // This statement is expected for every id, so its presence makes the checks for absent
        // text below meaningful.
        EXPECT_NE(std::string::npos, statements.find("v$instance")) << "the trace records statements";
        if (c.integer) {
            EXPECT_NE(std::string::npos, statements.find("where l_instance_id = 99999"));
        } else {
            // The name is also the beginning of tcl_tradeinstancedetail, so this rules out a query
            // on either table.
            EXPECT_EQ(std::string::npos, statements.find("tcl_tradeinstance")) << statements;
            // The empty id is left out because searching for an empty string succeeds at position
            // 0 in any text, which would fail the check.
            if (*c.id) { EXPECT_EQ(std::string::npos, statements.find(c.id)); }
        }
        // The log is shared by the whole suite, but the line contains the id, so each case looks
        // for its own entry.
        std::string logLine = std::string("[CTradeInstanceFactory::getTradeInstance]交易实例(InstanceID=") + c.id + ")不存在";
        EXPECT_TRUE(harness::LogHas(Dir(), logLine));
    }
    // The ids reached no statement, so the instance table is still there.
    EXPECT_EQ("0", Detail(Dir(), "3009").code);
}

TEST(InstanceDetailFailureTest, FailingStockQueryAnswersTheErrorWithAnEmptyInstance) {
    // Uses a directory of its own, outside the fixture, because the dropped tables would break the
    // other tests. One database serves both cases: 3001 fails on the ETF query and 3004 on the
    // index-futures one.
    std::string dir = Workdir("instance-broken", "broken");
    struct Case {
        const char* id;
        const char* msgStart;
    } cases[] = {{"3001", "[CETFTradeInstance::fetchAllStocks]查询出错："},
                 {"3004", "[CIFInstanceDetailStock::queryAllStocks]查询数据出错："}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string reply = harness::Call(dir, "get_instance_detail2", c.id);
        Reply r = ParseReply(reply);
        EXPECT_EQ("-1", r.code);
        // With a start position of 0, rfind can match only at index 0, so this is a prefix test.
        EXPECT_EQ(0u, r.msg.rfind(c.msgStart, 0)) << harness::ToUtf8(r.msg);
        // The database's own wording is not fixed here; the test requires only that some text
        // follows the prefix.
        EXPECT_GT(r.msg.size(), std::string(c.msgStart).size()) << "the database's error text follows";
        std::string tail = std::string("<instance id=\"") + c.id + "\" >\n</instance></out>";
        // Fatal, because the unsigned subtraction in the next line would wrap for a reply shorter
        // than the tail.
        ASSERT_GE(reply.size(), tail.size());
        EXPECT_EQ(tail, reply.substr(reply.size() - tail.size()));
    }
}

}  // namespace
