// Escaping of attribute values.
#include "text/XmlEscape.h"

namespace text {

std::string XmlEscape(const std::string& value) {
    const char* end = value.data() + value.size();
    if (NextEscape(value.data(), end) == end) return value;
    std::string out;
    out.reserve(value.size() + 16);
    AppendXmlEscaped(out, value);
    return out;
}

void AppendXmlEscaped(std::string& out, const std::string& value) {
    // Runs without a byte to replace are copied whole.
    const char* p = value.data();
    const char* end = p + value.size();
    for (const char* at; (at = NextEscape(p, end)) != end; p = at + 1) {
        out.append(p, at);
        const Entity e = EntityOf(*at);
        out.append(e.text, e.size);
    }
    out.append(p, end);
}

}  // namespace text
