// A constituent (or the ETF) of one purchasing instance: valuation from the quote reader,
// the per-basket shares and substitution cash by cash type, and its trading fee.
#include "etf/PurchasingStock.h"

#include <algorithm>
#include <string_view>
#include <vector>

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
    // In the order of the holdings statements' columns: each look-up then takes one
    // compare (CResultSet::FindColumn).
    m_szStockMarket = rs.GetString("c_market_no");
    const int32_t iStockAmount = rs.GetInteger("l_stock_amount");
    m_szCashType = rs.GetString("c_cash_type");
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

FeeStatement::FeeStatement(const CPurchasingInfo& owner)
    : m_pFundId(&owner.m_szFundId), m_pCombiId(&owner.m_szBaseCombiId) {
    m_bFundValid = text::ParseStrictInt(owner.m_szFundId, &m_iFund);
    m_bCombiValid = text::ParseStrictInt(owner.m_szBaseCombiId, &m_iCombi);
    text::AppendSqlQuoted(m_szHolders, owner.m_szStockHolderSH);
    m_szHolders += ", ";
    text::AppendSqlQuoted(m_szHolders, owner.m_szStockHolderSZ);
    text::AppendSqlQuoted(m_szSeats, owner.m_szBindSeatSH);
    m_szSeats += ", ";
    text::AppendSqlQuoted(m_szSeats, owner.m_szBindSeatSZ);
    m_szBusiness = "decode(";
    text::AppendSqlQuoted(m_szBusiness, owner.m_szBusinessType);
    m_szBusiness += ", 'A', '2', '1')";
}

bool FeeStatement::ValuesOf(const CPurchasingStock& stock, Values& values, const std::string** ppBad) const {
    // The ids and the market reach the statement only as integers.
    int32_t iMarket = 0;
    if (!m_bFundValid) {
        *ppBad = m_pFundId;
        return false;
    }
    if (!m_bCombiValid) {
        *ppBad = m_pCombiId;
        return false;
    }
    if (!text::ParseStrictInt(stock.m_szStockMarket, &iMarket)) {
        *ppBad = &stock.m_szStockMarket;
        return false;
    }
    values.szMarket.clear();
    text::AppendInt(values.szMarket, iMarket);
    values.szMarketText.clear();
    text::AppendSqlQuoted(values.szMarketText, stock.m_szStockMarket);
    values.szInterCode.clear();
    text::AppendSqlQuoted(values.szInterCode, stock.m_szInterCode);
    values.szAmount.clear();
    text::AppendInt(values.szAmount, stock.m_iNeedAmount);
    values.szPrice.clear();
    text::AppendFixed(values.szPrice, stock.m_dEvalPrice, 6);
    values.szBalance.clear();
    text::AppendFixed(values.szBalance, stock.m_iNeedAmount * stock.m_dEvalPrice, 6);
    return true;
}

void FeeStatement::AppendChoice(std::string& szOut, const std::string& szMarketText, const std::string& szPair) {
    szOut.append("decode(", 7);
    szOut += szMarketText;
    szOut.append(", '1', ", 7);
    szOut += szPair;
    szOut += ')';
}

void FeeStatement::AppendCallWith(std::string& szOut, const Values& v, std::string_view account,
                                  std::string_view seat, std::string_view business) const {
    szOut.append("sf_fee_total(", 13);
    text::AppendInt(szOut, m_iFund);
    szOut.append(", ", 2);
    text::AppendInt(szOut, m_iCombi);
    szOut.append(", ", 2);
    szOut += v.szMarket;
    szOut.append(", ", 2);
    szOut += account;
    szOut.append(", ", 2);
    szOut += seat;
    szOut.append(", '1', ", 7);
    szOut += v.szInterCode;
    szOut.append(", ", 2);
    szOut += v.szAmount;
    szOut.append(", ", 2);
    szOut += v.szPrice;
    szOut.append(", ", 2);
    szOut += v.szBalance;
    szOut.append(", '6', '1', ", 12);
    szOut += business;
    szOut += ')';
}

void FeeStatement::AppendCall(std::string& szOut, const Values& v) const {
    std::string szAccount, szSeat;
    AppendChoice(szAccount, v.szMarketText, m_szHolders);
    AppendChoice(szSeat, v.szMarketText, m_szSeats);
    AppendCallWith(szOut, v, szAccount, szSeat, m_szBusiness);
}

