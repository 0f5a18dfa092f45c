// The market quote reader: the one place that loads the market-data library
// (tickport.dll). Created once at the first quote request, never destroyed.
#ifndef MOREL_QUOTE_HQREADER_H
#define MOREL_QUOTE_HQREADER_H

#include <cstdint>
#include <string>

#include "util/NoDestructor.h"

// The market-data library's quote record. Opaque: fields are read at fixed byte
// offsets through the accessors below, without assuming alignment. Records belong to
// the market-data library, which keeps a record readable at least until the business
// call that fetched it has ended (see CHQCallScope).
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
typedef void (*PFN_TICKCALLMARK)();

class CHQReader {
public:
    static CHQReader* GetInstance();
    virtual ~CHQReader();

    PFN_TICKFETCH m_pfnQuote;
    PFN_TICKFETCHGZ m_pfnQuoteGz;
    PFN_TICKINIT m_pfnInit;
    void* m_hModule;
    // Optional: the start and end of a business call (tickportBeginCall and
    // tickportEndCall), with which the library keeps a call's records readable, and its
    // quotes of one reading, to the call's end. Null for a library without them.
    PFN_TICKCALLMARK m_pfnBeginCall;
    PFN_TICKCALLMARK m_pfnEndCall;

private:
    template <typename>
    friend class util::NoDestructor;
    CHQReader();
};

// The business call running on this thread, for the market-data library: from the first
// quote the call reads (ReadQuote) to the end of the scope, the records it was handed
// stay readable. Made by the call wrapper around a handler; costs nothing for a call that
// reads no quote. One per thread at a time (an inner scope is part of the outer one).
class CHQCallScope {
public:
    CHQCallScope();
    ~CHQCallScope();
    CHQCallScope(const CHQCallScope&) = delete;
    CHQCallScope& operator=(const CHQCallScope&) = delete;

private:
    bool m_bOuter;
};

// The quote of one security as every caller asks for it: market character (the first
// character of the market number, '1' when it is empty) and report code. Writes
// "ReadHQ取行情函数为空!" when the reader has no quote function; null when absent, and
// for a record whose last price is not a finite number.
const HqRecord* ReadQuote(const std::string& szMarket, const std::string& szCode);

#endif
