// The fee statements of an instance as built, without a database: the runs they cut the
// records into, their bounds, and the records that only their own statement can ask.
#include "etf/FeeBatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compares the SQL built by FeeBatch with literal text and checks how records are shared out among
// runs, with no database involved. Accounts and Records supply the input: one holder contains a
// quote so that escaping shows, and the markets alternate between two texts so that a statement
// needs two pairs of decodes. The tests go from a single record to exact text for three, then to
// the count and byte limits, and last to values that are not integers.
FeeAccounts Accounts(const std::string& fund = "101") {
    FeeAccounts a;
    a.szFundId = fund;
    a.szBaseCombiId = "10111";
    a.szHolderSH = "A1";
    a.szSeatSH = "S1";
    a.szHolderSZ = "B'2";
    a.szSeatSZ = "S2";
    a.szBusinessType = "A";
    return a;
}

std::vector<FeeRecord> Records(size_t n, const std::string& code = "600000.SH") {
    std::vector<FeeRecord> v(n);
    for (size_t i = 0; i < n; ++i) {
        // The markets run 2, 1, 1, 2, so the first slot belongs to market 2 and a run of two or
        // more records from the start holds both texts.
        v[i].szMarket = i % 3 == 0 ? "2" : "1";
        v[i].szInterCode = code + std::to_string(i);
        v[i].iAmount = 100 * (int32_t)(i + 1);
        v[i].dPrice = 5.43;
    }
    return v;
}

TEST(FeeBatch, OwnStatementOfARecord) {
    std::vector<FeeRecord> records(1);
    // 21600 times 5.43 is the balance 117288.000000 expected below.
    records[0] = {"2", "000001.SZ", 21600, 5.43};
    FeeBatch batch(Accounts(), records);
    EXPECT_EQ("select sf_fee_total(101, 10111, 2, decode('2', '1', 'A1', 'B''2'), decode('2', '1', 'S1', 'S2'), "
              "'1', '000001.SZ', 21600, 5.430000, 117288.000000, '6', '1', decode('A', 'A', '2', '1')) "
              "fee_total from dual",
              batch.OwnCall(0).szSql);
    ASSERT_EQ(1u, batch.Runs().size());
    // The run still exists and covers the record; only its statement is empty.
    EXPECT_EQ("", batch.Runs()[0].szSql) << "a record alone is asked by its own statement";
}

TEST(FeeBatch, StatementOfSeveralRecords) {
    std::vector<FeeRecord> records = Records(3);
    FeeBatch batch(Accounts(), records);
    ASSERT_EQ(1u, batch.Runs().size());
    // Record 0 brings h1 and s1 for market 2, record 1 brings h2 and s2 for market 1, and record 2
    // reuses them, so three calls need two pairs.
    EXPECT_EQ("select sf_fee_total(101, 10111, 2, k.h1, k.s1, '1', '600000.SH0', 100, 5.430000, 543.000000, "
              "'6', '1', k.b) f1, sf_fee_total(101, 10111, 1, k.h2, k.s2, '1', '600000.SH1', 200, 5.430000, "
              "1086.000000, '6', '1', k.b) f2, sf_fee_total(101, 10111, 1, k.h2, k.s2, '1', '600000.SH2', 300, "
              "5.430000, 1629.000000, '6', '1', k.b) f3 from (select distinct decode('2', '1', 'A1', 'B''2') h1, "
              "decode('2', '1', 'S1', 'S2') s1, decode('1', '1', 'A1', 'B''2') h2, decode('1', '1', 'S1', 'S2') s2, "
              "decode('A', 'A', '2', '1') b from dual) k",
              batch.Runs()[0].szSql);
    EXPECT_EQ((std::vector<size_t>{0, 1, 2}), batch.Runs()[0].vecColumns);
}

// Every record in exactly one run, in order; no statement past its bounds; a statement
// only for two records or more.
TEST(FeeBatch, RunsCoverTheRecordsWithinTheirBounds) {
    struct Case {
        const char* what;
        size_t records;
        std::string code;  // long codes make the bytes the bound
        size_t runs;
    };
    // 601 records split into 300, 300 and 1. With 400-character codes a column takes about 500
    // bytes, so some 98 fit into 49,152 bytes and 300 records need a fourth run.
    const Case cases[] = {
        {"none", 0, "6", 0},
        {"one statement", 300, "600000.SH", 1},
        {"by the count of records", 601, "600000.SH", 3},
        {"by the bytes", 300, std::string(400, 'C'), 4},
    };
    for (const Case& c : cases) {
        std::vector<FeeRecord> records = Records(c.records, c.code);
        FeeBatch batch(Accounts(), records);
        EXPECT_EQ(c.runs, batch.Runs().size()) << c.what;
        // Each run must start where the one before ended, which rules out gaps and overlaps; the
        // check after the loop proves that the last run reaches the end.
        size_t next = 0;
        for (const FeeBatch::Run& run : batch.Runs()) {
            EXPECT_EQ(next, run.uFirst) << c.what;
            EXPECT_LE(run.uEnd - run.uFirst, FeeBatch::kMaxFeesPerStatement) << c.what;
            EXPECT_LE(run.szSql.size(), FeeBatch::kMaxStatementBytes) << c.what;
            EXPECT_EQ(run.vecColumns.size() > 1, !run.szSql.empty()) << c.what;
            // This holds only because the markets made by Records are all integers; a skipped
            // record would make the span larger than the column count.
            EXPECT_EQ(run.uEnd - run.uFirst, run.vecColumns.size()) << c.what;
            next = run.uEnd;
        }
        EXPECT_EQ(c.records, next) << c.what;
    }
}

TEST(FeeBatch, ValuesThatAreNotIntegersKeepTheirRecordsOut) {
    std::vector<FeeRecord> records = Records(4);
    records[1].szMarket = "X";
    FeeBatch batch(Accounts(), records);
    ASSERT_EQ(1u, batch.Runs().size());
    // Columns are numbered without the skipped record, so f2 answers record 2, not record 1.
    EXPECT_EQ((std::vector<size_t>{0, 2, 3}), batch.Runs()[0].vecColumns);
    EXPECT_EQ(4u, batch.Runs()[0].uEnd);
    EXPECT_EQ("", batch.OwnCall(1).szSql);
    EXPECT_EQ("X", batch.OwnCall(1).szNotInteger);

    // An id that is not an integer: no record has a statement.
    FeeBatch noFund(Accounts("F-1"), records);
    ASSERT_EQ(1u, noFund.Runs().size());
    EXPECT_TRUE(noFund.Runs()[0].vecColumns.empty());
    EXPECT_EQ("", noFund.Runs()[0].szSql);
    // Record 1 also has the market "X", yet "F-1" is reported because the ids are checked first.
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ("F-1", noFund.OwnCall(i).szNotInteger);
}

}  // namespace
