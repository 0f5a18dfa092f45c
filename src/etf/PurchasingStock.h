// One row of an instance's creation/redemption holdings (a constituent, or first in a
// redemption the ETF itself): its price, shares, borrowing, substitution cash and fee.
#ifndef MOREL_ETF_PURCHASINGSTOCK_H
#define MOREL_ETF_PURCHASINGSTOCK_H

#include <cstdint>
#include <string>

#include "data/ResultSet.h"
#include "etf/FeeBatch.h"

struct HqRecord;

// The values of one record worked out for a basket count (CPurchasingStock::Outcome).
struct StockOutcome {
    int32_t iNeedAmount = 0;
    int32_t iLackAmount = 0;
    bool bNeedBorrow = false;  // the record must borrow from the unit
    bool bKnownType = false;   // cash type "0" to "4": the values below are set
    int32_t iUseAmount = 0;
    double dReplaceBalance = 0;
    double dBorrowReplaceBalance = 0;
    double dCashRatioBalance = 0;
    double dBorrowRatioBalance = 0;
};

class CPurchasingStock {
public:
    CPurchasingStock();

    // Fills the record from the current row of the holdings result and prices it from
    // the quote reader: valued at the last price when bAtLastPrice (the instance's rule),
    // else at the previous close. Always 0.
    int32_t SetAttribute(CResultSet& rs, bool bAtLastPrice);
    // Shares, borrowing and substitution cash for iBaskets baskets of a creation
    // (bCreation) or a redemption, with the record's debug lines; changes nothing.
    StockOutcome Outcome(int32_t iBaskets, bool bCreation) const;
    // Takes the values of an outcome (an unknown cash type keeps its earlier amounts).
    void Apply(const StockOutcome& outcome);
    // Outcome and Apply: iNeedBorrow is 1 when this record must borrow from the unit. Always 0.
    int32_t Calculate(int32_t iBaskets, bool bCreation, int32_t& iNeedBorrow);
    // What its fee statement is made of.
    FeeRecord FeeValues() const;
    // Trading fee of the needed shares from the database, by the record's own statement;
    // 0 (error record set, with the log lines) on failure.
    double GetFare(const FeeCall& call) const;
    // The record's debug line of the fee it was given.
    void LogFare(double dFee) const;
    // The <stock .../> element with the fee asked for this reply, appended to s.
    void AppendStockXml(std::string& s, double dFare) const;

    std::string m_szStockCode;
    std::string m_szStockName;
    std::string m_szStockMarket;
    std::string m_szInterCode;
    double m_dLastPrice;
    double m_dEvalPrice;
    int32_t m_iNeedAmount;
    int32_t m_iUseAmount;
    double m_dReplaceBalance;
    double m_dBorrowReplaceBalance;
    double m_dCashRatioBalance;
    double m_dBorrowRatioBalance;
    int32_t m_iLackAmount;
    int32_t m_iStockAmount;   // shares per basket; 0 for cash type "2"
    std::string m_szCashType; // "0".."4"; empty only on the ETF row of a redemption
    double m_dRedeemBalance;
    double m_dPurchaseBalance;
    double m_dPreClosePrice;
    std::string m_szStopFlag;
    int32_t m_iAvailAmount;   // the instance's available quantity
    int32_t m_iTotalAmount;   // the unit's quantity
    double m_dPriceRatio;
    const HqRecord* m_pQuote; // belongs to the market-data library; may be null

private:
    void ResetComputed();
};

#endif
