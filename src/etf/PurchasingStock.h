// One row of an instance's creation/redemption holdings (a constituent, or first in a
// redemption the ETF itself): its price, shares, borrowing, substitution cash and fee.
#ifndef MOREL_ETF_PURCHASINGSTOCK_H
#define MOREL_ETF_PURCHASINGSTOCK_H

#include <cstdint>
#include <string>

#include "data/ResultSet.h"

class CPurchasingInfo;
struct HqRecord;

// What the fee statements of one instance share, made once per reply: the fund and
// combination ids read as integers, the quoted accounts, seats and business type in
// their places, the buffer of the statement and the result set its answer is read into.
struct FeeStatement {
    explicit FeeStatement(const CPurchasingInfo& owner);
    bool bFundValid = false;   // the owner's fund id is an integer (iFund)
    bool bCombiValid = false;  // the owner's base combination id is one (iCombi)
    int32_t iFund = 0;
    int32_t iCombi = 0;
    std::string szHolders;  // "'SH', 'SZ'), decode("
    std::string szSeats;    // "'SH', 'SZ'), '1', "
    std::string szTail;     // ", '6', '1', decode('type', 'A', '2', '1')) fee_total from dual"
    std::string szSql;
    CResultSet rsAnswer;
};

class CPurchasingStock {
public:
    // The owner outlives the record (it owns it) and is read, never written, by it.
    explicit CPurchasingStock(CPurchasingInfo* pParent);

    // Fills the record from the current row of the holdings result and prices it
    // from the quote reader. Always 0.
    int32_t SetAttribute(CResultSet& rs);
    // Shares, borrowing and substitution cash for the owner's current available
    // basket count; iNeedBorrow is 1 when this record must borrow from the unit. Always 0.
    int32_t Calculate(int32_t& iNeedBorrow);
    // Trading fee of the needed shares from the database; 0 (error record set) on failure.
    double GetFare(FeeStatement& fee);
    // The <stock .../> element, appended to s; runs GetFare on every call.
    void AppendStockXml(std::string& s, FeeStatement& fee);

    CPurchasingInfo* m_pParent;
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
