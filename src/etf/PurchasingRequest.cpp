// Packing of the get_purchasing_info request document.
#include "etf/PurchasingRequest.h"

#include <cstring>

#include <rapidxml/rapidxml.hpp>

#include "text/XmlDepth.h"

std::vector<std::string> PackPurchasingRequest(const std::string& szDocument) {
    // The parser works in place and decodes references, so it gets its own copy.
    std::vector<char> buf(szDocument.begin(), szDocument.end());
    buf.push_back('\0');
    rapidxml::xml_document<> doc;
    xmldepth::ParseXml(doc, buf.data());

    std::vector<std::string> packed;
    rapidxml::xml_node<>* root = doc.first_node();
    while (root && root->type() != rapidxml::node_element) root = root->next_sibling();
    if (!root) return packed;
    for (rapidxml::xml_node<>* child = root->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        std::string text;
        for (rapidxml::xml_attribute<>* attr = child->first_attribute(); attr; attr = attr->next_attribute()) {
            // Only the exact name is skipped; the values are read by position.
            if (attr->name_size() == 6 && std::memcmp(attr->name(), "fundId", 6) == 0) continue;
            // Read as the C string the parser leaves, so a decoded "&#0;" ends the value as
            // a NUL ends every other request text: no statement is cut inside a literal.
            text.append(attr->value(), strnlen(attr->value(), attr->value_size()));
            text += '|';
        }
        if (!text.empty()) text.erase(text.size() - 1);
        packed.push_back(text);
    }
    return packed;
}
