// A constituent (or the ETF) of one purchasing instance: valuation from the quote reader,
// the per-basket shares and substitution cash by cash type, and its trading fee.
#include "etf/PurchasingStock.h"

#include <algorithm>
#include <string_view>

#include "error/ErrorInfo.h"
#include "text/ReadNumber.h"
#include "text/ReplyWriter.h"
#include "text/SqlText.h"
#include "text/WriteNumber.h"
#include "text/XmlEscape.h"
#include "data/QrySQL.h"
#include "data/ResultSet.h"
#include "etf/PurchasingInfo.h"
#include "etf/PurchasingMath.h"
#include "log/QZLog.h"
#include "quote/HQReader.h"

using arith::Mul32;
using arith::Sub32;

CPurchasingStock::CPurchasingStock(CPurchasingInfo* pParent)
    : m_pParent(pParent),
      m_dLastPrice(0),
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

int32_t CPurchasingStock::SetAttribute(CResultSet& rs) {
    m_szStockCode = rs.GetString("vc_report_code");
    m_szStockName = rs.GetString("vc_stock_name");
    m_szStockMarket = rs.GetString("c_market_no");
    m_szCashType = rs.GetString("c_cash_type");
    m_iStockAmount = m_szCashType == "2" ? 0 : rs.GetInteger("l_stock_amount");
    m_dPriceRatio = rs.GetDouble("en_price_ratio");
    m_dPurchaseBalance = rs.GetDouble("en_purchase_balance");
    m_dRedeemBalance = rs.GetDouble("en_redeem_balance");
    m_szInterCode = rs.GetString("vc_inter_code");
    m_szStopFlag = rs.GetString("c_stop_flag");
    m_dPreClosePrice = rs.GetDouble("en_yesterday_close_price");
    m_iAvailAmount = rs.GetInteger("l_current_amount");
    m_iTotalAmount = rs.GetInteger("l_total_amount");
    ResetComputed();

    // A suspended security is not quoted: it is valued at its previous close.
    m_pQuote = nullptr;
    if (m_szStopFlag != "1") m_pQuote = ReadQuote(m_szStockMarket, m_szStockCode);
    m_dLastPrice = m_pQuote ? hq::LastPrice(m_pQuote) : m_dPreClosePrice;

    // The ETF's market decides, not the security's: only a Shanghai list that was not
    // imported as type "3" is valued at the last price.
    if (m_pParent->m_szMarketNo == "1" && m_pParent->m_szImportType != "3")
        m_dEvalPrice = m_dLastPrice;
    else
        m_dEvalPrice = m_dPreClosePrice;
    return 0;
}

MOREL_DOUBLE_ARITHMETIC int32_t CPurchasingStock::Calculate(int32_t& iNeedBorrow) {
    const int32_t iBaskets = m_pParent->m_iAvailBasket;
    const bool bCreation = m_pParent->m_szBusinessType == "A";

    int32_t iNeed = Mul32(iBaskets, m_iStockAmount);
    m_iNeedAmount = iNeed;
    int32_t iLack = Sub32(iNeed, std::min(m_iAvailAmount, iNeed));
    int32_t iUnitSurplus = Sub32(m_iTotalAmount, m_iAvailAmount);
    if (iUnitSurplus < iLack) iLack = iUnitSurplus;
    if (iLack < 0) iLack = 0;
    m_iLackAmount = iLack;
    qzWriteDebug(CQZLog::GetInstance(), "Calculate:m_iLackAmount:%d,m_iTotalAmount : %d ,m_iAvailAmount : %d",
                 m_iLackAmount, m_iTotalAmount, m_iAvailAmount);
    iNeedBorrow = (iLack > 0 && m_iTotalAmount > m_iAvailAmount) ? 1 : 0;

    double dReplace = 0;
    double dBorrowReplace = 0;
    if (m_szCashType == "0") {
        m_iUseAmount = iNeed;
        m_dReplaceBalance = m_dBorrowReplaceBalance = 0;
        m_dCashRatioBalance = m_dBorrowRatioBalance = 0;
        return 0;
    } else if (m_szCashType == "1") {
        if (bCreation) {
            m_iUseAmount = iNeed <= m_iAvailAmount ? iNeed : m_iAvailAmount;
            if (m_iUseAmount < 0) m_iUseAmount = 0;
        } else {
            m_iUseAmount = iNeed;
        }
        dReplace = (double)Sub32(iNeed, m_iUseAmount) * m_dEvalPrice * (1 + m_dPriceRatio);
        dBorrowReplace = m_iTotalAmount > iNeed
                             ? 0
                             : (double)Sub32(iNeed, m_iTotalAmount) * m_dEvalPrice * (1 + m_dPriceRatio);
    } else if (m_szCashType == "2" || m_szCashType == "4") {
        m_iUseAmount = 0;
        dReplace = dBorrowReplace = iBaskets * (bCreation ? m_dPurchaseBalance : m_dRedeemBalance);
    } else if (m_szCashType == "3") {
        m_iUseAmount = 0;
        dReplace = dBorrowReplace = bCreation ? iBaskets * m_dPurchaseBalance * (1 + m_dPriceRatio)
                                              : iBaskets * m_dRedeemBalance * (1 - m_dPriceRatio);
    } else {
        return 0;  // an unknown type keeps the values of the previous pass
    }

    qzWriteDebug(CQZLog::GetInstance(), "aaaaaaaaaaaaaaaa : cashtype = %s, code = %s,replacebalance = %f",
                 m_szCashType.c_str(), m_szInterCode.c_str(), dReplace);
    m_dReplaceBalance = dReplace;
    m_dBorrowReplaceBalance = dBorrowReplace;
    // Only substitution of type "1" counts toward the cash substitution ratio.
    if (m_szCashType == "1") {
        m_dCashRatioBalance = dReplace;
        m_dBorrowRatioBalance = dBorrowReplace;
    } else {
        m_dCashRatioBalance = m_dBorrowRatioBalance = 0;
    }
    return 0;
}

