// The statements of the purchasing room. Request values reach them only as validated
// integer texts (the instance id) or as quoted literals.
#include "etf/PurchasingSql.h"

#include "text/SqlText.h"

namespace purchasing {

namespace {

// Holding rows of the instance's own accounts: the Shanghai pair on Shanghai rows, the
// Shenzhen pair on all others, investment type '1'.
std::string AccountFilter(const std::string& a, const HoldingAccounts& acc) {
    return a + ".vc_stockholder_id = decode(" + a + ".c_market_no, '1', " + text::SqlQuote(acc.szStockHolderSH) +
           ", " + text::SqlQuote(acc.szStockHolderSZ) + ") and " + a + ".vc_bind_seat = decode(" + a +
           ".c_market_no, '1', " + text::SqlQuote(acc.szBindSeatSH) + ", " + text::SqlQuote(acc.szBindSeatSZ) +
           ") and " + a + ".c_invest_type = '1'";
}

// The quantity the instance can deliver today, floored at 0.
std::string AvailableExpr(const std::string& a) {
    return "greatest(" + a + ".l_current_amount - " + a + ".L_SZCMT0_FROZEN_AMOUNT + " + a + ".l_sale_amount - " + a +
           ".l_etf_apply_amount - " + a + ".l_etf_redeem_amount - greatest(" + a + ".l_sale_amount + " + a +
           ".l_presale_amount - " + a + ".l_etf_apply_amount - " + a + ".l_etf_redeem_amount, 0), 0)";
}

}  // namespace

std::string EtfParamsSql(const std::string& szReportCode, const std::string& szInstanceId, bool bHasType) {
    std::string szSql =
        "select a.c_market_no, a.vc_report_code, a.vc_etf_code, a.vc_fund_code, a.VC_FUND_CODE2, "
        "a.l_report_unit, a.en_maxcash_ratio, a.l_record_num, a.en_nav, a.en_nav_percu, "
        "a.c_creationredem_type, a.en_estimatecash, a.c_import_type, " +
        std::string(bHasType ? "a.c_type" : "null c_type") +
        ", a.c_rival_market, b.l_fund_id, b.l_basecombi_id from tETFBasicInfo a, tcl_tradeinstance b "
        "where a.vc_report_code = " + text::SqlQuote(szReportCode);
    if (bHasType)
        szSql += " and (a.c_type = '1' or (a.c_type in ('2', '3', '4') and a.c_rival_market in ('1', '2')))";
    szSql += " and b.l_instance_id = " + szInstanceId;
    return szSql;
}

std::string HoldingsSql(const std::string& szBusinessType, const std::string& szReportCode,
                        const std::string& szInstanceId, const HoldingAccounts& accounts, bool bPurchaseBalance) {
    const std::string szCode = text::SqlQuote(szReportCode);
    std::string szBalances;
    if (bPurchaseBalance)
        szBalances = "nvl(a.en_purchase_balance, 0) en_purchase_balance, nvl(a.en_redeem_balance, 0) en_redeem_balance";
    else
        szBalances = "nvl(a.en_total_balance, 0) en_purchase_balance, nvl(a.en_total_balance, 0) en_redeem_balance";

    std::string szStockSql =
        "select a.c_market_no, nvl(a.l_stock_amount, 0) l_stock_amount, nvl(a.c_cash_type, '1') c_cash_type, "
        "nvl(a.en_price_ratio, 0) en_price_ratio, " + szBalances +
        ", b.vc_inter_code, b.vc_report_code, b.vc_stock_name, b.c_stop_flag, "
        "nvl(b.en_yesterday_close_price, 0) en_yesterday_close_price, nvl(" + AvailableExpr("cc") +
        ", 0) l_current_amount, (select nvl(sum(d.l_current_amount), 0) from tunitstock d where " +
        AccountFilter("d", accounts) + " and d.vc_inter_code = b.vc_inter_code) l_total_amount"
        " from tetfstocklistinfo a"
        " join tstockinfo b on b.vc_report_code = a.vc_stock_code and b.c_market_no = a.c_market_no"
        " left join (select c.* from tinstancestock c where c.l_batch_serial_no = " + szInstanceId + " and " +
        AccountFilter("c", accounts) + ") cc on cc.vc_inter_code = b.vc_inter_code"
        " where a.vc_report_code = " + szCode;

    std::string szEtfSql =
        "select a.c_market_no, 0 l_stock_amount, null c_cash_type, 0 en_price_ratio, 0 en_purchase_balance, "
        "0 en_redeem_balance, a.vc_inter_code, a.vc_report_code, a.vc_stock_name, a.c_stop_flag, "
        "nvl(a.en_yesterday_close_price, 0) en_yesterday_close_price, b.redeem_amount l_current_amount, "
        "b.redeem_amount l_total_amount from tstockinfo a"
        " join (select bb.vc_inter_code, cc.c_market_no, " + AvailableExpr("bb") +
        " redeem_amount from tinstancestock bb join tstockinfo cc on cc.vc_inter_code = bb.vc_inter_code"
        " where bb.l_batch_serial_no = " + szInstanceId + " and " + AccountFilter("bb", accounts) +
        " and cc.vc_report_code = " + szCode + ") b on a.vc_inter_code = b.vc_inter_code and a.c_market_no = b.c_market_no";

    std::string szSql;
    if (szBusinessType == "A")
        szSql = szStockSql;
    else if (szBusinessType == "B")
        szSql = szEtfSql + " union all " + szStockSql;
    return szSql;
}

}  // namespace purchasing
