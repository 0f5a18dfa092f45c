// The basket calculation of one requested instance: the count its holdings allow, the
// passes of the cash-ratio check, and the search that passes over counts shown to fail.
//
// Why the search answers what the passes one by one would:
// `CalcInfo` lowers the basket count one pass at a time while the cash ratio exceeds
// the ETF's maximum, and each pass values every constituent: a request of 3,000 baskets
// that falls to 12 took some 3,000 passes. When the first pass fails,
// `SkipFailingCounts` looks for the lowest count shown to fail by halving over `PassAt`
// (a pass as a function of the count that changes no member), and the passes go on one
// by one below it. That answers exactly as the passes one by one would because of two
// facts. For ordinary data (shares per basket not negative; prices, cash balances and
// 1 + premium not negative and far from overflow; a premium of at least −100%; estimated
// cash not below −70% of the baskets' value) the exact ratio does not fall as the count
// rises; and a pass computes it within a relative error θ = (32k + 64)·2⁻⁵³ for k
// records. So a computed ratio above max·(1 + 4θ) at some count means an exact ratio
// above max·(1 + 3θ) there and at every greater count, whose computed ratios are then
// all above the maximum: they all fail, and no pass is needed for them. A count whose
// computed ratio lies within the margin is never skipped, since there rounding alone
// decides (`tests/basket` has such a case: the same exact ratio at every count; without
// the margin the search ends on 2 baskets where the passes end on 8). Unusual data
// falls back to passes one by one; both builds compute in IEEE double, so both end on
// the same count.
#include "etf/PurchasingInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "error/ErrorInfo.h"
#include "etf/PurchasingMath.h"
#include "log/QZLog.h"

using arith::Div32;
using arith::Mul32;

int32_t CPurchasingInfo::Calculate() {
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::Calculate]m_szBusinessType=%s", m_szBusinessType.c_str());
    if (m_szBusinessType == "B") return CalcBasketShuHui();
    return CalcBasketShenGou();
}

int32_t CPurchasingInfo::CalcBasketShenGou() {
    m_iAvailBasket = m_iMaxBasket = m_iTotalBasket;
    int32_t iStockAvail = m_iTotalBasket;
    int32_t iStockMax = m_iTotalBasket;
    qzWriteDebug(CQZLog::GetInstance(), "totalbasket = %d", m_iTotalBasket);
    // Constituents that may not be substituted by cash limit the count by holdings.
    for (const auto& pStock : m_vecStocks) {
        if (pStock->m_szCashType != "0") continue;
        qzWriteDebug(CQZLog::GetInstance(), "forbid replace: avail = %d,pcf = %d,total = %d", pStock->m_iAvailAmount,
                     pStock->m_iStockAmount, pStock->m_iTotalAmount);
        iStockAvail = pStock->m_iStockAmount == 0 ? pStock->m_iAvailAmount
                                                   : Div32(pStock->m_iAvailAmount, pStock->m_iStockAmount);
        iStockMax = pStock->m_iStockAmount == 0 ? pStock->m_iTotalAmount
                                                 : Div32(pStock->m_iTotalAmount, pStock->m_iStockAmount);
        if (iStockAvail < m_iAvailBasket) m_iAvailBasket = iStockAvail;
        if (iStockMax < m_iMaxBasket) m_iMaxBasket = iStockMax;
    }
    qzWriteDebug(CQZLog::GetInstance(), "first : availablebasket = %d,max = %d", iStockAvail, iStockMax);
    if (m_iAvailBasket > m_iTotalBasket) m_iAvailBasket = m_iTotalBasket;
    int32_t iRet = CalcInfo();
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::CalcBasketShenGou]申购可用篮子数= %d", m_iAvailBasket);
    return iRet;
}

int32_t CPurchasingInfo::CalcBasketShuHui() {
    // Without an ETF row (an empty list, or holdings without the ETF) nothing can be redeemed.
    if (!HasEtfRow())
        m_iAvailBasket = 0;
    else
        m_iAvailBasket = m_iReportUnit == 0 ? 0 : Div32(m_vecStocks.front()->m_iAvailAmount, m_iReportUnit);
    if (m_iTotalBasket < m_iAvailBasket) m_iAvailBasket = m_iTotalBasket;
    int32_t iRet = CalcInfo();
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::CalcBasketShuHui]赎回可用篮子数= %d", m_iAvailBasket);
    return iRet;
}

