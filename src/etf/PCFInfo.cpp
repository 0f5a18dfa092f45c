// PCF valuation: the column probe, the constituent query, the valuation of each
// constituent and the pcf / stock elements.
#include "etf/PCFInfo.h"

#include <cmath>

#include "error/ErrorInfo.h"
#include "text/GbkText.h"
#include "text/Arithmetic.h"
#include "text/ReadNumber.h"
#include "text/ReplyWriter.h"
#include "text/SqlText.h"
#include "text/WriteNumber.h"
#include "data/QrySQL.h"
#include "data/ResultSet.h"
#include "log/QZLog.h"
#include "platform/Platform.h"
#include "quote/HQReader.h"

// Computed in double arithmetic on every build (MOREL_DOUBLE_ARITHMETIC), as the limit
// prices are defined: 10.005 and 1.005 then round alike on both.
MOREL_DOUBLE_ARITHMETIC double RoundLimitPrice(double dValue) {
    // Adding half a cent and cutting after two decimals rounds a positive price to the nearest
    // cent: 10.126 becomes 1013.1, then 1013, then 10.13, while 10.124 becomes 10.12.
    double dScaled = (dValue + 0.005) * 100;
    return std::trunc(dScaled) / 100;
}

// The null quote matters: Calc takes it as the sign that no quote was found.
CPCFStock::CPCFStock()
    : m_dLastPrice(0),
      m_iStockAmount(0),
      m_dTotalBalance(0),
      m_dPriceRatio(0),
      m_dYjtpxzPrice(0),
      m_dZjtpxzPrice(0),
      m_dUpLimitPrice(0),
      m_dDownLimitPrice(0),
      m_pQuote(nullptr),
      m_dPreClosePrice(0) {}

// Reads the row the result set currently stands on and does not move it; GetPCFInfo advances the
// rows. Only the two limit prices are rounded, the other prices stay as stored.
void CPCFStock::SetAttribute(CResultSet& rs) {
    m_szStockCode = rs.GetString("vc_report_code");
    m_iStockAmount = rs.GetInteger("l_stock_amount");
    m_szCashType = rs.GetString("c_cash_type");
    m_szStopFlag = rs.GetString("c_stop_flag");
    m_szStockMarket = rs.GetString("c_market_no");
    m_szStockName = rs.GetString("vc_stock_name");
    m_dUpLimitPrice = RoundLimitPrice(rs.GetDouble("en_uplimited_price"));
    m_dDownLimitPrice = RoundLimitPrice(rs.GetDouble("en_downlimited_price"));
    m_dPreClosePrice = rs.GetDouble("en_yesterday_close_price");
    m_dPriceRatio = rs.GetDouble("en_price_ratio");
    // MakeStockSql gives whichever balance column it selects this one name, so nothing here
    // depends on the table's layout.
    m_dTotalBalance = rs.GetDouble("en_total_balance");
    m_dYjtpxzPrice = rs.GetDouble("en_yjtpxz_price");
    m_dZjtpxzPrice = rs.GetDouble("en_zjtpxz_price");
}

// Returns 0 for a stopped stock without looking for a quote, so 0 does not promise that m_pQuote
// is set. Calc therefore ignores the result and tests the pointer.
int32_t CPCFStock::GetHQInfo() {
    if (m_szStopFlag == "1") return 0;
    m_pQuote = ReadQuote(m_szStockMarket, m_szStockCode);
    if (m_pQuote) return 0;
    qzWriteError(CQZLog::GetInstance(), "[CPCFStock::GetHQInfo]获取行情失败！代码【%s】,市场【%s】", m_szStockCode.c_str(),
                 m_szStockMarket.c_str());
    return -1;
}

// Sets the price and its state: "1" stopped, "0" ordinary, "2" at or above the upper limit, "3" at
// or below the lower one. SetAttribute must run first, as the flag, the limits and the previous
// close come from the row.
void CPCFStock::Calc() {
    if (m_szStopFlag == "1") {
        m_szPriceState = "1";
        m_dLastPrice = m_dPreClosePrice;
        return;
    }
    m_szPriceState = "0";
    GetHQInfo();
    if (!m_pQuote) {
        // Without a quote the stock is valued at its previous close and keeps state "0", so one
        // missing quote does not fail the whole reply.
        m_dLastPrice = m_dPreClosePrice;
        return;
    }
    // The last price is compared unrounded with the rounded limits: with limits 11.00 and 9.00, a
    // price of 11.00 gives "2", 9.00 gives "3" and 10.00 stays "0".
    m_dLastPrice = hq::LastPrice(m_pQuote);
    qzWriteDebug(CQZLog::GetInstance(), "[CPCFStock::Calc]stock:%s, 最新价：%f, 涨停价：%f，跌停价：%f", m_szStockCode.c_str(),
                 m_dLastPrice, m_dUpLimitPrice, m_dDownLimitPrice);
    // The upper limit is tested first; an upper limit of 0 (none stored) counts as reached.
    if (m_dUpLimitPrice <= m_dLastPrice)
        m_szPriceState = "2";
    else if (m_dDownLimitPrice >= m_dLastPrice)
        m_szPriceState = "3";
}

std::string CPCFStock::GetXml() const {
    std::string s;
    AppendXml(s);
    return s;
}

