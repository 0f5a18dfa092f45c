// Tells an ETF instance from an index-futures instance by its combination type and
// hands back the loaded instance. Holds no state; callable from any thread.
#ifndef MOREL_INSTANCE_TRADEINSTANCEFACTORY_H
#define MOREL_INSTANCE_TRADEINSTANCEFACTORY_H

#include <memory>
#include <string>

#include "instance/TradeInstance.h"

class CTradeInstanceFactory {
public:
    // The instance with its stocks, owned by the caller; null when the id text is not
    // an integer, no such instance exists, a query failed or init failed (the reason
    // is logged and recorded in the error record). An instance whose stock query
    // failed is still handed back, without stocks, with that error recorded.
    static std::unique_ptr<CTradeInstance> getTradeInstance(const std::string& szInstanceId);

    // True for the combination types of an ETF instance: exactly "A" or "B".
    static bool IsEtfCombiType(const std::string& szCombiType);
};

#endif