bool CPurchasingInfo::SharesFit(int32_t iTop) {
    // The need is basket count times shares per basket, the lack the need less what is
    // held (where that is less), capped by what the unit holds beyond it. All of them
    // run straight in the count, so the counts 1 and iTop bound every pass between.
    for (size_t i = FirstCalculated(); i < m_vecStocks.size(); ++i) {
        const CPurchasingStock& stock = *m_vecStocks[i];
        bool bFits = arith::FitsInt32((int64_t)stock.m_iTotalAmount - stock.m_iAvailAmount);
        for (int64_t iCount : {(int64_t)1, (int64_t)iTop}) {
            const int64_t iNeed = iCount * stock.m_iStockAmount;
            bFits = bFits && arith::FitsInt32(iNeed) && iNeed - stock.m_iAvailAmount <= INT32_MAX &&
                    iNeed - stock.m_iTotalAmount <= INT32_MAX;
        }
        if (!bFits) {
            qzWriteError(CQZLog::GetInstance(),
                         "[CPurchasingInfo::CalcInfo]成分股所需数量超出范围:%s, 篮子数=%d, 每篮数量=%d, 可用数量=%d, "
                         "单元数量=%d",
                         stock.m_szInterCode.c_str(), iTop, stock.m_iStockAmount, stock.m_iAvailAmount,
                         stock.m_iTotalAmount);
            SetErrorMsg("成分股所需数量超出范围:" + stock.m_szInterCode);
            return false;
        }
    }
    return true;
}

MOREL_DOUBLE_ARITHMETIC RatioPass CPurchasingInfo::PassAt(int32_t iCount, int32_t iBorrow,
                                                         std::vector<StockOutcome>* pOutcomes) const {
    const bool bCreation = m_szBusinessType == "A";
    RatioPass pass;
    pass.iIfNeedBorrow = iBorrow;
    double dCashRatioBalance = 0, dBorrowRatioBalance = 0, dCashRatioDivisor = 0;
    for (size_t i = FirstCalculated(); i < m_vecStocks.size(); ++i) {
        const CPurchasingStock& stock = *m_vecStocks[i];
        qzWriteDebug(CQZLog::GetInstance(), "CalcInfo:vc_inter_code : %s,first m_iIfNeedBorrow = %d",
                     stock.m_szInterCode.c_str(), pass.iIfNeedBorrow);
        const StockOutcome o = stock.Outcome(iCount, bCreation);
        if (pOutcomes) pOutcomes->push_back(o);
        if (o.bNeedBorrow) pass.iIfNeedBorrow = 1;
        qzWriteDebug(CQZLog::GetInstance(), "CalcInfo:second m_iIfNeedBorrow = %d", pass.iIfNeedBorrow);

        // An unknown cash type counts what it held from the pass before.
        const double dReplace = o.bKnownType ? o.dReplaceBalance : stock.m_dReplaceBalance;
        if (stock.m_szCashType == "1" || stock.m_szCashType == "2")
            pass.dTotalCash += dReplace;
        else if (stock.m_szCashType == "3" || stock.m_szCashType == "4")
            pass.dTotalCash2 += dReplace;
        pass.dReplaceCash += dReplace;
        pass.dBorrowReplaceCash += o.bKnownType ? o.dBorrowReplaceBalance : stock.m_dBorrowReplaceBalance;
        dCashRatioBalance += o.bKnownType ? o.dCashRatioBalance : stock.m_dCashRatioBalance;
        dBorrowRatioBalance += o.bKnownType ? o.dBorrowRatioBalance : stock.m_dBorrowRatioBalance;

        // The Shanghai divisor is the market value of the baskets at the last price.
        if (m_szMarketNo == "1") {
            if (stock.m_szCashType != "2")
                dCashRatioDivisor += stock.m_dLastPrice * Mul32(stock.m_iStockAmount, iCount);
            else
                dCashRatioDivisor += (bCreation ? stock.m_dPurchaseBalance : stock.m_dRedeemBalance) * iCount;
        }
    }
    if (m_szMarketNo == "1")
        dCashRatioDivisor += iCount * m_dEstimateCash;
    else
        dCashRatioDivisor = iCount * m_dNavPerCu;
    qzWriteDebug(CQZLog::GetInstance(),
                 "[CPurchasingInfo::CalcInfo]dBorrowRatioBalance=%f,dCashRatioDivisor= %f, dCashRatioBalance=%f",
                 dBorrowRatioBalance, dCashRatioDivisor, dCashRatioBalance);
    pass.dCashRatio = dCashRatioDivisor == 0 ? 0 : dCashRatioBalance / dCashRatioDivisor;
    pass.dBorrowCashRatio = dCashRatioDivisor == 0 ? 0 : dBorrowRatioBalance / dCashRatioDivisor;
    qzWriteDebug(CQZLog::GetInstance(), "CalcInfo:m_dCashRatio = %f", pass.dCashRatio);
    return pass;
}

