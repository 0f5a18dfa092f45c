// The GBK characters a reply may hold.
#include "control/GbkText.h"

#include <cstdint>

namespace text {

namespace {

// Codes of the two-byte range that the strict decoders do not map, as lead byte and
// trail range: the user-defined areas (AAA1-AFFE, F8A1-FEFE, A140-A7A0) and the
// unassigned codes of rows A2-A9, D7 and FE.
struct Gap {
    unsigned char lead, first, last;
};
constexpr Gap kGaps[] = {
    {0xA1, 0x40, 0xA0}, {0xA2, 0x40, 0xA0}, {0xA2, 0xAB, 0xB0}, {0xA2, 0xE3, 0xE4}, {0xA2, 0xEF, 0xF0},
    {0xA2, 0xFD, 0xFE}, {0xA3, 0x40, 0xA0}, {0xA4, 0x40, 0xA0}, {0xA4, 0xF4, 0xFE}, {0xA5, 0x40, 0xA0},
    {0xA5, 0xF7, 0xFE}, {0xA6, 0x40, 0xA0}, {0xA6, 0xB9, 0xC0}, {0xA6, 0xD9, 0xDF}, {0xA6, 0xEC, 0xED},
    {0xA6, 0xF3, 0xF3}, {0xA6, 0xF6, 0xFE}, {0xA7, 0x40, 0xA0}, {0xA7, 0xC2, 0xD0}, {0xA7, 0xF2, 0xFE},
    {0xA8, 0x96, 0xA0}, {0xA8, 0xBC, 0xBC}, {0xA8, 0xBF, 0xBF}, {0xA8, 0xC1, 0xC4}, {0xA8, 0xEA, 0xFE},
    {0xA9, 0x58, 0x58}, {0xA9, 0x5B, 0x5B}, {0xA9, 0x5D, 0x5F}, {0xA9, 0x89, 0x95}, {0xA9, 0x97, 0xA3},
    {0xA9, 0xF0, 0xFE}, {0xAA, 0xA1, 0xFE}, {0xAB, 0xA1, 0xFE}, {0xAC, 0xA1, 0xFE}, {0xAD, 0xA1, 0xFE},
    {0xAE, 0xA1, 0xFE}, {0xAF, 0xA1, 0xFE}, {0xD7, 0xFA, 0xFE}, {0xF8, 0xA1, 0xFE}, {0xF9, 0xA1, 0xFE},
    {0xFA, 0xA1, 0xFE}, {0xFB, 0xA1, 0xFE}, {0xFC, 0xA1, 0xFE}, {0xFD, 0xA1, 0xFE}, {0xFE, 0x50, 0xFE},
};

constexpr int kTrails = GbkPairTable::kTrails;

constexpr void SetPair(GbkPairTable& t, int lead, int trail, bool mapped) {
    const int i = (lead - 0x81) * kTrails + (trail - 0x40);
    if (mapped)
        t.bits[i / 32] |= 1u << (i % 32);
    else
        t.bits[i / 32] &= ~(1u << (i % 32));
}

constexpr GbkPairTable MakePairTable() {
    GbkPairTable t{};
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F) SetPair(t, lead, trail, true);
    for (const Gap& g : kGaps)
        for (int trail = g.first; trail <= g.last; ++trail) SetPair(t, g.lead, trail, false);
    return t;
}

}  // namespace

// Made while the library is compiled: no code runs for it at load.
extern constexpr GbkPairTable kGbkPairs = MakePairTable();

const char* FindInvalidGbk(const char* p, const char* end) {
    while (p < end) {
        const unsigned char c = (unsigned char)*p;
        if (c >= 0x20 && c < 0x80) {
            ++p;
        } else if (c < 0x80) {
            if (IsForbiddenControl(c)) return p;
            ++p;
        } else if (p + 1 < end && IsGbkPair(c, (unsigned char)p[1])) {
            p += 2;
        } else {
            return p;
        }
    }
    return end;
}

std::string ValidGbk(const std::string& value) {
    const char* begin = value.data();
    const char* end = begin + value.size();
    const char* p = FindInvalidGbk(begin, end);
    if (p == end) return value;
    std::string out(value);
    // The byte after a substituted one starts the next character (or is checked again).
    while (p < end) {
        out[(size_t)(p - begin)] = kSubstitute;
        p = FindInvalidGbk(p + 1, end);
    }
    return out;
}

}  // namespace text
