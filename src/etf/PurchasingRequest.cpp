// Packing of the get_purchasing_info request document.
#include "etf/PurchasingRequest.h"

#include <cstring>

#include <rapidxml/rapidxml.hpp>

#include "text/XmlDepth.h"

std::vector<std::vector<std::string>> ReadPurchasingRequest(const std::string& szDocument) {
    // The parser works in place and decodes references, so it gets its own copy.
    std::vector<char> buf(szDocument.begin(), szDocument.end());
    buf.push_back('\0');
    rapidxml::xml_document<> doc;
    xmldepth::ParseXml(doc, buf.data());

    std::vector<std::vector<std::string>> instances;
    rapidxml::xml_node<>* root = doc.first_node();
    while (root && root->type() != rapidxml::node_element) root = root->next_sibling();
    if (!root) return instances;
    for (rapidxml::xml_node<>* child = root->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        std::vector<std::string> values;
        for (rapidxml::xml_attribute<>* attr = child->first_attribute(); attr; attr = attr->next_attribute()) {
            // Only the exact name is skipped; the values are read by position.
            if (attr->name_size() == 6 && std::memcmp(attr->name(), "fundId", 6) == 0) continue;
            // Read as the C string the parser leaves, so a decoded "&#0;" ends the value as
            // a NUL ends every other request text: no statement is cut inside a literal.
            values.emplace_back(attr->value(), strnlen(attr->value(), attr->value_size()));
        }
        instances.push_back(std::move(values));
    }
    return instances;
}

std::string PackValues(const std::vector<std::string>& vecValues) {
    std::string text;
    for (size_t i = 0; i < vecValues.size(); ++i) {
        if (i > 0) text += '|';
        text += vecValues[i];
    }
    return text;
}

std::vector<std::string> PackPurchasingRequest(const std::string& szDocument) {
    std::vector<std::string> packed;
    for (const std::vector<std::string>& values : ReadPurchasingRequest(szDocument)) packed.push_back(PackValues(values));
    return packed;
}