bool CPurchasingInfo::CashRatioPass() {
    std::vector<StockOutcome> vecOutcomes;
    vecOutcomes.reserve(m_vecStocks.size());
    const RatioPass pass = PassAt(m_iAvailBasket, m_iIfNeedBorrow, &vecOutcomes);
    for (size_t i = 0; i < vecOutcomes.size(); ++i) m_vecStocks[FirstCalculated() + i]->Apply(vecOutcomes[i]);
    m_dTotalCash = pass.dTotalCash;
    m_dTotalCash2 = pass.dTotalCash2;
    m_dReplaceCash = pass.dReplaceCash;
    m_dBorrowReplaceCash = pass.dBorrowReplaceCash;
    m_dCashRatio = pass.dCashRatio;
    m_dBorrowCashRatio = pass.dBorrowCashRatio;
    m_iIfNeedBorrow = pass.iIfNeedBorrow;
    return m_dMaxCashRatio >= m_dCashRatio;
}

MOREL_DOUBLE_ARITHMETIC bool CPurchasingInfo::OrdinaryRatioData(double& dTheta) const {
    // Zero, or a positive value far from overflow and from the subnormal range.
    auto ordinary = [](double v) { return v == 0 || (v >= 0x1p-200 && v <= 0x1p200); };
    const bool bCreation = m_szBusinessType == "A";
    const bool bShanghai = m_szMarketNo == "1";
    double dPerBasket = 0;  // the divisor of one basket without the estimated cash
    size_t iRecords = 0;
    for (size_t i = FirstCalculated(); i < m_vecStocks.size(); ++i, ++iRecords) {
        const CPurchasingStock& stock = *m_vecStocks[i];
        if (stock.m_iStockAmount < 0) return false;
        if (stock.m_szCashType == "1" &&
            !(ordinary(stock.m_dEvalPrice) && stock.m_dPriceRatio >= -1 && ordinary(1 + stock.m_dPriceRatio)))
            return false;
        if (!bShanghai) continue;
        if (stock.m_szCashType != "2") {
            if (!ordinary(stock.m_dLastPrice)) return false;
            dPerBasket += stock.m_dLastPrice * stock.m_iStockAmount;
        } else {
            const double dBalance = bCreation ? stock.m_dPurchaseBalance : stock.m_dRedeemBalance;
            if (!ordinary(dBalance)) return false;
            dPerBasket += dBalance;
        }
    }
    if (bShanghai) {
        // A negative estimated cash may take up to 70% of the baskets' value.
        if (!ordinary(std::fabs(m_dEstimateCash)) || (m_dEstimateCash < 0 && -m_dEstimateCash > 0.7 * dPerBasket))
            return false;
    } else if (!ordinary(m_dNavPerCu)) {
        return false;
    }
    dTheta = (32.0 * (double)iRecords + 64.0) * 0x1p-53;
    return true;
}

int32_t CPurchasingInfo::BorrowBetween(int32_t iLow, int32_t iHigh) const {
    // A record borrows when the unit holds more than the instance and the need exceeds
    // what the instance holds; the need runs straight in the count.
    for (size_t i = FirstCalculated(); i < m_vecStocks.size(); ++i) {
        const CPurchasingStock& stock = *m_vecStocks[i];
        const int64_t iNeed = std::max((int64_t)iLow * stock.m_iStockAmount, (int64_t)iHigh * stock.m_iStockAmount);
        if (stock.m_iTotalAmount > stock.m_iAvailAmount && iNeed > stock.m_iAvailAmount) return 1;
    }
    return 0;
}

