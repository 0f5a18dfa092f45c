// The fees of get_purchasing_info asked in few statements per instance, on SQLite: the
// same replies and fee lines as with one statement per record, and one record's fee
// failing inside a batch answered as when it fails alone.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fees/FeeRuns.h"
#include "support/Harness.h"

namespace {

using feeruns::Item;
using feeruns::Purchase;

TEST(Fees, SameRepliesAsOneStatementPerRecord) {
    for (const feeruns::Variant& v : feeruns::Variants()) {
        SCOPED_TRACE(v.name);
        const std::string dir = harness::MakeWorkdir(std::string("fees-") + v.name);
        const std::string db = dir + "/trade.db";
        std::string quotes;
        if (v.generated) {
            quotes = dir + "/quotes.csv";
            ASSERT_TRUE(harness::GenerateDb(v.generated, db, quotes));
        } else {
            ASSERT_TRUE(harness::BuildDb(db, true));
        }
        feeruns::Run batched = feeruns::Calls(std::string("fees-batched-") + v.name, db, quotes, v.calls, "");
        feeruns::Run single = feeruns::Calls(std::string("fees-single-") + v.name, db, quotes, v.calls, "batched");
        feeruns::ExpectSameAsOneStatementPerRecord(batched, single, v.instances, 10);
        if (v.generated == 300) {
            EXPECT_EQ(600u, feeruns::StockCount(batched.replies));
        }
    }
}

TEST(Fees, RecordStatementAsToday) {
    // A record's own statement, as every record ran it when each asked its fee alone.
    const std::string dir = harness::MakeWorkdir("fees-own");
    ASSERT_TRUE(harness::BuildDb(dir + "/trade.db", true));
    feeruns::Run single = feeruns::Calls("fees-own-run", dir + "/trade.db", "",
                                         {Purchase({Item("3005", "510050", 3, "P")})}, "batched");
    std::vector<std::string> own;
    for (const auto& s : single.feeStatements)
        if (feeruns::IsOwn(s)) own.push_back(s);
    ASSERT_EQ(50u, own.size());
    EXPECT_EQ("select sf_fee_total(101, 10111, 1, decode('1', '1', 'A100000001', '0100000001'), "
              "decode('1', '1', '20001', '300001'), '1', '600000.SH', 21600, 5.430000, 117288.000000, '6', '1', "
              "decode('A', 'A', '2', '1')) fee_total from dual",
              own[0]);
    EXPECT_EQ("DEBUG [CPurchasingStock::GetFare]600000.SH的fee_total=31.670000",
              single.feeLogLines.at(0));
}

TEST(Fees, OneFailingFeeInABatch) {
    const std::string dir = harness::MakeWorkdir("fees-fault");
    ASSERT_TRUE(harness::BuildDb(dir + "/trade.db", true));
    const std::vector<std::string> calls = {Purchase({Item("3005", "510050", 3, "P")}),
                                            "get_pcf_info\t510050|1001"};
    feeruns::Run ok = feeruns::Calls("fees-fault-ok", dir + "/trade.db", "", calls, "");
    feeruns::Run failed = feeruns::Calls("fees-fault-one", dir + "/trade.db", "", calls, "code:600016.SH");
    feeruns::ExpectOneFeeFailed(ok, failed, "600016.SH", "ORA-20001: fee rule fault");
}

// A batched statement whose answer has the wrong shape (two rows, or a column short) is
// answered by each record's own statement, as when it fails: the same replies and lines.
TEST(Fees, BatchAnswerOfTheWrongShape) {
    const std::string dir = harness::MakeWorkdir("fees-shape");
    ASSERT_TRUE(harness::BuildDb(dir + "/trade.db", true));
    const std::vector<std::string> calls = {Purchase({Item("3005", "510050", 3, "P"), Item("3006", "510050", 5, "R")})};
    feeruns::Run single = feeruns::Calls("fees-shape-single", dir + "/trade.db", "", calls, "batched");
    const std::regex own("select sf_fee_total\\(.*\\) fee_total from dual");
    for (const char* rule : {"shape:rows", "shape:columns"}) {
        SCOPED_TRACE(rule);
        feeruns::Run odd = feeruns::Calls(std::string("fees-") + (rule + 6), dir + "/trade.db", "", calls, rule);
        EXPECT_EQ(single.replies, odd.replies);
        EXPECT_EQ(single.feeLogLines, odd.feeLogLines);
        size_t ownStatements = 0, reshaped = 0;
        for (const auto& s : odd.feeStatements) {
            if (std::regex_match(s, own))
                ++ownStatements;
            else
                ++reshaped;
        }
        EXPECT_EQ(feeruns::StockCount(odd.replies), ownStatements);
        EXPECT_GE(reshaped, 2u) << "a batch of each instance";
    }
}

// The record whose market is no integer fails alone before any statement; the others
// are asked in one statement all the same, each given its own fee.
TEST(Fees, RecordWithoutAnIntegerMarketInABatch) {
    const std::string dir = harness::MakeWorkdir("fees-market");
    ASSERT_TRUE(harness::BuildDb(dir + "/trade.db", true));
    ASSERT_TRUE(harness::BuildDb(dir + "/market.db", true,
                                 {"update tstockinfo set c_market_no = 'X' where vc_report_code = '600016';\n"
                                  "update tetfstocklistinfo set c_market_no = 'X' where vc_stock_code = '600016';\n"}));
    const std::vector<std::string> calls = {Purchase({Item("3005", "510050", 3, "P")})};
    feeruns::Run ok = feeruns::Calls("fees-market-ok", dir + "/trade.db", "", calls, "");
    feeruns::Run odd = feeruns::Calls("fees-market-odd", dir + "/market.db", "", calls, "");
    ASSERT_EQ(ok.feeStatements.size(), odd.feeStatements.size());
    size_t rows = 0;
    for (const auto& s : odd.feeStatements) rows += feeruns::Rows(s);
    EXPECT_EQ(49u, rows) << "every other record in a batch";
    // The other records' lines as before, in the order of the odd reply's records.
    std::map<std::string, std::string> lineOf;
    for (const auto& line : ok.feeLogLines) lineOf[line.substr(0, line.find("的"))] = line;
    std::vector<std::string> expected;
    const std::regex interCode("<stock [^>]* ic=\"([^\"]*)\"");
    const std::string& reply = odd.replies.at(0);
    for (std::sregex_iterator it(reply.begin(), reply.end(), interCode), end; it != end; ++it) {
        const std::string ic = (*it)[1];
        expected.push_back(ic == "600016.SH" ? "ERROR [CPurchasingStock::GetFare]费用参数不是整数:X"
                                             : lineOf["DEBUG [CPurchasingStock::GetFare]" + ic]);
    }
    ASSERT_EQ(50u, expected.size());
    EXPECT_EQ(expected, odd.feeLogLines);
    EXPECT_NE(std::string::npos, feeruns::StockOf(odd.replies.at(0), "600016.SH").find("sm=\"X\""));
    EXPECT_NE(std::string::npos, feeruns::StockOf(odd.replies.at(0), "600016.SH").find("fr=\"0.000000\""));
}

}  // namespace
