// Escaping for double-quoted XML attribute values. Pure and thread-safe.
#ifndef MOREL_TEXT_XMLESCAPE_H
#define MOREL_TEXT_XMLESCAPE_H

#include <cstddef>
#include <string>

namespace text {

// Escapes &, <, > and " for a double-quoted XML attribute value (a single quote is
// well-formed there and stays); a text without any of them is returned unchanged.
std::string XmlEscape(const std::string& value);
// The same text appended to 'out'.
void AppendXmlEscaped(std::string& out, const std::string& value);

// The characters XmlEscape replaces, and the entity written for each.
inline bool NeedsEscape(char c) { return c == '&' || c == '<' || c == '>' || c == '"'; }
struct Entity {
    const char* text;
    size_t size;
};
inline Entity EntityOf(char c) {
    switch (c) {
        case '&': return {"&amp;", 5};
        case '<': return {"&lt;", 4};
        case '>': return {"&gt;", 4};
        default: return {"&quot;", 6};
    }
}
// The longest entity EntityOf gives.
const size_t kMaxEntityText = 6;

}  // namespace text

#endif
