// One row of an instance's creation/redemption holdings (a constituent, or first in a
// redemption the ETF itself): its price, shares, borrowing, substitution cash and fee.
#ifndef MOREL_ETF_PURCHASINGSTOCK_H
#define MOREL_ETF_PURCHASINGSTOCK_H

#include <cstdint>
#include <string>
#include <string_view>

#include "data/ResultSet.h"

class CPurchasingInfo;
class CPurchasingStock;
struct HqRecord;

// The fee statements of one instance, all built here around one call of sf_fee_total
// with its thirteen arguments: the instance's ids, accounts, seats and business type,
// and six values of the record (market, market text, internal code, shares needed,
// valuation price, balance). A record's own statement is
//   select sf_fee_total(<the record's values>) fee_total from dual
// where the account, the seat and the business type code are decodes of the record's
// quoted market and of the business type, and the statement of several records asks
// the same call once per record, one column each, named by the record's place in the
// statement, with those decodes computed once, in a one-row select beside it (one pair
// for each market text among the records):
//   select sf_fee_total(..., k.h1, k.s1, ..., k.b) f1, sf_fee_total(...) f2, ...
//     from (select distinct decode('1', '1', <SH>, <SZ>) h1, decode(...) s1, ...,
//                  decode(<type>, 'A', '2', '1') b from dual) k
// so that its answer is one row of fees in record order. (distinct keeps the one-row
// select apart: a server that merged it into the calls would compute each decode once
// per call again.)
// Made once per reply: every fee is asked of the database each time, nothing of an
// answer is kept for a later reply.
class FeeStatement {
public:
    explicit FeeStatement(const CPurchasingInfo& owner);
    FeeStatement(const FeeStatement&) = delete;
    FeeStatement& operator=(const FeeStatement&) = delete;

    // The most records one statement asks for, and the most bytes it may take (a call
    // takes some 110). An Oracle select list holds at most 1,000 columns; on a
    // PostgreSQL server a record costs some 12 to 17 us of a statement of 100 to 400
    // records, least at about 300, and 20 us at 900 (the planning grows faster than the
    // statement); an instance of 300 constituents asks in one statement.
    static const size_t kMaxFeesPerStatement = 300;
    static const size_t kMaxStatementBytes = 48 * 1024;

    // The fee of each record into pFees (uCount of each), asked in statements of up to
    // kMaxFeesPerStatement records. A statement that fails (or answers other than one
    // row of a column per record, f1.. in order) is followed by each of its records' own
    // statement (CPurchasingStock::GetFare, with its log lines, error record and fee 0
    // on failure); so is a record whose ids or market are not integers, and a statement
    // of one record is that record's own. Log lines and error records come in record order.
    void FetchFees(CPurchasingStock* const* ppStocks, size_t uCount, double* pFees);

    // The record's values as statement texts; false, with *ppBad the text, when an id
    // or the record's market is not an integer.
    struct Values {
        std::string szMarket;      // integer
        std::string szMarketText;  // quoted
        std::string szInterCode;   // quoted
        std::string szAmount;      // integer
        std::string szPrice;       // six decimals
        std::string szBalance;     // shares times price, six decimals
    };
    bool ValuesOf(const CPurchasingStock& stock, Values& values, const std::string** ppBad) const;
    // Appends the record's own call, sf_fee_total(...) with its decodes.
    void AppendCall(std::string& szOut, const Values& values) const;

    std::string szSql;     // the statement being run
    CResultSet rsAnswer;   // its answer

private:
    bool m_bFundValid = false;   // the owner's fund id is an integer (m_iFund)
    bool m_bCombiValid = false;  // the owner's base combination id is one (m_iCombi)
    int32_t m_iFund = 0;
    int32_t m_iCombi = 0;
    const std::string* m_pFundId;
    const std::string* m_pCombiId;
    std::string m_szHolders;   // "'SH', 'SZ'"
    std::string m_szSeats;     // "'SH', 'SZ'"
    std::string m_szBusiness;  // "decode('type', 'A', '2', '1')"

    // sf_fee_total(...) with the given texts (literals, decodes or column names) for
    // the account, the seat and the business type code.
    void AppendCallWith(std::string& szOut, const Values& v, std::string_view account, std::string_view seat,
                        std::string_view business) const;
    // decode(<market text>, '1', <pair>), the account or seat of a market.
    static void AppendChoice(std::string& szOut, const std::string& szMarketText, const std::string& szPair);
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
    // Trading fee of the needed shares from the database, by the record's own statement;
    // 0 (error record set) on failure.
    double GetFare(FeeStatement& fee);
    // The record's debug line of the fee it was given.
    void LogFare(double dFee) const;
    // The <stock .../> element with the fee asked for this reply, appended to s.
    void AppendStockXml(std::string& s, double dFare);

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
