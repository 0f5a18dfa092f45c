// The abstract trade instance and detail stock: quote look-up and the instance
// detail document (attribute order and number formats are fixed by the client).
#include "instance/TradeInstance.h"

#include <string_view>

#include "control/Text.h"
#include "quote/HQReader.h"

namespace instxml {

void Text(std::string& szOut, const char* szName, const std::string& szValue) {
    szOut += szName;
    szOut.append("=\"", 2);
    text::AppendXmlEscaped(szOut, szValue);
    szOut.append("\" ", 2);
}

void Int(std::string& szOut, const char* szName, int32_t iValue) {
    szOut += szName;
    char buf[text::kMaxNumberText + 4] = {'=', '"'};
    char* at = text::WriteInt(buf + 2, iValue);
    *at++ = '"';
    *at++ = ' ';
    szOut.append(buf, at);
}

void Real(std::string& szOut, const char* szName, double dValue) {
    szOut += szName;
    char buf[text::kMaxNumberText + 4] = {'=', '"'};
    char* at = text::WriteG6(buf + 2, dValue);
    *at++ = '"';
    *at++ = ' ';
    szOut.append(buf, at);
}

}  // namespace instxml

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

// The quote attributes: their names with the opening quote of the value.
const std::string_view kPrice1[10] = {"p1=\"", "p2=\"", "p3=\"", "p4=\"", "p5=\"",
                                      "p6=\"", "p7=\"", "p8=\"", "p9=\"", "p10=\""};
const std::string_view kVolume1[10] = {"a1=\"", "a2=\"", "a3=\"", "a4=\"", "a5=\"",
                                       "a6=\"", "a7=\"", "a8=\"", "a9=\"", "a10=\""};
const std::string_view kPrice2[10] = {"pa=\"", "pb=\"", "pc=\"", "pd=\"", "pe=\"",
                                      "pf=\"", "pg=\"", "ph=\"", "pi=\"", "pj=\""};
const std::string_view kVolume2[10] = {"aa=\"", "ab=\"", "ac=\"", "ad=\"", "ae=\"",
                                       "af=\"", "ag=\"", "ah=\"", "ai=\"", "aj=\""};
// The longest of those names with its quotes, a number and the space after it.
const size_t kMaxNumberAttr = 8 + text::kMaxNumberText;

void IntAttr(text::ReplyWriter& w, std::string_view name, int32_t value) {
    w.Put(name.data(), name.size());
    w.Int(value);
    w.Put("\" ");
}

void RealAttr(text::ReplyWriter& w, std::string_view name, double value) {
    w.Put(name.data(), name.size());
    w.G6(value);
    w.Put("\" ");
}

}  // namespace

void CInstanceDetailStock::appendXml(std::string& szOut) const {
    // A stock without a quote shows every quote field as 0: the shared zeroed record.
    const HqRecord* pQuote = m_pQuote ? m_pQuote : hq::ZeroRecord();

    szOut += "<stock ";
    instxml::Text(szOut, "sc", m_szStockCode);
    instxml::Text(szOut, "sn", m_szStockName);
    instxml::Text(szOut, "sm", m_szStockMarket);
    instxml::Text(szOut, "si", m_szInterCode);
    instxml::Text(szOut, "st", m_szStockType);
    instxml::Text(szOut, "bs", m_szPositionFlag);

    writeAttributes(szOut);

    // The amounts and the ten-level quote, 48 numbers, written into room made for them
    // at once; the stop flag, a text, goes between the two.
    {
        text::ReplyWriter w(szOut);
        w.Reserve(6 * kMaxNumberAttr);
        IntAttr(w, "ha=\"", m_iCurrentAmount);
        IntAttr(w, "ba=\"", m_iPrebuyAmount);
        IntAttr(w, "sa=\"", m_iPresaleAmount);
        IntAttr(w, "ba0=\"", m_iBuyAmount);
        IntAttr(w, "eaa=\"", m_iEtfApplyAmount);
        IntAttr(w, "era=\"", m_iEtfRedeemAmount);
    }

    instxml::Text(szOut, "sf", m_szStopFlag);

    text::ReplyWriter w(szOut);
    w.Reserve(41 * kMaxNumberAttr + 2);
    RealAttr(w, "lp=\"", hq::LastPrice(pQuote));
    for (int k = 0; k < 10; ++k) RealAttr(w, kPrice1[k], hq::Price1(pQuote, k + 1));
    for (int k = 0; k < 10; ++k) IntAttr(w, kVolume1[k], hq::Volume1(pQuote, k + 1));
    for (int k = 0; k < 10; ++k) RealAttr(w, kPrice2[k], hq::Price2(pQuote, k + 1));
    for (int k = 0; k < 10; ++k) IntAttr(w, kVolume2[k], hq::Volume2(pQuote, k + 1));
    w.Put("/>");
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
    szOut += "<instance id=\"";
    text::AppendInt(szOut, m_iInstanceId);
    szOut += "\" ";
    writeAttributes(szOut);
    szOut += ">\n";
    for (const auto& pStock : m_vecStocks) {
        if (!pStock->isVisible()) continue;
        pStock->appendXml(szOut);
        szOut += '\n';
    }
    szOut += "</instance>";
}
