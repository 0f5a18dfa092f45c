// What a reply may hold of a text: GBK characters that a strict decoder maps, and the
// characters XML 1.0 allows. Everything else is written as kSubstitute, one per byte,
// so that a cut or invalid sequence never takes the byte after it into a character.
// Pure and thread-safe.
#ifndef MOREL_CONTROL_GBKTEXT_H
#define MOREL_CONTROL_GBKTEXT_H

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

// The first byte at or after p, before end, that is not part of a character a reply
// may hold (a forbidden control character, 0x80, 0xFF, or a lead byte that does not
// make a mapped pair with the byte after it); end when there is none. ASCII bytes
// other than the forbidden ones are left to the caller (XML's reserved characters).
const char* FindInvalidGbk(const char* p, const char* end);

// The text with every byte FindInvalidGbk reports written as kSubstitute; a text
// without one is returned unchanged. For texts from a request or the database set
// into a message before more of it follows.
std::string ValidGbk(const std::string& value);

}  // namespace text

#endif
