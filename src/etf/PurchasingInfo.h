// One requested trade instance of get_purchasing_info: ETF parameters, holdings, the
// creation/redemption basket calculation and the <instance> element of the reply.
#ifndef MOREL_ETF_PURCHASINGINFO_H
#define MOREL_ETF_PURCHASINGINFO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/ResultSet.h"
#include "etf/PurchasingStock.h"

// The values of one pass of the cash-ratio check at a basket count.
struct RatioPass {
    double dTotalCash = 0;
    double dTotalCash2 = 0;
    double dReplaceCash = 0;
    double dBorrowReplaceCash = 0;
    double dCashRatio = 0;
    double dBorrowCashRatio = 0;
    int32_t iIfNeedBorrow = 0;  // the borrowing flag after the pass
};

class CPurchasingInfo {
public:
    // vecValues: the request values of one instance in order (instance id, ETF report
    // code, basket count, business type, SH account, SH seat, SZ account, SZ seat; later
    // values are not read). One value or none gives the instance id alone.
    explicit CPurchasingInfo(const std::vector<std::string>& vecValues);
    // The same values as one text joined with '|', which no value then holds.
    explicit CPurchasingInfo(const std::string& szPacked);
    ~CPurchasingInfo();
    CPurchasingInfo(const CPurchasingInfo&) = delete;
    CPurchasingInfo& operator=(const CPurchasingInfo&) = delete;

    // Reads the ETF parameters and the holdings. 0, or -1 with the error record set.
    int32_t init();
    int32_t SetAttribute(CResultSet& rs);
    int32_t FetchAllStocks();
    int32_t ClearAllStocks();
    // Whether szTable has szColumn: 0 with the dictionary's answer in bExists; -1 (with
    // its error line) when the probe's statement failed: szSql is the probe, szError
    // its cause, and the caller fails as on its own statement.
    int32_t IsColumnExist(const std::string& szTable, const std::string& szColumn, bool& bExists, std::string& szSql,
                          std::string& szError);

    // Replaces the holdings by the rows of a dataset text (taken over and parsed in
    // place): one record per row, both basket counts set to -1. The tail of FetchAllStocks.
    void LoadStocks(std::string szDataset);

    // 0, or -1 with the error record set when a share count of the calculation does not
    // fit 32 bits (the instance then has no available basket and no record is calculated).
    int32_t Calculate();
    int32_t CalcBasketShenGou();
    int32_t CalcBasketShuHui();
    int32_t CalcInfo();

    // The fee of each record the element writes, in order: asked of the database on
    // every call, in few statements (FeeBatch), each record that none of them answered
    // by its own statement. A failed fee is 0, with its log lines and error record.
    std::vector<double> FetchFees() const;
    // The <instance ...>...</instance> element with the fees of FetchFees; runs no query.
    std::string MakeInstanceXml(const std::vector<double>& vecFees) const;

    // True for a redemption whose first record is the ETF holding (its cash type is
    // empty). A redemption of an instance holding none of the ETF has no such row.
    bool HasEtfRow() const;

    std::string m_szBusinessType;  // "A" creation, "B" redemption, "" without fields
    std::string m_szFundId;
    std::string m_szBaseCombiId;
    std::string m_szInstanceId;
    std::string m_szStockHolderSH;
    std::string m_szBindSeatSH;
    std::string m_szStockHolderSZ;
    std::string m_szBindSeatSZ;
    CResultSet m_rsHoldings;
    std::vector<std::unique_ptr<CPurchasingStock>> m_vecStocks;
    std::string m_szMarketNo;
    std::string m_szReportCode;
    std::string m_szEtfCode;
    std::string m_szFundCode;
    std::string m_szFundCode2;
    int32_t m_iReportUnit;
    double m_dMaxCashRatio;
    int32_t m_iRecordNum;
    double m_dNav;
    double m_dNavPerCu;
    std::string m_szCreationRedemType;
    int32_t m_iTotalBasket;
    int32_t m_iRemainBasket;
    int32_t m_iAvailBasket;
    int32_t m_iMaxBasket;
    double m_dTotalCash;
    double m_dTotalCash2;
    double m_dReplaceCash;
    double m_dBorrowReplaceCash;
    double m_dCashRatio;
    double m_dBorrowCashRatio;
    int32_t m_iIfNeedBorrow;
    std::string m_szImportType;
    double m_dEstimateCash;

private:
    // The instance id as a validated integer text, or false with the error record set.
    bool ValidInstanceId(std::string& szId);
    // The records of the cash-ratio check and of the element: all but the ETF row of a
    // redemption.
    size_t FirstCalculated() const { return HasEtfRow() ? 1 : 0; }
    // True when every share count and difference of every pass from iTop baskets down to
    // one fits 32 bits; else false with the error record set.
    bool SharesFit(int32_t iTop);
    // One pass of the cash-ratio check at iCount baskets, the borrowing flag iBorrow
    // before it, with its debug lines; changes nothing. The records' outcomes go to
    // pOutcomes (one for each record from FirstCalculated) when it is not null.
    RatioPass PassAt(int32_t iCount, int32_t iBorrow, std::vector<StockOutcome>* pOutcomes) const;
    // The pass at m_iAvailBasket, taken by the members and the records. True when the
    // cash ratio is within the maximum.
    bool CashRatioPass();
    // After a failed pass at iTop (cash ratio dTopRatio): the count below it where passes
    // go on one by one, every count between the two having been shown to fail without
    // its own pass; bBorrow tells whether a record borrows at one of those counts.
    int32_t SkipFailingCounts(int32_t iTop, double dTopRatio, bool& bBorrow) const;
    // Whether the values the cash ratio is made of are finite, of ordinary size, and of
    // the signs that make the ratio rise with the count; dTheta bounds its rounding error.
    bool OrdinaryRatioData(double& dTheta) const;
    // 1 when a record must borrow at some count from iLow to iHigh baskets, else 0.
    int32_t BorrowBetween(int32_t iLow, int32_t iHigh) const;
    // The instance's part of the fee statements.
    FeeAccounts FeeAccountsOf() const;

    std::string m_szBasketText;  // the requested count as given, when it is not a count
    std::string m_szBadValue;    // a request value that holds the separator '|'
};

#endif
