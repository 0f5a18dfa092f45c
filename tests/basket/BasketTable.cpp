// The table of basket cases and the pass loop the calculation must agree with.
#include "BasketTable.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "error/ErrorInfo.h"
#include "text/Arithmetic.h"
#include "etf/PurchasingInfo.h"
#include "etf/PurchasingMath.h"

namespace baskettable {
namespace {

using arith::Div32;
using arith::Mul32;

// The basket calculation as it was: the cash-ratio check lowers the count one basket per
// pass while the ratio exceeds the maximum. In IEEE double on both builds, as the
// calculation is.
MOREL_DOUBLE_ARITHMETIC void LoopCalcInfo(CPurchasingInfo& p) {
    const bool bCreation = p.m_szBusinessType == "A";
    const size_t iFirst = p.HasEtfRow() ? 1 : 0;
    while (p.m_iAvailBasket > 0) {
        p.m_dReplaceCash = p.m_dBorrowReplaceCash = p.m_dCashRatio = p.m_dTotalCash = p.m_dTotalCash2 = 0;
        double dCashRatioBalance = 0, dBorrowRatioBalance = 0, dCashRatioDivisor = 0;
        for (size_t i = iFirst; i < p.m_vecStocks.size(); ++i) {
            CPurchasingStock& stock = *p.m_vecStocks[i];
            int32_t iNeedBorrow = 0;
            stock.Calculate(p.m_iAvailBasket, bCreation, iNeedBorrow);
            if (iNeedBorrow == 1 && p.m_iIfNeedBorrow == 0) p.m_iIfNeedBorrow = 1;
            if (stock.m_szCashType == "1" || stock.m_szCashType == "2")
                p.m_dTotalCash += stock.m_dReplaceBalance;
            else if (stock.m_szCashType == "3" || stock.m_szCashType == "4")
                p.m_dTotalCash2 += stock.m_dReplaceBalance;
            p.m_dReplaceCash += stock.m_dReplaceBalance;
            p.m_dBorrowReplaceCash += stock.m_dBorrowReplaceBalance;
            dCashRatioBalance += stock.m_dCashRatioBalance;
            dBorrowRatioBalance += stock.m_dBorrowRatioBalance;
            if (p.m_szMarketNo == "1") {
                if (stock.m_szCashType != "2")
                    dCashRatioDivisor += stock.m_dLastPrice * Mul32(stock.m_iStockAmount, p.m_iAvailBasket);
                else
                    dCashRatioDivisor +=
                        (bCreation ? stock.m_dPurchaseBalance : stock.m_dRedeemBalance) * p.m_iAvailBasket;
            }
        }
        if (p.m_szMarketNo == "1")
            dCashRatioDivisor += p.m_iAvailBasket * p.m_dEstimateCash;
        else
            dCashRatioDivisor = p.m_iAvailBasket * p.m_dNavPerCu;
        p.m_dCashRatio = dCashRatioDivisor == 0 ? 0 : dCashRatioBalance / dCashRatioDivisor;
        p.m_dBorrowCashRatio = dCashRatioDivisor == 0 ? 0 : dBorrowRatioBalance / dCashRatioDivisor;
        if (p.m_dMaxCashRatio >= p.m_dCashRatio) break;
        --p.m_iAvailBasket;
    }
}

void LoopCalculate(CPurchasingInfo& p) {
    if (p.m_szBusinessType == "B") {
        p.m_iAvailBasket = !p.HasEtfRow() || p.m_iReportUnit == 0
                               ? 0
                               : Div32(p.m_vecStocks.front()->m_iAvailAmount, p.m_iReportUnit);
        if (p.m_iTotalBasket < p.m_iAvailBasket) p.m_iAvailBasket = p.m_iTotalBasket;
    } else {
        p.m_iAvailBasket = p.m_iMaxBasket = p.m_iTotalBasket;
        for (const auto& s : p.m_vecStocks) {
            if (s->m_szCashType != "0") continue;
            int32_t iAvail = s->m_iStockAmount == 0 ? s->m_iAvailAmount : Div32(s->m_iAvailAmount, s->m_iStockAmount);
            int32_t iMax = s->m_iStockAmount == 0 ? s->m_iTotalAmount : Div32(s->m_iTotalAmount, s->m_iStockAmount);
            if (iAvail < p.m_iAvailBasket) p.m_iAvailBasket = iAvail;
            if (iMax < p.m_iMaxBasket) p.m_iMaxBasket = iMax;
        }
        if (p.m_iAvailBasket > p.m_iTotalBasket) p.m_iAvailBasket = p.m_iTotalBasket;
    }
    LoopCalcInfo(p);
}

struct Stock {
    std::string cashType;
    int32_t perBasket, avail, total;
    double evalPrice, lastPrice, priceRatio = 0, purchase = 0, redeem = 0;
};

struct Case {
    std::string name;
    std::string type = "P";   // "P" creation, else redemption (the first stock is the ETF)
    std::string market = "1";
    int32_t requested = 0;
    double maxRatio = 0;
    double estimateCash = 0;
    double navPerCu = 0;
    int32_t reportUnit = 1000;
    std::vector<Stock> stocks;
};

// An instance loaded as the holdings query would load it. The fund id is not an
// integer, so the element's fees are 0 without a database.
std::unique_ptr<CPurchasingInfo> Load(const Case& c) {
    std::unique_ptr<CPurchasingInfo> p(
        new CPurchasingInfo("7|510050|" + std::to_string(c.requested) + "|" + c.type + "|A|S|B|T"));
    p->m_szMarketNo = c.market;
    p->m_szFundId = "F";
    p->m_szBaseCombiId = "1";
    p->m_dMaxCashRatio = c.maxRatio;
    p->m_dEstimateCash = c.estimateCash;
    p->m_dNavPerCu = c.navPerCu;
    p->m_iReportUnit = c.reportUnit;
    p->m_iAvailBasket = p->m_iMaxBasket = -1;
    int i = 0;
    for (const Stock& s : c.stocks) {
        std::unique_ptr<CPurchasingStock> r(new CPurchasingStock);
        r->m_szCashType = s.cashType;
        r->m_szInterCode = r->m_szStockCode = std::to_string(600000 + i++);
        r->m_szStockMarket = c.market;
        r->m_iStockAmount = s.cashType == "2" ? 0 : s.perBasket;
        r->m_iAvailAmount = s.avail;
        r->m_iTotalAmount = s.total;
        r->m_dEvalPrice = s.evalPrice;
        r->m_dLastPrice = s.lastPrice;
        r->m_dPreClosePrice = s.evalPrice;
        r->m_dPriceRatio = s.priceRatio;
        r->m_dPurchaseBalance = s.purchase;
        r->m_dRedeemBalance = s.redeem;
        p->m_vecStocks.push_back(std::move(r));
    }
    return p;
}

std::string Element(CPurchasingInfo& p) {
    std::string s = p.MakeInstanceXml(p.FetchFees());
    ResetErrorInfo();  // the fee failure of every stock
    return s;
}

// The cash ratio of one pass of the loop at a given count, for maxima placed on it.
double RatioAt(const Case& c, int32_t iCount) {
    Case one = c;
    one.requested = iCount;
    one.maxRatio = std::numeric_limits<double>::infinity();
    std::unique_ptr<CPurchasingInfo> p = Load(one);
    LoopCalculate(*p);
    return p->m_dCashRatio;
}

std::vector<Case> HandCases() {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    // A type "1" stock: 100 per basket at 10, ratio 0.1, holding 1000 of it.
    const Stock held{"1", 100, 1000, 1000, 10, 10, 0.1};
    const Stock none{"1", 100, 0, 0, 10, 10, 0.1};          // none held: the ratio stays
    const Stock borrow{"1", 100, 500, 100000, 8, 8, 0};     // the unit lends beyond 5 baskets
    const Stock fixedCash{"2", 0, 0, 0, 0, 9, 0, 400, 300};  // cash per basket only
    const Stock forbidden{"0", 10, 25000, 40000, 3, 3};
    const Stock etf{"", 0, 2500000, 2500000, 1, 1};
    std::vector<Case> v;
    auto add = [&v](std::string name, std::string type, std::string market, int32_t requested, double maxRatio,
                    double est, double nav, std::vector<Stock> stocks) {
        Case c;
        c.name = std::move(name);
        c.type = std::move(type);
        c.market = std::move(market);
        c.requested = requested;
        c.maxRatio = maxRatio;
        c.estimateCash = est;
        c.navPerCu = nav;
        c.stocks = std::move(stocks);
        v.push_back(c);
    };
    add("falls with the count to 12", "P", "1", 3000, 0.2, 0, 0, {held});
    add("falls, estimated cash", "P", "1", 2000, 0.3, 250, 0, {held, fixedCash});
    add("falls, negative estimated cash", "P", "1", 2000, 0.5, -200, 0, {held, fixedCash});
    add("falls, Shenzhen value per basket", "P", "2", 2500, 0.4, 0, 1500, {held, none});
    add("within at the first pass", "P", "1", 2000, 1.2, 0, 0, {held, none});
    add("stays above: none held", "P", "1", 3000, 0.5, 0, 0, {none});
    add("stays at the maximum exactly", "P", "1", 2000, 1.1, 0, 0, {none});
    add("stays, maximum a hair below", "P", "1", 2000, std::nextafter(1.1, 0.0), 0, 0, {none});
    add("stays, maximum a hair above", "P", "1", 2000, std::nextafter(1.1, 2.0), 0, 0, {none});
    add("stays above with borrowing only at high counts", "P", "1", 1500, 0.05, 0, 0, {none, borrow});
    add("maximum 0 with shares lacking", "P", "1", 1800, 0, 0, 0, {held, borrow});
    add("maximum 0, nothing lacking", "P", "1", 5, 0, 0, 0, {held});
    add("negative maximum: no count", "P", "1", 3000, -0.1, 0, 0, {fixedCash, held});
    add("negative maximum, zero divisor", "P", "2", 3000, -0.1, 0, 0, {fixedCash});
    add("undefined maximum: no count", "P", "1", 2500, kNaN, 0, 0, {borrow});
    add("forbidden substitution limits first", "P", "1", 3000, 0.25, 10, 0, {forbidden, held, fixedCash});
    add("types 3, 4 and an unknown type", "P", "1", 900, 0.15, 0, 0,
        {held, {"3", 50, 0, 0, 7, 7, 0.02, 120, 110}, {"4", 20, 0, 0, 6, 6, 0, 90, 80}, {"9", 30, 0, 0, 5, 5}});
    add("redemption: no type 1 cash", "R", "1", 2000, -0.2, 0, 0, {etf, held, fixedCash});
    add("redemption within the maximum", "R", "1", 2000, 0.3, 50, 0, {etf, held, none});
    add("rises as the count falls: discount below -100%", "P", "1", 1200, -5, 0, 0,
        {{"1", 100, 300, 300, 10, 10, -3}, fixedCash});
    add("rises as the count falls: negative value per basket", "P", "2", 1000, -0.9, 0, -800, {held});
    add("falls, then the estimated cash outweighs", "P", "1", 1000, 0.9, -5000, 0, {held, none});
    // The same ratio at every count but for its rounding (a unit in the last place up
    // or down), the maximum on the ratio of 8 baskets: 9 and 10 exceed it by less than
    // the rounding margin of the search, and counts below 8 exceed it too (3, 5, 6, 7),
    // so that a search that took every count above the maximum for a failing one would
    // end on 2.
    add("maximum within the rounding margin of the ratio", "P", "2", 10, 0, 0, 700.1,
        {{"1", 300, 0, 0, 1.13, 1.13, 0.05}});
    v.back().maxRatio = RatioAt(v.back(), 8);
    add("one basket", "P", "1", 1, 0.1, 0, 0, {none});
    add("no basket requested", "P", "1", 0, 0.1, 0, 0, {none});
    add("negative request", "P", "1", -4, 0.1, 0, 0, {none});
    return v;
}

// Instances drawn from a fixed pseudo-random sequence: two to four stocks of every type,
// with the maximum anywhere, on the ratio of some count, or one step beside it.
std::vector<Case> GeneratedCases() {
    uint32_t seed = 20261224;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const char* types[] = {"0", "1", "1", "1", "2", "3", "4"};
    std::vector<Case> v;
    for (int k = 0; k < 240; ++k) {
        Case c;
        c.name = "generated " + std::to_string(k);
        c.type = next(5) == 0 ? "R" : "P";
        c.market = next(3) == 0 ? "2" : "1";
        c.requested = 1 + (int32_t)next(3000);
        c.estimateCash = next(4) == 0 ? -(double)next(3000) : (double)next(3000);
        c.navPerCu = 100.0 + next(50000);
        if (c.type == "R") c.stocks.push_back({"", 0, (int32_t)next(4000000), 0, 1.5, 1.5});
        for (uint32_t n = 2 + next(3); n > 0; --n) {
            Stock s;
            s.cashType = types[next(7)];
            s.perBasket = (int32_t)next(1000);
            s.avail = (int32_t)next(200000);
            s.total = s.avail + (int32_t)next(200000);
            s.evalPrice = 0.01 * (1 + next(10000));
            s.lastPrice = next(3) == 0 ? s.evalPrice : 0.01 * (1 + next(10000));
            s.priceRatio = 0.001 * next(300) - 0.05;
            s.purchase = 0.5 * next(20000);
            s.redeem = 0.5 * next(20000);
            c.stocks.push_back(s);
        }
        switch (next(4)) {
            case 0: c.maxRatio = 0.001 * next(1200); break;
            case 1: c.maxRatio = RatioAt(c, 1 + (int32_t)next((uint32_t)c.requested)); break;
            case 2: c.maxRatio = std::nextafter(RatioAt(c, 1 + (int32_t)next((uint32_t)c.requested)), 0.0); break;
            default: c.maxRatio = std::nextafter(RatioAt(c, 1 + (int32_t)next((uint32_t)c.requested)), 9.0); break;
        }
        v.push_back(c);
    }
    return v;
}

}  // namespace

std::vector<Outcome> Run() {
    std::vector<Case> cases = HandCases();
    for (Case& c : GeneratedCases()) cases.push_back(std::move(c));
    std::vector<Outcome> out;
    for (const Case& c : cases) {
        std::unique_ptr<CPurchasingInfo> byLoop = Load(c);
        LoopCalculate(*byLoop);
        std::unique_ptr<CPurchasingInfo> byCalculate = Load(c);
        byCalculate->Calculate();
        out.push_back({c.name, Element(*byLoop), Element(*byCalculate)});
    }
    return out;
}

}  // namespace baskettable
