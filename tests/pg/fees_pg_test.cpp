// The fees of get_purchasing_info asked in few statements per instance, on a PostgreSQL
// server: the same replies and fee lines as with one statement per record, and the
// database's fee function failing for one security inside a batch answered as when that
// security's statement fails alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PgServer.h"
#include "fees/FeeRuns.h"
#include "support/Harness.h"

namespace {

using feeruns::Item;
using feeruns::Purchase;

TEST(PgFees, SameRepliesAsOneStatementPerRecord) {
    PG_REQUIRE_SERVER();
    for (const feeruns::Variant& v : feeruns::Variants()) {
        SCOPED_TRACE(v.name);
        const std::string dir = harness::MakeWorkdir(std::string("pg-fees-") + v.name);
        const std::string db = pgtest::UniqueDbName("fees");
        std::string quotes;
        if (v.generated) {
            quotes = dir + "/quotes.csv";
            ASSERT_TRUE(pgtest::GenerateDb(v.generated, db, quotes));
        } else {
            ASSERT_TRUE(pgtest::BuildDb(db, true));
        }
        feeruns::Run batched =
            feeruns::Calls(std::string("pg-fees-batched-") + v.name, pgtest::DbUrl(db), quotes, v.calls, "");
        feeruns::Run single =
            feeruns::Calls(std::string("pg-fees-single-") + v.name, pgtest::DbUrl(db), quotes, v.calls, "batched");
        feeruns::ExpectSameAsOneStatementPerRecord(batched, single, v.instances, 10);
        // The same fees as SQLite's function gives.
        if (!v.generated) {
            const std::string lite = dir + "/trade.db";
            ASSERT_TRUE(harness::BuildDb(lite, true));
            feeruns::Run onLite = feeruns::Calls(std::string("pg-fees-lite-") + v.name, lite, quotes, v.calls, "");
            EXPECT_EQ(onLite.replies, batched.replies);
        }
        pgtest::DropDb(db);
    }
}

TEST(PgFees, DatabaseFunctionFailingForOneSecurity) {
    PG_REQUIRE_SERVER();
    const std::string db = pgtest::UniqueDbName("feefail");
    ASSERT_TRUE(pgtest::BuildDb(db, true));
    const std::vector<std::string> calls = {Purchase({Item("3005", "510050", 3, "P")}), "get_pcf_info\t510050|1001"};
    feeruns::Run ok = feeruns::Calls("pg-feefail-ok", pgtest::DbUrl(db), "", calls, "");
    pgtest::DropDb(db);

    // The fee function raises for one security, as a fee rule missing from the trading
    // system's tables would.
    const std::string failing = R"SQL(
alter function sf_fee_total(integer, integer, integer, text, text, text, text, integer, numeric, numeric,
                            text, text, text) rename to sf_fee_total_of_rules;
create function sf_fee_total(fund integer, combi integer, market integer, account text, seat text, kind text,
                             code text, amount integer, price numeric, balance numeric, fee_kind text,
                             direction text, business text)
  returns double precision language plpgsql as $$
begin
  if code = '600016.SH' then
    raise exception 'no fee rule for %', code;
  end if;
  return sf_fee_total_of_rules(fund, combi, market, account, seat, kind, code, amount, price, balance, fee_kind,
                               direction, business);
end $$;
)SQL";
    ASSERT_TRUE(pgtest::BuildDb(db, true, {failing}));
    feeruns::Run failed = feeruns::Calls("pg-feefail-one", pgtest::DbUrl(db), "", calls, "");
    ASSERT_GT(failed.feeLogLines.size(), 5u);
    const std::string& errorLine = failed.feeLogLines.at(5);
    ASSERT_EQ(0u, errorLine.find("ERROR [CPurchasingStock::GetFare]")) << errorLine;
    const std::string errorText = errorLine.substr(std::string("ERROR [CPurchasingStock::GetFare]").size());
    EXPECT_NE(std::string::npos, errorText.find("no fee rule for 600016.SH")) << errorText;
    feeruns::ExpectOneFeeFailed(ok, failed, "600016.SH", errorText);
    pgtest::DropDb(db);
}

}  // namespace