FeeStatement::FeeStatement(const CPurchasingInfo& owner) {
    bFundValid = text::ParseStrictInt(owner.m_szFundId, &iFund);
    bCombiValid = text::ParseStrictInt(owner.m_szBaseCombiId, &iCombi);
    szHolders.reserve(32 + owner.m_szStockHolderSH.size() + owner.m_szStockHolderSZ.size());
    text::AppendSqlQuoted(szHolders, owner.m_szStockHolderSH);
    szHolders += ", ";
    text::AppendSqlQuoted(szHolders, owner.m_szStockHolderSZ);
    szHolders += "), decode(";
    szSeats.reserve(32 + owner.m_szBindSeatSH.size() + owner.m_szBindSeatSZ.size());
    text::AppendSqlQuoted(szSeats, owner.m_szBindSeatSH);
    szSeats += ", ";
    text::AppendSqlQuoted(szSeats, owner.m_szBindSeatSZ);
    szSeats += "), '1', ";
    szTail = ", '6', '1', decode(";
    text::AppendSqlQuoted(szTail, owner.m_szBusinessType);
    szTail += ", 'A', '2', '1')) fee_total from dual";
}

double CPurchasingStock::GetFare(FeeStatement& fee) {
    const CPurchasingInfo& owner = *m_pParent;
    const char* kFailed = "查询成分股交易费用出错。";

    // The ids and the market reach the statement only as integers; a value that is not
    // one fails the fee like a failed query, before anything is sent.
    int32_t iMarket = 0;
    const std::string* pBad = nullptr;
    if (!fee.bFundValid)
        pBad = &owner.m_szFundId;
    else if (!fee.bCombiValid)
        pBad = &owner.m_szBaseCombiId;
    else if (!text::ParseStrictInt(m_szStockMarket, &iMarket))
        pBad = &m_szStockMarket;
    if (pBad) {
        std::string szErr = "费用参数不是整数:" + *pBad;
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingStock::GetFare]%s", szErr.c_str());
        SetErrorMsg(kFailed + szErr);
        return 0;
    }

    // One statement per constituent, written into the buffer of the last one; the
    // instance's accounts, seats and business type come written already.
    std::string& szSql = fee.szSql;
    szSql.clear();
    text::ReplyWriter w(szSql);
    w.Reserve(40 + 3 * text::kMaxNumberText);
    w.Put("select sf_fee_total(");
    w.Int(fee.iFund);
    w.Put(", ");
    w.Int(fee.iCombi);
    w.Put(", ");
    w.Int(iMarket);
    w.Put(", decode(");
    w.Finish();
    text::AppendSqlQuoted(szSql, m_szStockMarket);
    szSql.append(", '1', ", 7);
    szSql += fee.szHolders;
    text::AppendSqlQuoted(szSql, m_szStockMarket);
    szSql.append(", '1', ", 7);
    szSql += fee.szSeats;
    text::AppendSqlQuoted(szSql, m_szInterCode);
    w.Reserve(8 + 3 * text::kMaxNumberText);
    w.Put(", ");
    w.Int(m_iNeedAmount);
    w.Put(", ");
    w.Fixed(m_dEvalPrice, 6);
    w.Put(", ");
    w.Fixed(m_iNeedAmount * m_dEvalPrice, 6);
    w.Finish();
    szSql += fee.szTail;

    std::string szResult;
    if (CQrySQL::GetInstance()->FetchSql(szSql.c_str(), szResult) != 0) {
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingStock::GetFare]查询成分股交易费用出错。ssSQL = %s",
                     szSql.c_str());
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingStock::GetFare]%s", szResult.c_str());
        SetErrorMsg(kFailed + szResult);
        return 0;
    }
    CResultSet& rs = fee.rsAnswer;
    rs.Load(std::move(szResult));
    double dFee = rs.GetDouble("fee_total");
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingStock::GetFare]%s的fee_total=%f", m_szInterCode.c_str(), dFee);
    return dFee;
}

void CPurchasingStock::AppendStockXml(std::string& s, FeeStatement& fee) {
    double dFare = GetFare(fee);
    text::ReplyWriter w(s);
    // Six decimals; a zero product with a negative factor (-0.0) writes as 0.000000.
    auto real = [&w](std::string_view name, double dValue) { w.FixedAttr(name, dValue == 0 ? 0.0 : dValue, 6); };
    w.Put("<stock");
    w.Attr(" sc", m_szStockCode);
    w.Attr(" sn", m_szStockName);
    w.Attr(" sm", m_szStockMarket);
    w.Attr(" ic", m_szInterCode);
    real(" lp", m_dLastPrice);
    real(" ep", m_dEvalPrice);
    w.IntAttr(" pa", m_iNeedAmount);
    w.IntAttr(" apa", m_iUseAmount);
    real(" car", m_dPriceRatio);
    real(" cab", m_dReplaceBalance);
    real(" fr", dFare);
    w.IntAttr(" nba", m_iLackAmount);
    w.Put("/>");
}
