// The get_purchasing_info request document: one child element of the root per trade
// instance, its attribute values (all but "fundId") packed into one '|'-joined text.
#ifndef MOREL_ETF_PURCHASINGREQUEST_H
#define MOREL_ETF_PURCHASINGREQUEST_H

#include <string>
#include <vector>

// The packed instance texts in document order. A text without any element (empty or
// white space) has no instances. A malformed document throws rapidxml::parse_error, and
// so does one nesting elements deeper than xmldepth::kMaxDepth. A value ends at a NUL
// that a reference ("&#0;") put in it.
std::vector<std::string> PackPurchasingRequest(const std::string& szDocument);

#endif