MOREL_DOUBLE_ARITHMETIC int32_t CPurchasingInfo::SkipFailingCounts(int32_t iTop, double dTopRatio,
                                                                   bool& bBorrow) const {
    bBorrow = false;
    int32_t iResume = iTop - 1;
    if (iResume <= 0) return iResume;
    double dTheta = 0;
    if (std::isnan(m_dMaxCashRatio)) {
        iResume = 0;  // no ratio is within an undefined maximum
    } else if (!OrdinaryRatioData(dTheta)) {
        qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::CalcInfo]现金替代比例的数据不寻常，逐一计算篮子数");
    } else if (m_dMaxCashRatio < 0) {
        // No ratio is below zero, so no count is within a negative maximum.
        qzWriteWarn(CQZLog::GetInstance(),
                    "[CPurchasingInfo::CalcInfo]ETF最大现金替代比例为负数：%f，任何篮子数都不满足，请检查ETF基本信息：%s",
                    m_dMaxCashRatio, m_szReportCode.c_str());
        iResume = 0;
    } else {
        // The ratio does not fall as the count rises, and a pass computes it within a
        // relative dTheta: a ratio above the maximum by more than that at some count is
        // above it at every greater count. The lowest such count is sought by halving,
        // over passes that change nothing (their borrowing is counted below).
        const double dProof = m_dMaxCashRatio * (1 + 4 * dTheta);
        if (dTopRatio > dProof) {
            int32_t iBorrow = m_iIfNeedBorrow;  // carried from probe to probe, for their debug lines
            int32_t iLow = 0, iHigh = iTop;     // iHigh is shown to fail; iLow is not, or is 0
            while (iHigh - iLow > 1) {
                const int32_t iMiddle = iLow + (iHigh - iLow) / 2;
                const RatioPass pass = PassAt(iMiddle, iBorrow, nullptr);
                iBorrow = pass.iIfNeedBorrow;
                (pass.dCashRatio > dProof ? iHigh : iLow) = iMiddle;
            }
            iResume = iLow;
        }
    }
    if (iResume < iTop - 1) {
        bBorrow = BorrowBetween(iResume + 1, iTop - 1) != 0;
        qzWriteError(CQZLog::GetInstance(),
                     "[CPurchasingInfo::CalcInfo]篮子数%d至%d的现金替代比例都大于ETF最大现金替代比例 ： %f，不再逐一计算",
                     iTop - 1, iResume + 1, m_dMaxCashRatio);
    }
    return iResume;
}

// The cash ratio is computed in IEEE double on both builds (no x87 extended precision
// on the 32-bit one), so that both end on the same count.
MOREL_DOUBLE_ARITHMETIC int32_t CPurchasingInfo::CalcInfo() {
    // A count of 0 or below ends the passes, so a negative request cannot loop forever.
    const int32_t iTop = m_iAvailBasket;
    if (iTop > 0 && !SharesFit(iTop)) {
        m_iAvailBasket = 0;
        return -1;
    }
    // The passes lower the count one by one while the cash ratio exceeds the maximum and
    // end on the first count within it, or on 0 with the values of the one-basket pass.
    // Counts that are shown to fail are passed over without their own pass.
    for (bool bFirst = true; m_iAvailBasket > 0; bFirst = false) {
        if (CashRatioPass()) break;
        qzWriteError(CQZLog::GetInstance(),
                     "申购现金替代比例： %f 大于ETF最大现金替代比例 ： %f，篮子不满足ETF申购条件！", m_dCashRatio,
                     m_dMaxCashRatio);
        if (!bFirst || m_iAvailBasket == 1) {
            --m_iAvailBasket;
            continue;
        }
        bool bBorrow = false;
        m_iAvailBasket = SkipFailingCounts(iTop, m_dCashRatio, bBorrow);
        if (bBorrow) m_iIfNeedBorrow = 1;
        if (m_iAvailBasket == 0) {
            // Every count fails: the values are those of the one-basket pass.
            m_iAvailBasket = 1;
            CashRatioPass();
            m_iAvailBasket = 0;
        }
    }
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::CalcInfo]m_dMaxCashRatio= %f", m_dMaxCashRatio);
    return 0;
}
