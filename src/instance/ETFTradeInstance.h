// ETF trade instance (combination type "A" or "B"): the ETF, the instance's holding of
// it, and one detail stock per constituent or held security with its target amount.
#ifndef MOREL_INSTANCE_ETFTRADEINSTANCE_H
#define MOREL_INSTANCE_ETFTRADEINSTANCE_H

#include "instance/TradeInstance.h"

class CETFTradeInstance : public CTradeInstance {
public:
    CETFTradeInstance();
    ~CETFTradeInstance() override;

    // Reads the instance, its ETF and its ETF holding. -1 when the query fails, the
    // instance has no ETF row, or the ETF's report unit is 0.
    int32_t init(const std::string& szInstanceId) override;
    void writeAttributes(std::string& szOut) const override;
    // The ETF's stock list joined with the instance's holdings; for type "B" the ETF
    // row (made when the holdings hold none) carries the instance's target amount.
    int32_t fetchAllStocks() override;

    // 1 when sale + accumulated sale + current amount, divided by the report unit and
    // rounded up, is not 0; a 0/1 flag, not a basket count. iReportUnit must not be 0.
    static int32_t StartedFlag(int32_t iSaleAmount, int32_t iAccusaleAmount, int32_t iCurrentAmount,
                               int32_t iReportUnit);

    std::string m_szEtfInterCode;
    std::string m_szEtfMarketNo;
    std::string m_szEtfReportCode;
    std::string m_szEtfStockName;
    std::string m_szEtfStopFlag;
    int32_t m_iCurrentAmount;
    int32_t m_iPrebuyAmount;
    int32_t m_iPresaleAmount;
    int32_t m_iBuyAmount;
    int32_t m_iAccusaleAmount;
    int32_t m_iSaleAmount;
    int32_t m_iReportUnit;
    int32_t m_iStartedFlag;
};

class CETFInstanceDetailStock : public CInstanceDetailStock {
public:
    explicit CETFInstanceDetailStock(CETFTradeInstance* pParent);
    ~CETFInstanceDetailStock() override;

    bool isVisible() const override;
    // Type "B": 0 (the ETF row's amount is set by the instance). Otherwise
    // (invest times - started flag) x shares per basket.
    void calcAmount() override;
    // ta, rs
    void writeAttributes(text::ReplyWriter& w) const override;

    // Fills the stock from the current row of the holdings result, then ReadHQ and
    // calcAmount.
    void setAttribute(CResultSet& rs);

    std::string m_szCashType;
    int32_t m_iTargetAmount;
    int32_t m_iStockAmount;

private:
    const CETFTradeInstance* Owner() const { return static_cast<const CETFTradeInstance*>(m_pParent); }
};

#endif
