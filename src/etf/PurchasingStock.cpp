// A constituent (or the ETF) of one purchasing instance: valuation from the quote reader,
// the per-basket shares and substitution cash by cash type, and its trading fee.
#include "etf/PurchasingStock.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "error/ErrorInfo.h"
#include "text/Arithmetic.h"
#include "etf/PurchasingMath.h"
#include "text/ReplyWriter.h"
#include "data/QrySQL.h"
#include "data/ResultSet.h"
#include "log/QZLog.h"
#include "quote/HQReader.h"

using arith::Mul32;
using arith::Sub32;

// Turns one holdings row and a basket count into the shares to use, the shortfall to borrow and
// the cash paid in place of shares, then writes the result as XML. SetAttribute has to run first:
// it loads the row, clears earlier results and fixes the valuation price that Outcome multiplies
// by. Outcome leaves the record unchanged and returns its values, Apply copies them into the
// members, and Calculate does both. FeeValues and AppendStockXml read those members, so they show
// the outcome applied last.
CPurchasingStock::CPurchasingStock()
    : m_dLastPrice(0),
      m_dEvalPrice(0),
      m_iNeedAmount(0),
      m_iUseAmount(0),
      m_dReplaceBalance(0),
      m_dBorrowReplaceBalance(0),
      m_dCashRatioBalance(0),
      m_dBorrowRatioBalance(0),
      m_iLackAmount(0),
      m_iStockAmount(0),
      m_dRedeemBalance(0),
      m_dPurchaseBalance(0),
      m_dPreClosePrice(0),
      m_iAvailAmount(0),
      m_iTotalAmount(0),
      m_dPriceRatio(0),
      m_pQuote(nullptr) {}

// Clears prices and worked-out amounts but leaves the columns of the row alone. It matters because
// Apply keeps earlier amounts for an unknown cash type: without this step a refilled record could
// show the amounts of the row before.
void CPurchasingStock::ResetComputed() {
    m_dLastPrice = 0;
    m_dEvalPrice = 0;
    m_iNeedAmount = 0;
    m_iUseAmount = 0;
    m_dReplaceBalance = 0;
    m_dBorrowReplaceBalance = 0;
    m_dCashRatioBalance = 0;
    m_dBorrowRatioBalance = 0;
    m_iLackAmount = 0;
}

int32_t CPurchasingStock::SetAttribute(CResultSet& rs, bool bAtLastPrice) {
    // In the order of the holdings statements' columns: each look-up then takes one
    // compare (CResultSet::FindColumn).
    m_szStockMarket = rs.GetString("c_market_no");
    const int32_t iStockAmount = rs.GetInteger("l_stock_amount");
    m_szCashType = rs.GetString("c_cash_type");
    // With 0 shares per basket the need is 0 for every basket count, so a type "2" record is
    // settled by its fixed cash alone.
    m_iStockAmount = m_szCashType == "2" ? 0 : iStockAmount;
    m_dPriceRatio = rs.GetDouble("en_price_ratio");
    m_dPurchaseBalance = rs.GetDouble("en_purchase_balance");
    m_dRedeemBalance = rs.GetDouble("en_redeem_balance");
    m_szInterCode = rs.GetString("vc_inter_code");
    m_szStockCode = rs.GetString("vc_report_code");
    m_szStockName = rs.GetString("vc_stock_name");
    m_szStopFlag = rs.GetString("c_stop_flag");
    m_dPreClosePrice = rs.GetDouble("en_yesterday_close_price");
    m_iAvailAmount = rs.GetInteger("l_current_amount");
    m_iTotalAmount = rs.GetInteger("l_total_amount");
    ResetComputed();

    // A suspended security is not quoted: it is valued at its previous close.
    m_pQuote = nullptr;
    if (m_szStopFlag != "1") m_pQuote = ReadQuote(m_szStockMarket, m_szStockCode);
    // A null quote covers both a suspended security and one for which the reader returned nothing;
    // either way the previous close stands in as the last price.
    m_dLastPrice = m_pQuote ? hq::LastPrice(m_pQuote) : m_dPreClosePrice;

    m_dEvalPrice = bAtLastPrice ? m_dLastPrice : m_dPreClosePrice;
    return 0;
}

