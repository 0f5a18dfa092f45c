// SplitField on any text, index and separator, checked against a plain cut of the text
// into its fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "text/Field.h"

namespace {

std::string ReferenceField(const std::string& text, int index, char sep) {
    if (index < 0) return std::string();
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == sep)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return (size_t)index < fields.size() ? fields[(size_t)index] : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int index = (int8_t)data[0];
    char sep = (char)data[1];
    const std::string text = fuzzsupport::CText(data + 2, size - 2);
    std::string got = text::SplitField(text.c_str(), index, sep);
    if (got != ReferenceField(text, index, sep)) abort();
    if (!text::SplitField(nullptr, index, sep).empty()) abort();
    return 0;
}
