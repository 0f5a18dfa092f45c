// PCF valuation: the constituent list of one ETF from the trading database, each
// constituent valued with its real-time quote and price-limit state (get_pcf_info).
// One CPCFInfo per call and one CPCFStock per constituent row; neither is shared.
#ifndef MOREL_ETF_PCFINFO_H
#define MOREL_ETF_PCFINFO_H

#include <cstdint>
#include <string>

class CResultSet;
struct HqRecord;

class CPCFStock {
public:
    CPCFStock();

    // Fills the stock from the current row of the constituent query.
    void SetAttribute(CResultSet& rs);
    // Price state and last price; asks for the quote unless the stock is suspended.
    void Calc();
    // 0, or -1 when a quote was wanted and none came.
    int32_t GetHQInfo();
    // The <stock .../> element.
    std::string GetXml() const;
    // The same element appended to a reply being written.
    void AppendXml(std::string& szOut) const;

    std::string m_szStockCode;
    std::string m_szStockMarket;
    std::string m_szStockName;
    double m_dLastPrice;
    int32_t m_iStockAmount;
    std::string m_szPriceState;  // "0" normal or no quote, "1" suspended, "2" upper limit, "3" lower limit
    std::string m_szCashType;
    double m_dTotalBalance;
    double m_dPriceRatio;
    double m_dYjtpxzPrice;
    double m_dZjtpxzPrice;
    double m_dUpLimitPrice;    // rounded to 2 decimals
    double m_dDownLimitPrice;  // rounded to 2 decimals
    const HqRecord* m_pQuote;  // owned by the market-data library
    std::string m_szStopFlag;  // "1": suspended
    double m_dPreClosePrice;
};

// A stored limit price rounded to 2 decimals in IEEE double arithmetic:
// (value + 0.005) * 100, truncated toward zero, / 100.
double RoundLimitPrice(double dValue);

class CPCFInfo {
public:
    CPCFInfo(const std::string& szReportCode, const std::string& szOperator);

    // The <pcf> element, or "" after a failure recorded in the error record.
    std::string GetPCFInfo();

    // The constituent query for a validated operator number; bPurchaseBalance selects
    // en_purchase_balance as the constituent's balance.
    static std::string MakeStockSql(const std::string& szReportCode, int32_t iOperator, bool bPurchaseBalance);

    std::string m_szReportCode;
    std::string m_szOperator;
};

#endif