MOREL_DOUBLE_ARITHMETIC StockOutcome CPurchasingStock::Outcome(int32_t iBaskets, bool bCreation) const {
    StockOutcome o;
    const int32_t iNeed = Mul32(iBaskets, m_iStockAmount);
    o.iNeedAmount = iNeed;
    // Example: need 1000, available 600, unit total 900. The instance is 400 short, the unit holds
    // 300 beyond the instance's quantity, so 300 is the lack and the other 100 cannot be borrowed.
    // The min keeps the shortfall at 0 when more is available than needed.
    int32_t iLack = Sub32(iNeed, std::min(m_iAvailAmount, iNeed));
    int32_t iUnitSurplus = Sub32(m_iTotalAmount, m_iAvailAmount);
    if (iUnitSurplus < iLack) iLack = iUnitSurplus;
    // A unit total below the available quantity gives a negative surplus, which means nothing can
    // be borrowed.
    if (iLack < 0) iLack = 0;
    o.iLackAmount = iLack;
    qzWriteDebug(CQZLog::GetInstance(), "Calculate:m_iLackAmount:%d,m_iTotalAmount : %d ,m_iAvailAmount : %d", iLack,
                 m_iTotalAmount, m_iAvailAmount);
    // Sub32 can wrap to a positive surplus, so the two quantities are also compared directly.
    o.bNeedBorrow = iLack > 0 && m_iTotalAmount > m_iAvailAmount;

    // Type "0" allows no cash: the full need counts as used even when less is available, and the
    // balances stay 0. Marking the type as known lets Apply write those zeros over older values.
    if (m_szCashType == "0") {
        o.bKnownType = true;
        o.iUseAmount = iNeed;
        return o;
    } else if (m_szCashType == "1") {
        if (bCreation) {
            // A creation uses only what is available, and the rest becomes cash below. A
            // redemption uses the full need, which leaves no shares to replace.
            o.iUseAmount = iNeed <= m_iAvailAmount ? iNeed : m_iAvailAmount;
            if (o.iUseAmount < 0) o.iUseAmount = 0;
        } else {
            o.iUseAmount = iNeed;
        }
        // Example: need 1000, used 600, price 10 and ratio 0.1 give 400 x 10 x 1.1 = 4400.
        o.dReplaceBalance = (double)Sub32(iNeed, o.iUseAmount) * m_dEvalPrice * (1 + m_dPriceRatio);
        // The same cash if the unit's whole quantity could be used: with a need of 1000 and a
        // total of 900, 100 x 10 x 1.1 = 1100. A total above the need would make the difference
        // negative, hence the 0.
        o.dBorrowReplaceBalance = m_iTotalAmount > iNeed
                                      ? 0
                                      : (double)Sub32(iNeed, m_iTotalAmount) * m_dEvalPrice * (1 + m_dPriceRatio);
        // Only substitution of type "1" counts toward the cash substitution ratio.
        o.dCashRatioBalance = o.dReplaceBalance;
        o.dBorrowRatioBalance = o.dBorrowReplaceBalance;
    } else if (m_szCashType == "2" || m_szCashType == "4") {
        // Cash per basket comes straight from the row, so borrowing cannot lower it and both
        // balances are equal. No shares are used, though a type "4" record may still report a
        // need.
        o.dReplaceBalance = o.dBorrowReplaceBalance = iBaskets * (bCreation ? m_dPurchaseBalance : m_dRedeemBalance);
    } else if (m_szCashType == "3") {
        // The ratio raises the cash in a creation and lowers it in a redemption: 2 baskets at 5000
        // with ratio 0.1 give 11000 or 9000.
        o.dReplaceBalance = o.dBorrowReplaceBalance = bCreation ? iBaskets * m_dPurchaseBalance * (1 + m_dPriceRatio)
                                                                : iBaskets * m_dRedeemBalance * (1 - m_dPriceRatio);
    } else {
        return o;  // an unknown type keeps the values of the previous pass
    }
    o.bKnownType = true;
    qzWriteDebug(CQZLog::GetInstance(), "aaaaaaaaaaaaaaaa : cashtype = %s, code = %s,replacebalance = %f",
                 m_szCashType.c_str(), m_szInterCode.c_str(), o.dReplaceBalance);
    return o;
}

