// Escaping for double-quoted XML attribute values. Pure and thread-safe.
#ifndef MOREL_TEXT_XMLESCAPE_H
#define MOREL_TEXT_XMLESCAPE_H

#include <cstddef>
#include <string>

#include "text/GbkText.h"

namespace text {

// Escapes &, <, > and " for a double-quoted XML attribute value (a single quote is
// well-formed there and stays) and writes kSubstitute for every byte that cannot
// stand in a reply (GbkText.h); a text without any of them is returned unchanged.
std::string XmlEscape(const std::string& value);
// The same text appended to 'out'.
void AppendXmlEscaped(std::string& out, const std::string& value);

// The ASCII characters escaped as entities.
constexpr bool NeedsEscape(char c) { return c == '&' || c == '<' || c == '>' || c == '"'; }

// The ASCII bytes the escapers replace: the entities' and the forbidden controls.
constexpr AsciiStops MakeEscapedAscii() {
    AsciiStops t{};
    for (int c = 0; c < 0x80; ++c) t.stop[c] = NeedsEscape((char)c) || IsForbiddenControl((unsigned char)c);
    return t;
}
inline constexpr AsciiStops kEscapedAscii = MakeEscapedAscii();

// The next byte at or after p, before end, that the escapers replace: one NeedsEscape
// names, or one that cannot stand in a reply (FindInvalidGbk); end when there is none.
inline const char* NextEscape(const char* p, const char* end) { return NextStop(p, end, kEscapedAscii); }

// The text written for a byte NextEscape stops at: its entity, or kSubstitute.
struct Entity {
    const char* text;
    size_t size;
};
inline Entity EntityOf(char c) {
    switch (c) {
        case '&': return {"&amp;", 5};
        case '<': return {"&lt;", 4};
        case '>': return {"&gt;", 4};
        case '"': return {"&quot;", 6};
        default: return {&kSubstitute, 1};
    }
}
// The longest text EntityOf gives.
const size_t kMaxEntityText = 6;

}  // namespace text

#endif
