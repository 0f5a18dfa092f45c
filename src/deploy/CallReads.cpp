// The tables and columns the business calls read.
#include "deploy/CallReads.h"

#include <sstream>

#include "deploy/Deployment.h"

// Names appear in the order of the table below: bits 1 and 4 together (5) give
// "get_instance_detail2, get_purchasing_info". No bits give "", and bits without an entry are
// ignored.
std::string CallNames(unsigned uCalls) {
    static const struct {
        unsigned uBit;
        const char* szName;
    } kNames[] = {{CALL_INSTANCE_DETAIL, "get_instance_detail2"},
                  {CALL_PCF_INFO, "get_pcf_info"},
                  {CALL_PURCHASING_INFO, "get_purchasing_info"}};
    std::string s;
    for (const auto& n : kNames)
        if (uCalls & n.uBit) s += (s.empty() ? "" : ", ") + std::string(n.szName);
    return s;
}

// The columns of every statement of the three calls, the optional ones (and those they bring with them) left to
// kOptionalReads.
const CallTable kCallTables[CALL_TABLE_COUNT] = {
    {"tcl_tradeinstance",
     "c_combi_type c_execute_status c_status l_asset_id l_basecombi_id l_fund_id l_instance_id l_invest_times "
     "vc_instance_no vc_inter_code1",
     CALL_INSTANCE_DETAIL | CALL_PURCHASING_INFO},
    {"tcl_tradeinstancedetail",
     "c_position_flag c_price_type c_replace_status en_amount en_amount0 en_price en_replace_amount l_instance_id "
     "vc_inter_code vc_inter_code0 vc_inter_code1 vc_inter_code2 vc_inter_code3",
     CALL_INSTANCE_DETAIL},
    {"tetfbasicinfo",
     "c_creationredem_type c_import_type c_market_no c_rival_market en_estimatecash en_maxcash_ratio en_nav "
     "en_nav_percu l_record_num l_report_unit vc_etf_code vc_fund_code vc_fund_code2 vc_report_code",
     CALL_INSTANCE_DETAIL | CALL_PURCHASING_INFO},
    {"tetfstocklistinfo", "c_cash_type c_market_no en_price_ratio l_stock_amount vc_report_code vc_stock_code",
     CALL_INSTANCE_DETAIL | CALL_PCF_INFO | CALL_PURCHASING_INFO},
    {"tstockinfo",
     "c_market_no c_stock_type c_stop_flag en_downlimited_price en_uplimited_price en_yesterday_close_price "
     "vc_inter_code vc_report_code vc_stock_name",
     CALL_INSTANCE_DETAIL | CALL_PCF_INFO | CALL_PURCHASING_INFO},
    {"tcl_revisedprice", "en_yjtpxz_price en_zjtpxz_price l_add_operator vc_inter_code", CALL_PCF_INFO},
    {"tinstancestock",
     "c_invest_type c_market_no c_position_flag l_accusale_amount l_batch_serial_no l_buy_amount l_current_amount "
     "l_etf_apply_amount l_etf_redeem_amount l_prebuy_amount l_presale_amount l_sale_amount l_szcmt0_frozen_amount "
     "vc_bind_seat vc_inter_code vc_stockholder_id",
     CALL_INSTANCE_DETAIL | CALL_PURCHASING_INFO},
    {"tunitstock", "c_invest_type c_market_no l_current_amount vc_bind_seat vc_inter_code vc_stockholder_id",
     CALL_PURCHASING_INFO},
};

// In the order of kOptionalColumns.
static_assert(OPTIONAL_READS_COUNT == OPTIONAL_COLUMN_COUNT, "one entry per optional column");
// Matched by position with the flags given to ColumnsRead. The assertion above compares only the
// counts, so a change of order in one list must be made in the other by hand. c_type has no
// companions; en_purchase_balance brings en_redeem_balance, and en_total_balance is read when it
// is absent.
const OptionalReads kOptionalReads[OPTIONAL_READS_COUNT] = {
    {"tetfbasicinfo", "c_type", "", ""},
    {"tetfstocklistinfo", "en_purchase_balance", "en_redeem_balance", "en_total_balance"},
};

namespace {

// Splits at blanks and appends to what out already holds. An empty string adds nothing, which is
// how an entry without companions or replacement works.
void AddWords(const char* szWords, std::vector<std::string>& out) {
    std::istringstream in(szWords);
    std::string w;
    while (in >> w) out.push_back(w);
}

}  // namespace

// pOptionalPresent must point to OPTIONAL_READS_COUNT flags; it is read without a null test. For
// tetfstocklistinfo the six fixed columns become eight when flag 1 is set (both balances) and
// seven when it is not (en_total_balance).
std::vector<std::string> ColumnsRead(const CallTable& t, const bool* pOptionalPresent) {
    std::vector<std::string> columns;
    AddWords(t.szColumns, columns);
    for (size_t i = 0; i < OPTIONAL_READS_COUNT; ++i) {
        const OptionalReads& o = kOptionalReads[i];
        // Compared as text, since the names come from two separate tables and their pointers need
        // not be equal.
        if (std::string(o.szTable) != t.szTable) continue;
        if (pOptionalPresent[i]) {
            columns.push_back(o.szColumn);
            AddWords(o.szWithIt, columns);
        } else {
            AddWords(o.szInstead, columns);
        }
    }
    return columns;
}

// The condition is false for every row, yet the database must still resolve the table and each
// column, so a missing one makes the statement fail. Columns a and b of t give "select a, b from t
// where 1 = 0".
std::string ReadNothingSql(const std::string& szTable, const std::vector<std::string>& columns) {
    std::string list;
    for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + c;
    // A select needs at least one expression, so an empty column list falls back to count(*).
    return "select " + (list.empty() ? std::string("count(*) n") : list) + " from " + szTable + " where 1 = 0";
}

// Where an entry names two calls, szAnswer holds both messages with "; " between them. The calls
// listed can be fewer than those reading the table: tetfstocklistinfo is read by all three, but
// only get_pcf_info is given an answer for it here.
const NeededRows kNeededRows[NEEDED_ROWS_COUNT] = {
    {"tetfbasicinfo", "查询ETF基本参数信息为空:ID; 交易实例(ID)不存在！", CALL_PURCHASING_INFO | CALL_INSTANCE_DETAIL},
    {"tetfstocklistinfo", "获取PCF【CODE】信息失败：无成份股信息", CALL_PCF_INFO},
    {"tcl_tradeinstance", "[CTradeInstanceFactory::getTradeInstance]交易实例不存在; 查询ETF基本参数信息为空:ID",
     CALL_INSTANCE_DETAIL | CALL_PURCHASING_INFO},
};

// Without a condition or grouping the count comes back as one row even for an empty table, with n
// = 0, so "no rows" can be told from a failed read.
std::string RowCountSql(const std::string& szTable) { return "select count(*) n from " + szTable; }
