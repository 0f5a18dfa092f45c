// The abstract trade instance and detail stock: quote look-up and the instance
// detail document (attribute order and number formats are fixed by the client).
#include "instance/TradeInstance.h"

#include <string_view>
#include <utility>

#include "text/ReplyWriter.h"
#include "quote/HQReader.h"

CInstanceDetailStock::CInstanceDetailStock(CTradeInstance* pParent)
    : m_iCurrentAmount(0),
      m_iPrebuyAmount(0),
      m_iPresaleAmount(0),
      m_iBuyAmount(0),
      m_iEtfApplyAmount(0),
      m_iEtfRedeemAmount(0),
      m_pParent(pParent),
      m_pQuote(nullptr) {}

CInstanceDetailStock::~CInstanceDetailStock() {}

void CInstanceDetailStock::ReadHQ() {
    // ReadQuote takes market character '1' for an empty market and writes the error
    // line itself when the market-data library offers no quote function.
    m_pQuote = ReadQuote(m_szStockMarket, m_szStockCode);
}

std::string CInstanceDetailStock::toXml() const {
    std::string szOut;
    appendXml(szOut);
    return szOut;
}

namespace {

// The quote attributes' names, each with the separator before it.
const std::string_view kPrice1[10] = {" p1", " p2", " p3", " p4", " p5", " p6", " p7", " p8", " p9", " p10"};
const std::string_view kVolume1[10] = {" a1", " a2", " a3", " a4", " a5", " a6", " a7", " a8", " a9", " a10"};
const std::string_view kPrice2[10] = {" pa", " pb", " pc", " pd", " pe", " pf", " pg", " ph", " pi", " pj"};
const std::string_view kVolume2[10] = {" aa", " ab", " ac", " ad", " ae", " af", " ag", " ah", " ai", " aj"};

}  // namespace

void CInstanceDetailStock::appendXml(std::string& szOut) const {
    // A stock without a quote shows every quote field as 0: the shared zeroed record.
    const HqRecord* pQuote = m_pQuote ? m_pQuote : hq::ZeroRecord();

    text::ReplyWriter w(szOut);
    using Text = std::pair<std::string_view, const std::string*>;
    using Int = std::pair<std::string_view, int32_t>;
    w.Put("<stock");
    for (const Text& a : {Text{" sc", &m_szStockCode}, Text{" sn", &m_szStockName}, Text{" sm", &m_szStockMarket},
                          Text{" si", &m_szInterCode}, Text{" st", &m_szStockType}, Text{" bs", &m_szPositionFlag}})
        w.Attr(a.first, *a.second);

    writeAttributes(w);

    for (const Int& a : {Int{" ha", m_iCurrentAmount}, Int{" ba", m_iPrebuyAmount}, Int{" sa", m_iPresaleAmount},
                         Int{" ba0", m_iBuyAmount}, Int{" eaa", m_iEtfApplyAmount}, Int{" era", m_iEtfRedeemAmount}})
        w.IntAttr(a.first, a.second);
    w.Attr(" sf", m_szStopFlag);
    w.G6Attr(" lp", hq::LastPrice(pQuote));
    for (int k = 0; k < 10; ++k) w.G6Attr(kPrice1[k], hq::Price1(pQuote, k + 1));
    for (int k = 0; k < 10; ++k) w.IntAttr(kVolume1[k], hq::Volume1(pQuote, k + 1));
    for (int k = 0; k < 10; ++k) w.G6Attr(kPrice2[k], hq::Price2(pQuote, k + 1));
    for (int k = 0; k < 10; ++k) w.IntAttr(kVolume2[k], hq::Volume2(pQuote, k + 1));
    w.Put(" />");
}

CTradeInstance::CTradeInstance()
    : m_iInstanceId(0), m_iInvestTimes(0), m_iFundId(0), m_iAssetId(0), m_iBaseCombiId(0) {}

CTradeInstance::~CTradeInstance() {
    // The stocks go first, while the rows they were read from still exist.
    m_vecStocks.clear();
}

std::string CTradeInstance::toXml() const {
    std::string szOut;
    appendXml(szOut);
    return szOut;
}

void CTradeInstance::appendXml(std::string& szOut) const {
    // A stock line with its ten-level quote is about 600 to 900 bytes: room for all of
    // them at once, so that the document is never copied while it grows.
    szOut.reserve(szOut.size() + 256 + m_vecStocks.size() * 1024);
    {
        text::ReplyWriter w(szOut);
        w.Put("<instance");
        w.IntAttr(" id", m_iInstanceId);
        w.Put(' ');
    }
    writeAttributes(szOut);
    szOut += ">\n";
    for (const auto& pStock : m_vecStocks) {
        if (!pStock->isVisible()) continue;
        pStock->appendXml(szOut);
        szOut += '\n';
    }
    szOut += "</instance>";
}
