// Escaping of attribute values.
#include "text/XmlEscape.h"

#include <algorithm>

namespace text {

std::string XmlEscape(const std::string& value) {
    if (std::none_of(value.begin(), value.end(), NeedsEscape)) return value;
    std::string out;
    out.reserve(value.size() + 16);
    AppendXmlEscaped(out, value);
    return out;
}

void AppendXmlEscaped(std::string& out, const std::string& value) {
    // Runs without a reserved character are copied whole.
    const char* p = value.data();
    const char* end = p + value.size();
    const char* run = p;
    for (; p < end; ++p) {
        if (!NeedsEscape(*p)) continue;
        out.append(run, p);
        const Entity e = EntityOf(*p);
        out.append(e.text, e.size);
        run = p + 1;
    }
    out.append(run, end);
}

}  // namespace text
