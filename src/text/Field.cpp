// The field splitter.
#include "text/Field.h"

namespace text {

std::string SplitField(std::string_view szText, size_t iIndex, char cSeparator) {
    size_t start = 0;
    for (size_t i = 0; i < iIndex; ++i) {
        size_t sep = szText.find(cSeparator, start);
        if (sep == std::string_view::npos) return std::string();
        start = sep + 1;
    }
    size_t end = szText.find(cSeparator, start);
    return std::string(szText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string SplitField(const char* szText, int iIndex, char cSeparator) {
    // A NUL-terminated text holds no NUL: a NUL separator leaves it one field.
    if (!szText || iIndex < 0) return std::string();
    return SplitField(std::string_view(szText), (size_t)iIndex, cSeparator);
}

}  // namespace text
