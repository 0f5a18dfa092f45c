// The get_purchasing_info request document: one child element of the root per trade
// instance, its attribute values (all but "fundId") packed into one '|'-joined text.
#ifndef MOREL_ETF_PURCHASINGREQUEST_H
#define MOREL_ETF_PURCHASINGREQUEST_H

#include <string>
#include <vector>

// The attribute values of each instance element, in document order. A text without
// any element (empty or white space) has no instances. A malformed document throws
// rapidxml::parse_error, and so does one nesting elements deeper than
// xmldepth::kMaxDepth. A value ends at a NUL that a reference ("&#0;") put in it.
std::vector<std::vector<std::string>> ReadPurchasingRequest(const std::string& szDocument);

// The packed instance text: the values, each followed by '|', the last '|' removed.
std::string PackValues(const std::vector<std::string>& vecValues);

// The packed instance texts of ReadPurchasingRequest.
std::vector<std::string> PackPurchasingRequest(const std::string& szDocument);

#endif
