// The nesting guard: a scan of the text along rapidxml's grammar for parse<0>.
#include "text/XmlDepth.h"

#include <cstring>

#include <rapidxml/rapidxml.hpp>


namespace xmldepth {

namespace {

// The parser's character classes, as tables: names make up most of a dataset text.
constexpr bool SpaceByte(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool NameByte(unsigned c) { return c != 0 && !SpaceByte(c) && c != '/' && c != '>' && c != '?'; }
constexpr bool AttrNameByte(unsigned c) { return NameByte(c) && c != '<' && c != '=' && c != '!'; }

enum : unsigned char { kSpace = 1, kName = 2, kAttrName = 4 };

struct Classes {
    unsigned char of[256];
    constexpr Classes() : of() {
        for (unsigned c = 0; c < 256; ++c)
            of[c] = (unsigned char)((SpaceByte(c) ? kSpace : 0) | (NameByte(c) ? kName : 0) |
                                    (AttrNameByte(c) ? kAttrName : 0));
    }
};
constexpr Classes kClasses;

bool IsSpace(char c) { return kClasses.of[(unsigned char)c] & kSpace; }
bool IsNameChar(char c) { return kClasses.of[(unsigned char)c] & kName; }
bool IsAttrNameChar(char c) { return kClasses.of[(unsigned char)c] & kAttrName; }

void SkipSpace(const char*& p) {
    while (IsSpace(*p)) ++p;
}

// Moves p past the first occurrence of the terminator; false when the text ends first.
bool SkipPast(const char*& p, const char* szEnd) {
    const char* hit = strstr(p, szEnd);
    if (!hit) return false;
    p = hit + strlen(szEnd);
    return true;
}

enum Node { kNone, kEmpty, kOpened, kBroken };

// A node after its '<' that is not a closing tag: skips it, telling whether it was an
// empty element, opened an element whose contents follow, or the parser fails there.
Node SkipNode(const char*& p) {
    if (*p == '?') return SkipPast(++p, "?>") ? kNone : kBroken;  // declaration or PI
    if (*p == '!') {
        if (strncmp(p, "!--", 3) == 0) return SkipPast(p += 3, "-->") ? kNone : kBroken;
        if (strncmp(p, "![CDATA[", 8) == 0) return SkipPast(p += 8, "]]>") ? kNone : kBroken;
        if (strncmp(p, "!DOCTYPE", 8) == 0 && IsSpace(p[8])) {
            p += 9;
            while (*p != '>') {
                if (*p == '\0') return kBroken;
                if (*p++ != '[') continue;
                for (int brackets = 1; brackets > 0; ++p) {
                    if (*p == '\0') return kBroken;
                    if (*p == '[') ++brackets;
                    if (*p == ']') --brackets;
                }
            }
            ++p;
            return kNone;
        }
        return SkipPast(++p, ">") ? kNone : kBroken;  // other "<!" nodes are skipped
    }
    const char* name = p;
    while (IsNameChar(*p)) ++p;
    if (p == name) return kBroken;
    SkipSpace(p);
    while (IsAttrNameChar(*p)) {
        while (IsAttrNameChar(*p)) ++p;
        SkipSpace(p);
        if (*p++ != '=') return kBroken;
        SkipSpace(p);
        const char quote = *p++;
        if (quote != '"' && quote != '\'') return kBroken;
        while (*p != quote && *p != '\0') ++p;  // references never span a quote
        if (*p++ != quote) return kBroken;
        SkipSpace(p);
    }
    if (*p == '>') {
        ++p;
        return kOpened;
    }
    if (p[0] == '/' && p[1] == '>') {
        p += 2;
        return kEmpty;
    }
    return kBroken;
}

}  // namespace

size_t ElementDepth(const char* szText, size_t limit) {
    const char* p = szText;
    if ((unsigned char)p[0] == 0xEF && (unsigned char)p[1] == 0xBB && (unsigned char)p[2] == 0xBF) p += 3;
    size_t depth = 0, deepest = 0;
    for (;;) {
        SkipSpace(p);
        if (*p == '\0') return deepest;  // the end: the parser's success or its error
        if (*p != '<') {
            if (depth == 0) return deepest;  // text outside the root element
            const char* lt = strchr(p, '<');  // character data
            p = lt ? lt : p + strlen(p);
            continue;
        }
        ++p;
        if (*p == '/') {
            if (depth == 0) return deepest;  // a closing tag at the top is an error
            ++p;
            while (IsNameChar(*p)) ++p;
            SkipSpace(p);
            if (*p++ != '>') return deepest;
            --depth;
            continue;
        }
        switch (SkipNode(p)) {
        case kBroken:
            return deepest;
        case kEmpty:
            if (depth + 1 > deepest) deepest = depth + 1;
            break;
        case kOpened:
            if (++depth > deepest) deepest = depth;
            break;
        case kNone:
            break;
        }
        if (deepest > limit) return deepest;
    }
}

size_t OpenedBound(const char* szText, size_t limit) {
    const char* p = szText;
    const char* end = szText + std::strlen(szText);
    size_t n = 1;
    while (n <= limit) {
        const char* gt = static_cast<const char*>(std::memchr(p, '>', (size_t)(end - p)));
        if (!gt) break;
        if (gt == szText || gt[-1] != '/') ++n;
        p = gt + 1;
    }
    return n;
}

void Check(const char* szText) {
    // Each level opened takes three bytes at least ("<a>"): a shorter text cannot pass
    // the limit, whatever it holds.
    const size_t kDeepEnough = 3 * (kMaxDepth + 1);
    if (strnlen(szText, kDeepEnough) < kDeepEnough) return;
    if (OpenedBound(szText, kMaxDepth) <= kMaxDepth) return;
    if (ElementDepth(szText, kMaxDepth) > kMaxDepth)
        throw rapidxml::parse_error("elements nested too deeply", const_cast<char*>(szText));
}

void ParseXml(rapidxml::xml_document<>& doc, char* szText) {
    Check(szText);
    doc.parse<0>(szText);
}

}  // namespace xmldepth
