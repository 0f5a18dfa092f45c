// What a reply may hold of a text: GBK characters that a strict decoder maps, and the
// characters XML 1.0 allows. Everything else is written as kSubstitute, one per byte,
// so that a cut or invalid sequence never takes the byte after it into a character.
// Pure and thread-safe.
#ifndef MOREL_TEXT_GBKTEXT_H
#define MOREL_TEXT_GBKTEXT_H

#include <cstdint>
#include <string>

namespace text {

// Written for a byte that cannot stand in a reply.
const char kSubstitute = '?';

// One bit per lead 0x81-0xFE and trail 0x40-0xFF, set for a mapped pair (GbkText.cpp).
struct GbkPairTable {
    static const int kLeads = 0xFE - 0x81 + 1;
    static const int kTrails = 0x100 - 0x40;
    uint32_t bits[kLeads * kTrails / 32];
};
extern const GbkPairTable kGbkPairs;

// True for a two-byte GBK character (lead 0x81-0xFE, trail 0x40-0x7E or 0x80-0xFE)
// that the strict decoders map: the user-defined areas and the unassigned codes of
// the symbol rows are not.
inline bool IsGbkPair(unsigned char lead, unsigned char trail) {
    if (lead < 0x81 || lead > 0xFE || trail < 0x40) return false;
    const int i = (lead - 0x81) * GbkPairTable::kTrails + (trail - 0x40);
    return (kGbkPairs.bits[i / 32] >> (i % 32)) & 1u;
}

// True for a byte XML 1.0 forbids in a document even as a reference: 0x00-0x1F other
// than tab, line feed and carriage return.
constexpr bool IsForbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// ASCII bytes a scan of a text stops at.
struct AsciiStops {
    bool stop[0x80];
};

// The first byte at or after p, before end, that is an ASCII byte 'stops' names, or a
// byte from 0x80 that does not make a mapped pair with the byte after it (0x80, 0xFF, a
// lead byte cut or before a byte that cannot follow it); end when there is none.
inline const char* NextStop(const char* p, const char* end, const AsciiStops& stops) {
    while (p < end) {
        const unsigned char c = (unsigned char)*p;
        if (c < 0x80) {
            if (stops.stop[c]) return p;
            ++p;
        } else if (p + 1 < end && IsGbkPair(c, (unsigned char)p[1])) {
            p += 2;
        } else {
            return p;
        }
    }
    return end;
}

constexpr AsciiStops MakeForbiddenControls() {
    AsciiStops t{};
    for (int c = 0; c < 0x80; ++c) t.stop[c] = IsForbiddenControl((unsigned char)c);
    return t;
}
inline constexpr AsciiStops kForbiddenControls = MakeForbiddenControls();

// The first byte at or after p, before end, that is not part of a character a reply
// may hold: a forbidden control character or a byte NextStop reports; end when there
// is none. ASCII bytes other than the forbidden ones are left to the caller (XML's
// reserved characters).
inline const char* FindInvalidGbk(const char* p, const char* end) { return NextStop(p, end, kForbiddenControls); }

// The text with every byte FindInvalidGbk reports written as kSubstitute; a text
// without one is returned unchanged. For texts from a request or the database set
// into a message before more of it follows.
std::string ValidGbk(const std::string& value);

}  // namespace text

#endif
