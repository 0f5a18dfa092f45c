// Index-futures trade instance (every combination type but "A" and "B"): the
// instance's own detail rows with its holdings of each row.
#ifndef MOREL_INSTANCE_IFTRADEINSTANCE_H
#define MOREL_INSTANCE_IFTRADEINSTANCE_H

#include "instance/TradeInstance.h"

class CIFTradeInstance : public CTradeInstance {
public:
    CIFTradeInstance();
    ~CIFTradeInstance() override;

    // Stores the id (atoi rule); runs no query and never fails.
    int32_t init(const std::string& szInstanceId) override;
    void writeAttributes(std::string& szOut) const override;
    // One stock per detail row of tcl_tradeinstancedetail; no rows is no failure.
    int32_t fetchAllStocks() override;
};

class CIFInstanceDetailStock : public CInstanceDetailStock {
public:
    explicit CIFInstanceDetailStock(CIFTradeInstance* pParent);
    ~CIFInstanceDetailStock() override;

    bool isVisible() const override;
    void calcAmount() override;
    // ta, rs, ra, c0, m0, c1, c2, c3, cpt, enp
    void writeAttributes(text::ReplyWriter& w) const override;

    // Fills the stock from the current row of the detail result, then ReadHQ and
    // calcAmount. The amounts come from decimal columns: their fraction is dropped.
    void setAttribute(CResultSet& rs);

    int32_t m_iAmount;
    std::string m_szReplaceStatus;
    int32_t m_iReplaceAmount;
    std::string m_szInterCode0;
    int32_t m_iAmount0;
    std::string m_szInterCode1;
    std::string m_szInterCode2;
    std::string m_szInterCode3;
    std::string m_szPriceType;
    double m_dPrice;
};

#endif
