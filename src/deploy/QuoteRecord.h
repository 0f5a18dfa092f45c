// The quote record the market-data library answers tickFetch with, as the library reads
// it: a block of 515 bytes, read at fixed offsets without assuming alignment, owned by
// the market-data library. A pure description, for readers outside the quote service
// (morel-host check asks the library in place as the calls ask it).
// Folder rule: deploy/ includes platform/ and text/ only.
#ifndef MOREL_DEPLOY_QUOTERECORD_H
#define MOREL_DEPLOY_QUOTERECORD_H

#include <cmath>
#include <cstdint>
#include <cstring>

const uint32_t QUOTE_RECORD_BYTES = 515;
const uint32_t QUOTE_LAST_PRICE_OFFSET = 182;  // a double

// tickFetch(market character, report code): the record, or null without a quote.
typedef const void* (*PFN_QuoteFetch)(int32_t iMarket, const char* szCode);

// The last price of a record.
inline double QuoteLastPrice(const void* pRecord) {
    double v = 0;
    std::memcpy(&v, static_cast<const unsigned char*>(pRecord) + QUOTE_LAST_PRICE_OFFSET, sizeof v);
    return v;
}

// What the calls make of a security's quote: a record whose last price is not a finite
// number is no quote (the call takes the previous close, as without a record).
enum class QuoteUse { kNone, kPriced, kZero };
inline QuoteUse QuoteUseOf(const void* pRecord) {
    if (!pRecord) return QuoteUse::kNone;
    const double last = QuoteLastPrice(pRecord);
    if (!std::isfinite(last)) return QuoteUse::kNone;
    return last > 0 ? QuoteUse::kPriced : QuoteUse::kZero;
}

#endif
