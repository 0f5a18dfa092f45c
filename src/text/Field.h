// Fields of a text cut at a separator ("code|oper", the packed instance). Pure.
#ifndef MOREL_TEXT_FIELD_H
#define MOREL_TEXT_FIELD_H

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The field of a 0-based index of a text cut at every separator; "" when too few.
std::string SplitField(std::string_view szText, size_t iIndex, char cSeparator);
// The same of a NUL-terminated text; "" for a null text or a negative index.
std::string SplitField(const char* szText, int iIndex, char cSeparator);

}  // namespace text

#endif