void FeeStatement::FetchFees(CPurchasingStock* const* ppStocks, size_t uCount, double* pFees) {
    bool vecAsked[kMaxFeesPerStatement];  // true: the record is a column of szSql
    double vecFee[kMaxFeesPerStatement];  // the fees of the columns, in order
    // The market texts of the statement (h1/s1 first) with the names their calls read,
    // and the decodes of the one-row select as they are written.
    struct Market {
        std::string szText, szAccount, szSeat;
    };
    std::vector<Market> vecMarkets;
    std::string szDecodes;
    Values values;
    const std::string* pBad = nullptr;
    std::string szName;
    const char kTailStart[] = " from (select distinct ";
    const char kTailEnd[] = " b from dual) k";
    const size_t uTailFixed = (sizeof kTailStart - 1) + m_szBusiness.size() + (sizeof kTailEnd - 1);
    size_t uFirst = 0;
    while (uFirst < uCount) {
        // The next run of records, with a column f1, f2, ... for each whose values are valid.
        szSql.assign("select ", 7);
        vecMarkets.clear();
        szDecodes.clear();
        size_t uEnd = uFirst;
        size_t uColumns = 0;
        for (; uEnd < uCount && uEnd - uFirst < kMaxFeesPerStatement; ++uEnd) {
            vecAsked[uEnd - uFirst] = false;
            if (!ValuesOf(*ppStocks[uEnd], values, &pBad)) continue;
            size_t uSlot = 0;
            while (uSlot < vecMarkets.size() && vecMarkets[uSlot].szText != values.szMarketText) ++uSlot;
            const bool bNewMarket = uSlot == vecMarkets.size();
            const size_t uDecodesMark = szDecodes.size();
            if (bNewMarket) {
                std::string szNumber;
                text::AppendInt(szNumber, (int64_t)(uSlot + 1));
                AppendChoice(szDecodes, values.szMarketText, m_szHolders);
                szDecodes += " h" + szNumber + ", ";
                AppendChoice(szDecodes, values.szMarketText, m_szSeats);
                szDecodes += " s" + szNumber + ", ";
                vecMarkets.push_back({values.szMarketText, "k.h" + szNumber, "k.s" + szNumber});
            }
            const size_t uMark = szSql.size();
            if (uColumns > 0) szSql.append(", ", 2);
            AppendCallWith(szSql, values, vecMarkets[uSlot].szAccount, vecMarkets[uSlot].szSeat, "k.b");
            szSql.append(" f", 2);
            text::AppendInt(szSql, (int64_t)(uColumns + 1));
            if (uColumns > 0 && szSql.size() + szDecodes.size() + uTailFixed > kMaxStatementBytes) {
                szSql.resize(uMark);  // this record opens the next statement
                if (bNewMarket) {
                    szDecodes.resize(uDecodesMark);
                    vecMarkets.pop_back();
                }
                break;
            }
            vecAsked[uEnd - uFirst] = true;
            ++uColumns;
        }
        szSql += kTailStart;
        szSql += szDecodes;
        szSql += m_szBusiness;
        szSql += kTailEnd;

        // The answer is one row of the asked records' fees, columns f1.. in record order.
        bool bAnswered = false;
        if (uColumns > 1) {
            std::string szResult;
            if (CQrySQL::GetInstance()->FetchSql(szSql.c_str(), szResult) == 0) {
                rsAnswer.Load(std::move(szResult));
                bAnswered = rsAnswer.GetRowCount() == 1 && rsAnswer.Columns().size() == uColumns;
                for (size_t c = 0; bAnswered && c < uColumns; ++c) {
                    szName.assign("f", 1);
                    text::AppendInt(szName, (int64_t)(c + 1));
                    const int32_t iColumn = rsAnswer.FindColumn(szName);
                    bAnswered = iColumn == (int32_t)c;
                    vecFee[c] = rsAnswer.DoubleAt(iColumn);
                }
            }
        }
        // In record order: the answered fees with their debug lines, every other record
        // by its own statement.
        size_t uColumn = 0;
        for (size_t i = uFirst; i < uEnd; ++i) {
            CPurchasingStock& stock = *ppStocks[i];
            if (bAnswered && vecAsked[i - uFirst]) {
                pFees[i] = vecFee[uColumn++];
                stock.LogFare(pFees[i]);
            } else {
                pFees[i] = stock.GetFare(*this);
            }
        }
        uFirst = uEnd;
    }
}

double CPurchasingStock::GetFare(FeeStatement& fee) {
    const char* kFailed = "查询成分股交易费用出错。";

    // A value that is not an integer fails the fee like a failed query, before anything
    // is sent.
    FeeStatement::Values values;
    const std::string* pBad = nullptr;
    if (!fee.ValuesOf(*this, values, &pBad)) {
        std::string szErr = "费用参数不是整数:" + *pBad;
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingStock::GetFare]%s", szErr.c_str());
        SetErrorMsg(kFailed + szErr);
        return 0;
    }
    std::string& szSql = fee.szSql;
    szSql.assign("select ", 7);
    fee.AppendCall(szSql, values);
    szSql.append(" fee_total from dual", 20);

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
    LogFare(dFee);
    return dFee;
}

void CPurchasingStock::LogFare(double dFee) const {
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingStock::GetFare]%s的fee_total=%f", m_szInterCode.c_str(), dFee);
}

void CPurchasingStock::AppendStockXml(std::string& s, double dFare) {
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
