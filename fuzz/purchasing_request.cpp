// The get_purchasing_info request document through the controller's packing: parse,
// pack each instance element, build its CPurchasingInfo and write its element (no
// database: the objects are not initialised). A malformed document throws the parser's
// error, which the call wrapper answers; nothing else may escape. The nesting guard
// run before the parse must read the same depth as the parser on every text it takes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "FuzzSupport.h"
#include "text/XmlDepth.h"
#include "etf/PurchasingInfo.h"
#include "etf/PurchasingRequest.h"

namespace {

size_t TreeDepth(const rapidxml::xml_node<>* node) {
    size_t deepest = 0;
    for (const rapidxml::xml_node<>* c = node->first_node(); c; c = c->next_sibling())
        if (c->type() == rapidxml::node_element) {
            size_t d = 1 + TreeDepth(c);
            if (d > deepest) deepest = d;
        }
    return deepest;
}

}  // namespace

MOREL_FUZZ_IN_WORKDIR()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string document = fuzzsupport::CText(data, size);
    try {
        for (const std::vector<std::string>& values : ReadPurchasingRequest(document)) {
            CPurchasingInfo info(values);
            info.Calculate();
            info.MakeInstanceXml(info.FetchFees());
        }
    } catch (const rapidxml::parse_error&) {
    }

    // The guard never reads less than the parser's depth, so the parse below stays
    // within the stack when the guard reads a few thousand levels at most.
    const size_t depth = xmldepth::ElementDepth(document.c_str(), 4096);
    if (depth <= 4096) {
        std::vector<char> buf(document.begin(), document.end());
        buf.push_back('\0');
        rapidxml::xml_document<> doc;
        bool parsed = true;
        try {
            doc.parse<0>(buf.data());
        } catch (const rapidxml::parse_error&) {
            parsed = false;
        }
        if (parsed && TreeDepth(&doc) != depth) abort();
    }
    fuzzsupport::DropLogLines();
    return 0;
}
