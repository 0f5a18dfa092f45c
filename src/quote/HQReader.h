// The market quote reader: the one place that loads the market-data library
// (tickport.dll). Created once at the first quote request, never destroyed.
// Folder rule: quote/ includes platform/, host/ and log/ only.
#ifndef MOREL_QUOTE_HQREADER_H
#define MOREL_QUOTE_HQREADER_H

#include <cstdint>
#include <string>

// The market-data library's quote record. Opaque: fields are read at fixed byte
// offsets through the accessors below, without assuming alignment. Records belong
// to the market-data library and stay readable for the life of the process.
struct HqRecord;

// Size of a quote record as read by the document writers (a zeroed block of this size
// stands in for a missing quote).
const uint32_t HQ_RECORD_SIZE = 515;

namespace hq {
double LastPrice(const HqRecord* pRec);             // offset 182
// Ladder prices that are not finite numbers read as 0, as those of a missing quote.
double Price1(const HqRecord* pRec, int iLevel);    // first price ladder, level 1..10: 274 + 8k
double Price2(const HqRecord* pRec, int iLevel);    // second price ladder, level 1..10: 354 + 8k
int32_t Volume1(const HqRecord* pRec, int iLevel);  // first volume ladder, level 1..10: 434 + 4k
int32_t Volume2(const HqRecord* pRec, int iLevel);  // second volume ladder, level 1..10: 474 + 4k
// A zeroed record of HQ_RECORD_SIZE bytes, for stocks without a quote.
const HqRecord* ZeroRecord();
}  // namespace hq

typedef const HqRecord* (*PFN_TICKFETCH)(int32_t iMarket, const char* szCode);
typedef const HqRecord* (*PFN_TICKFETCHGZ)(int32_t iMarket, const char* szCode);
typedef void (*PFN_TICKINIT)(void* pKnown);

class CHQReader {
public:
    static CHQReader* GetInstance();
    virtual ~CHQReader();

    PFN_TICKFETCH m_pfnQuote;
    PFN_TICKFETCHGZ m_pfnQuoteGz;
    PFN_TICKINIT m_pfnInit;
    void* m_hModule;

private:
    CHQReader();
};

// The quote of one security as every caller asks for it: market character (the first
// character of the market number, '1' when it is empty) and report code. Writes
// "ReadHQ取行情函数为空!" when the reader has no quote function; null when absent, and
// for a record whose last price is not a finite number.
const HqRecord* ReadQuote(const std::string& szMarket, const std::string& szCode);

#endif
