// Trade instances of get_instance_detail2: the abstract instance and detail stock, and
// the instance detail document they write. One instance lives for one business call.
#ifndef MOREL_INSTANCE_TRADEINSTANCE_H
#define MOREL_INSTANCE_TRADEINSTANCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/ReplyWriter.h"
#include "data/ResultSet.h"

struct HqRecord;
class CTradeInstance;

// One row of an instance's detail. Owned by its instance; m_pParent is a plain back
// reference, valid while the instance lives. m_pQuote belongs to the market-data
// library and is never freed here.
class CInstanceDetailStock {
public:
    explicit CInstanceDetailStock(CTradeInstance* pParent);
    virtual ~CInstanceDetailStock();

    // Whether the instance document shows this stock.
    virtual bool isVisible() const = 0;
    // Run once after the stock has been filled from its row.
    virtual void calcAmount() = 0;
    // The class's own attributes, written into the open <stock> start tag.
    virtual void writeAttributes(text::ReplyWriter& w) const = 0;

    // Looks up the real-time quote of m_szStockMarket / m_szStockCode into m_pQuote.
    void ReadHQ();
    // The <stock .../> element, appended to szOut. The quote is read now, from the
    // record ReadHQ found.
    void appendXml(std::string& szOut) const;
    std::string toXml() const;

    std::string m_szInterCode;
    std::string m_szPositionFlag;
    std::string m_szStockMarket;
    std::string m_szStockCode;
    std::string m_szStockName;
    std::string m_szStockType;
    std::string m_szStopFlag;
    int32_t m_iCurrentAmount;
    int32_t m_iPrebuyAmount;
    int32_t m_iPresaleAmount;
    int32_t m_iBuyAmount;
    int32_t m_iEtfApplyAmount;
    int32_t m_iEtfRedeemAmount;
    CTradeInstance* m_pParent;
    const HqRecord* m_pQuote;

    CInstanceDetailStock(const CInstanceDetailStock&) = delete;
    CInstanceDetailStock& operator=(const CInstanceDetailStock&) = delete;
};

// An ETF or index-futures trade instance. Built by CTradeInstanceFactory, which runs
// init and then fetchAllStocks; the caller owns it and destroys it after toXml.
class CTradeInstance {
public:
    CTradeInstance();
    virtual ~CTradeInstance();

    // Loads the instance; 0, or -1 with the error logged and recorded.
    virtual int32_t init(const std::string& szInstanceId) = 0;
    // Extra attributes of the <instance> start tag.
    virtual void writeAttributes(std::string& szOut) const = 0;
    // Builds m_vecStocks from the database; 0, or -1 (no stocks) with the error recorded.
    virtual int32_t fetchAllStocks() = 0;

    // The <instance> element: start tag, one line per visible stock, end tag; appended
    // to szOut.
    void appendXml(std::string& szOut) const;
    std::string toXml() const;

    int32_t m_iInstanceId;
    std::string m_szCombiType;
    std::string m_szExecuteStatus;
    std::string m_szStatus;
    int32_t m_iInvestTimes;
    int32_t m_iFundId;
    int32_t m_iAssetId;
    int32_t m_iBaseCombiId;
    std::string m_szInstanceNo;
    std::vector<std::unique_ptr<CInstanceDetailStock>> m_vecStocks;
    CResultSet m_rsStocks;

    CTradeInstance(const CTradeInstance&) = delete;
    CTradeInstance& operator=(const CTradeInstance&) = delete;
};

#endif