// Appends to the caller's string, which lets GetPCFInfo write all stocks into one buffer; GetXml
// wraps this for a single element.
void CPCFStock::AppendXml(std::string& s) const {
    // Texts are written as stored; only XML-reserved characters are escaped.
    text::ReplyWriter w(s);
    w.Put("<stock");
    w.Attr(" sc", m_szStockCode);
    w.Attr(" sn", m_szStockName);
    w.FixedAttr(" lp", m_dLastPrice, 3);
    w.IntAttr(" sa", m_iStockAmount);
    w.Attr(" st", m_szPriceState);
    w.Attr(" rs", m_szCashType);
    w.FixedAttr(" rm", m_dTotalBalance, 3);
    w.FixedAttr(" pr", m_dPriceRatio, 3);
    w.FixedAttr(" prp", m_dYjtpxzPrice, 3);
    w.FixedAttr(" drp", m_dZjtpxzPrice, 3);
    w.Put("/>");
}

CPCFInfo::CPCFInfo(const std::string& szReportCode, const std::string& szOperator)
    : m_szReportCode(szReportCode), m_szOperator(szOperator) {}

std::string CPCFInfo::MakeStockSql(const std::string& szReportCode, int32_t iOperator, bool bPurchaseBalance) {
    std::string szOper = text::FormatInt(iOperator);
    std::string szSql = "select a.l_stock_amount, a.c_cash_type, a.en_price_ratio, ";
    szSql += bPurchaseBalance ? "a.en_purchase_balance en_total_balance, " : "a.en_total_balance, ";
    szSql +=
        "b.c_stop_flag, b.vc_report_code, b.c_market_no, b.vc_stock_name, b.en_uplimited_price, "
        "b.en_downlimited_price, b.en_yesterday_close_price, "
        "nvl(c.en_yjtpxz_price, 0) en_yjtpxz_price, nvl(c.en_zjtpxz_price, 0) en_zjtpxz_price "
        "from tetfstocklistinfo a "
        "join tstockinfo b on a.vc_stock_code = b.vc_report_code "
        "left join tcl_revisedprice c on c.vc_inter_code = b.vc_inter_code "
        "where a.vc_report_code = ";
    szSql += text::SqlQuote(szReportCode);
    // The left join leaves c empty for a stock without a revised price, and nvl then compares the
    // operator with itself, which keeps the stock. For operator 1001 an empty value becomes 1001
    // and passes, while a price row added by 2002 fails.
    szSql += " and nvl(c.l_add_operator, " + szOper + ") = " + szOper;
    // Stocks come out grouped by stop flag and then by code, and the reply keeps that order.
    szSql += " and b.c_stock_type = '1' order by b.c_stop_flag, b.vc_report_code";
    return szSql;
}

std::string CPCFInfo::GetPCFInfo() {
    uint32_t dwStart = platform::GetTickCount();
    qzWriteDebug(CQZLog::GetInstance(), "[CPCFInfo::GetPCFInfo]in! Instance=%s", m_szReportCode.c_str());

    // The code as the messages show it: a cut character of it cannot take the "】" after it.
    const std::string szCode = text::ValidGbk(m_szReportCode);
    // The operator number reaches the statement only as a validated integer.
    int32_t iOperator = 0;
    if (!text::ParseStrictInt(m_szOperator, &iOperator)) {
        std::string szMsg = "获取PCF【" + szCode + "】信息失败：操作员编号非法";
        qzWriteError(CQZLog::GetInstance(), "[CPCFInfo::GetPCFInfo]%s", szMsg.c_str());
        SetErrorMsg(szMsg);
        return "";
    }

    // The balance column is chosen only by a probe that answered: a probe whose statement
    // failed fails the call as the constituent query does, never reads the other column.
    bool bPurchaseBalance = false;
    std::string szSql, szResult;
    int32_t iRet = ProbeColumn("tetfstocklistinfo", "en_purchase_balance", bPurchaseBalance, szSql, szResult);
    if (iRet == 0) {
        szSql = MakeStockSql(m_szReportCode, iOperator, bPurchaseBalance);
        iRet = CQrySQL::GetInstance()->FetchSql(szSql.c_str(), szResult);
    }
    if (iRet != 0) {
        std::string szMsg = "获取PCF【" + szCode + "】信息失败：" + szResult;
        qzWriteError(CQZLog::GetInstance(), "[CPCFInfo::GetPCFInfo]%s ，szSQL = %s", szMsg.c_str(), szSql.c_str());
        SetErrorMsg(szMsg);
        return "";
    }

    CResultSet rs;
    rs.Load(std::move(szResult));
    if (rs.GetRowCount() == 0) {
        std::string szMsg = "获取PCF【" + szCode + "】信息失败：无成份股信息";
        qzWriteError(CQZLog::GetInstance(), "[CPCFInfo::GetPCFInfo]%s", szMsg.c_str());
        SetErrorMsg(szMsg);
        return "";
    }

    // The element written in one buffer; a stock line is some 120 bytes.
    std::string szPcf;
    {
        text::ReplyWriter w(szPcf);
        w.Put("<pcf");
        w.Attr(" code", m_szReportCode);
        w.Put('>');
    }
    szPcf.reserve(szPcf.size() + 16 + (size_t)rs.GetRowCount() * 192);
    while (rs.GetCurrentRow() <= rs.GetRowCount()) {
        CPCFStock stock;
        stock.SetAttribute(rs);
        stock.Calc();
        stock.AppendXml(szPcf);
        rs.Next();
    }
    szPcf += "</pcf>";
    qzWriteDebug(CQZLog::GetInstance(), "[CPCFInfo::GetPCFInfo]用时=%d", (int)(platform::GetTickCount() - dwStart));
    return szPcf;
}
