// The get_purchasing_info request document through the controller's packing: parse,
// pack each instance element, build its CPurchasingInfo and write its element (no
// database: the objects are not initialised). A malformed document throws the parser's
// error, which the call wrapper answers; nothing else may escape.
#include <cstdint>
#include <string>

#include <rapidxml/rapidxml.hpp>

#include "FuzzSupport.h"
#include "etf/PurchasingInfo.h"
#include "etf/PurchasingRequest.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::EnterWorkdir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string document(reinterpret_cast<const char*>(data), size);
    document = document.c_str();
    try {
        for (const std::string& packed : PackPurchasingRequest(document)) {
            CPurchasingInfo info(packed);
            info.Calculate();
            info.MakeInstanceXml();
        }
    } catch (const rapidxml::parse_error&) {
    }
    fuzzsupport::DropLogLines();
    return 0;
}