void CPurchasingStock::Apply(const StockOutcome& o) {
    m_iNeedAmount = o.iNeedAmount;
    m_iLackAmount = o.iLackAmount;
    // Need and lack do not depend on the cash type and are taken above in any case; the remaining
    // fields of an unknown type are only defaults and must not overwrite the members.
    if (!o.bKnownType) return;
    m_iUseAmount = o.iUseAmount;
    m_dReplaceBalance = o.dReplaceBalance;
    m_dBorrowReplaceBalance = o.dBorrowReplaceBalance;
    m_dCashRatioBalance = o.dCashRatioBalance;
    m_dBorrowRatioBalance = o.dBorrowRatioBalance;
}

// The flag is overwritten on each call, not accumulated, so a caller going through several records
// has to combine the results itself.
int32_t CPurchasingStock::Calculate(int32_t iBaskets, bool bCreation, int32_t& iNeedBorrow) {
    const StockOutcome o = Outcome(iBaskets, bCreation);
    Apply(o);
    iNeedBorrow = o.bNeedBorrow ? 1 : 0;
    return 0;
}

// Reads the needed amount, not the used one, so an outcome must have been applied; straight after
// SetAttribute the amount is still 0.
FeeRecord CPurchasingStock::FeeValues() const {
    return {m_szStockMarket, m_szInterCode, m_iNeedAmount, m_dEvalPrice};
}

// A result of 0 can be a real zero fee or a failure; the error message set on the failure paths is
// what tells them apart.
double CPurchasingStock::GetFare(const FeeCall& call) const {
    const std::string szFailed = "查询成分股交易费用出错。";
    // A value that is not an integer fails the fee like a failed query, before anything
    // is sent.
    if (call.szSql.empty()) {
        const std::string szErr = "费用参数不是整数:" + call.szNotInteger;
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingStock::GetFare]%s", szErr.c_str());
        SetErrorMsg(szFailed + szErr);
        return 0;
    }
    std::string szResult;
    // The same string receives the result data on success and the error text on failure.
    if (CQrySQL::GetInstance()->FetchSql(call.szSql.c_str(), szResult) != 0) {
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingStock::GetFare]查询成分股交易费用出错。ssSQL = %s",
                     call.szSql.c_str());
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingStock::GetFare]%s", szResult.c_str());
        SetErrorMsg(szFailed + szResult);
        return 0;
    }
    CResultSet rs;
    rs.Load(std::move(szResult));
    const double dFee = rs.GetDouble("fee_total");
    LogFare(dFee);
    return dFee;
}

void CPurchasingStock::LogFare(double dFee) const {
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingStock::GetFare]%s的fee_total=%f", m_szInterCode.c_str(), dFee);
}

// The fee is passed in because the record does not store it. Each attribute name carries its own
// leading space, which separates it from what was written before.
void CPurchasingStock::AppendStockXml(std::string& s, double dFare) const {
    text::ReplyWriter w(s);
    using Text = std::pair<std::string_view, const std::string*>;
    w.Put("<stock");
    for (const Text& a : {Text{" sc", &m_szStockCode}, Text{" sn", &m_szStockName}, Text{" sm", &m_szStockMarket},
                          Text{" ic", &m_szInterCode}})
        w.Attr(a.first, *a.second);
    purchasing::Real6Attr(w, " lp", m_dLastPrice);
    purchasing::Real6Attr(w, " ep", m_dEvalPrice);
    w.IntAttr(" pa", m_iNeedAmount);
    w.IntAttr(" apa", m_iUseAmount);
    purchasing::Real6Attr(w, " car", m_dPriceRatio);
    purchasing::Real6Attr(w, " cab", m_dReplaceBalance);
    purchasing::Real6Attr(w, " fr", dFare);
    w.IntAttr(" nba", m_iLackAmount);
    w.Put("/>");
}
