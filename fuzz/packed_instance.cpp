// The packed instance text of get_purchasing_info: the CPurchasingInfo constructor, the
// calculation without holdings and the <instance> element, which must stay well-formed
// and give back the instance id and report code exactly, but for the bytes a reply
// cannot hold, written as '?'.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "FuzzSupport.h"
#include "etf/PurchasingInfo.h"
#include "text/GbkText.h"

namespace {

std::string Attribute(const rapidxml::xml_node<>* node, const char* name) {
    const rapidxml::xml_attribute<>* a = node->first_attribute(name);
    if (!a) abort();
    return std::string(a->value(), a->value_size());
}

}  // namespace

MOREL_FUZZ_IN_WORKDIR()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string packed = fuzzsupport::CText(data, size);
    {
        CPurchasingInfo info(packed);
        info.Calculate();
        std::string xml = info.MakeInstanceXml(info.FetchFees());
        std::vector<char> buf(xml.begin(), xml.end());
        buf.push_back('\0');
        rapidxml::xml_document<> doc;
        try {
            doc.parse<0>(buf.data());
        } catch (const rapidxml::parse_error&) {
            abort();  // request values must not break the element
        }
        const rapidxml::xml_node<>* instance = doc.first_node("instance");
        if (!instance) abort();
        if (Attribute(instance, "id") != text::ValidGbk(info.m_szInstanceId)) abort();
        if (Attribute(instance, "reportcode") != text::ValidGbk(info.m_szReportCode)) abort();
    }
    fuzzsupport::DropLogLines();
    return 0;
}
