// DES from the published tables, in the d3des double-block arrangement: make2key turns a
// key text into a 16-byte key, des2key makes the three schedules, D2des runs one block.
#include "config/PasswordCipher.h"

#include <cstring>
#include <utility>

namespace {

// ---- the published DES tables (bit positions counted from 1 at the most significant bit)

const unsigned char kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,
                               62, 54, 46, 38, 30, 22, 14, 6,  64, 56, 48, 40, 32, 24, 16, 8,
                               57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35, 27, 19, 11, 3,
                               61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

// Undoes kIP: the first entry, 40, takes back the bit that kIP put at position 40, which was input
// bit 1. The two tables must stay an exact pair or decryption no longer returns the plain text.
const unsigned char kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                               38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                               36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                               34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Widens the 32-bit half to 48 bits by repeating the edge bits of each group of four, so that
// neighbouring S-boxes share input bits.
const unsigned char kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                              12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                              22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

const unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                              2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Positions 8, 16, 24 and so on to 64 are absent, so the lowest bit of each key byte has no effect
// on the schedule. The first 28 entries fill the C half, the last 28 the D half.
const unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const unsigned char kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The sixteen counts add up to 28, the width of a half, so after the last round both halves are
// back where they started.
const unsigned char kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is stored flat as four rows of sixteen, and Feistel indexes it as row * 16 + column.
const unsigned char kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6, 15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3, 14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4, 7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6, 1, 13, 0, 11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3, 7, 14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0, 15, 14, 2, 3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// The package's default key; make2key starts from its first 16 bytes.
const unsigned char Df_Key[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                                  0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};

enum CipherMode { EN0, DE1 };

// Picks bits of 'in' (inBits wide) by a table of 1-based positions from the top.
uint64_t Permute(uint64_t in, int inBits, const unsigned char* table, int n) {
    uint64_t out = 0;
    // The first table entry ends up as the top bit of the n-bit result. With inBits 64, position 1
    // shifts by 63 and position 64 by 0, so entries must lie between 1 and inBits.
    for (int i = 0; i < n; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1u);
    return out;
}

// One DES key schedule: sixteen 48-bit round keys in the order they are applied.
struct DesSchedule {
    uint64_t k[16];
};

// deskey: the schedule of an 8-byte key; decryption applies the round keys backwards.
void deskey(const unsigned char* key8, CipherMode mode, DesSchedule& out) {
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) key = (key << 8) | key8[i];
    uint64_t cd = Permute(key, 64, kPC1, 56);
    uint32_t c = (uint32_t)(cd >> 28) & 0x0FFFFFFFu;
    uint32_t d = (uint32_t)cd & 0x0FFFFFFFu;
    // The rotations accumulate from round to round, so the round keys have to be derived in this
    // order even when they are stored backwards.
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < kRotations[r]; ++s) {
            // A rotation within 28 bits: the old top bit comes round to the bottom and the mask
            // drops its copy at bit 28. For example 0x8000001 becomes 0x0000003.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFFu;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFFu;
        }
        uint64_t sub = Permute(((uint64_t)c << 28) | d, 56, kPC2, 48);
        // For DE1 the key of round 0 goes to slot 15, so desfunc can walk the slots upwards in
        // both modes.
        out.k[mode == EN0 ? r : 15 - r] = sub;
    }
}

// The round function: expands the half, mixes in the round key, replaces each six bits by four
// through the S-boxes and permutes the resulting 32 bits.
uint32_t Feistel(uint32_t r, uint64_t subkey) {
    uint64_t x = Permute(r, 32, kE, 48) ^ subkey;
    uint32_t s = 0;
    for (int box = 0; box < 8; ++box) {
        unsigned six = (unsigned)(x >> (42 - 6 * box)) & 0x3Fu;
        // The outer two bits choose the row and the inner four the column. For six = 101101 in
        // binary, the row is 3 and the column 6, so the first box gives kS[0][54], which is 1.
        unsigned row = ((six >> 4) & 2u) | (six & 1u);
        unsigned col = (six >> 1) & 0xFu;
        s = (s << 4) | kS[box][row * 16 + col];
    }
    return (uint32_t)Permute(s, 32, kP, 32);
}

// desfunc: one 64-bit block, held as two 32-bit words, through one schedule.
void desfunc(uint32_t block[2], const DesSchedule& ks) {
    uint64_t x = Permute(((uint64_t)block[0] << 32) | block[1], 64, kIP, 64);
    uint32_t l = (uint32_t)(x >> 32), r = (uint32_t)x;
    for (int i = 0; i < 16; ++i) {
        uint32_t t = r;
        r = l ^ Feistel(r, ks.k[i]);
        l = t;
    }
    // The halves are joined with r first, undoing the exchange of the last round. This is what
    // lets the same routine decrypt when it is given the reversed schedule.
    x = Permute(((uint64_t)r << 32) | l, 64, kFP, 64);
    block[0] = (uint32_t)(x >> 32);
    block[1] = (uint32_t)x;
}

// The three schedules of the double-block form, owned by one call.
struct DoubleSchedule {
    // KnL is used for the first pass, KnR for the middle one and Kn3 for the last.
    DesSchedule KnL, KnR, Kn3;
};

// Takes 16 key bytes. The middle schedule runs in the opposite mode from the outer two, so
// encryption is encrypt, decrypt, encrypt and decryption the reverse. Because the outer passes
// share the first key half, D2des needs no change of order between the modes.
void des2key(const unsigned char* hexkey, CipherMode mode, DoubleSchedule& ks) {
    deskey(hexkey + 8, mode == EN0 ? DE1 : EN0, ks.KnR);
    deskey(hexkey, mode, ks.KnL);
    ks.Kn3 = ks.KnL;
}

uint32_t BigEndianWord(const unsigned char* p) {
    // The casts come before the shifts because a byte of 0x80 or more, promoted to a signed int,
    // would not fit after a shift by 24.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void PutBigEndianWord(uint32_t w, unsigned char* p) {
    p[0] = (unsigned char)(w >> 24);
    p[1] = (unsigned char)(w >> 16);
    p[2] = (unsigned char)(w >> 8);
    p[3] = (unsigned char)w;
}

// Runs 16 bytes as two DES blocks through three passes. The input is loaded before anything is
// written, so from and into may be the same buffer, as the callers here rely on.
void D2des(const DoubleSchedule& ks, const unsigned char* from, unsigned char* into) {
    uint32_t left[2] = {BigEndianWord(from), BigEndianWord(from + 4)};
    uint32_t right[2] = {BigEndianWord(from + 8), BigEndianWord(from + 12)};
    desfunc(left, ks.KnL);
    desfunc(right, ks.KnL);
    // Exchanging the middle words between passes makes each output block depend on both input
    // blocks. The exchange is its own inverse and sits evenly between the passes, so decryption
    // repeats it unchanged.
    std::swap(left[1], right[0]);
    desfunc(left, ks.KnR);
    desfunc(right, ks.KnR);
    std::swap(left[1], right[0]);
    desfunc(left, ks.Kn3);
    desfunc(right, ks.Kn3);
    PutBigEndianWord(left[0], into);
    PutBigEndianWord(left[1], into + 4);
    PutBigEndianWord(right[0], into + 8);
    PutBigEndianWord(right[1], into + 12);
}

// make2key: folds the key text, 16 characters per pass and 7 bits per character, into
// a copy of Df_Key, encrypting after every pass (at least one pass).
void make2key(const char* szKey, unsigned char* key16) {
    // The folding always encrypts under the default key, even when the result will be used to
    // decrypt; both directions must arrive at the same key16.
    DoubleSchedule ks;
    des2key(Df_Key, EN0, ks);
    memcpy(key16, Df_Key, 16);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(szKey);
    bool first = true;
    // A text of 16 characters takes one pass and one of 17 takes two, the second folding its
    // single character into the encrypted result of the first. The first flag gives an empty text
    // its one pass.
    while (*p != 0 || first) {
        for (int i = 0; i < 16 && *p != 0; ++i, ++p) key16[i] ^= (unsigned char)(*p & 0x7F);
        D2des(ks, key16, key16);
        first = false;
    }
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // A character that is no hex digit is not refused but counts as its low four bits, so 'G'
    // (0x47) reads as 7.
    return (unsigned char)c & 0x0F;
}

}  // namespace

// Returns -1 for a null argument or a text over its limit, leaving szOut untouched. Otherwise
// szOut must have room for CIPHER_TEXT_LEN characters and a NUL. The argument order differs from
// DecryptPassword.
int32_t EncryptPassword(const char* szKey, char* szOut, const char* szPlain) {
    if (!szKey || !szOut || !szPlain) return -1;
    if (strlen(szPlain) > CIPHER_MAX_PLAIN || strlen(szKey) > CIPHER_MAX_KEY) return -1;
    unsigned char key[16];
    make2key(szKey, key);
    DoubleSchedule ks;
    des2key(key, EN0, ks);
    // Zero filling pads a short password, and those zeros are what ends the text again after
    // decryption. CIPHER_MAX_PLAIN must not exceed this block's 16 bytes.
    unsigned char block[16] = {0};
    memcpy(block, szPlain, strlen(szPlain));
    D2des(ks, block, block);
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        szOut[2 * i] = kHex[block[i] >> 4];
        szOut[2 * i + 1] = kHex[block[i] & 0x0F];
    }
    szOut[CIPHER_TEXT_LEN] = '\0';
    return 0;
}

// A return of 0 means that the lengths were acceptable, not that the key was right: a wrong key
// also yields 16 bytes. szOut needs room for 17.
int32_t DecryptPassword(const char* szCipher, const char* szKey, char* szOut) {
    if (!szCipher || !szKey || !szOut) return -1;
    if (strlen(szCipher) != CIPHER_TEXT_LEN || strlen(szKey) > CIPHER_MAX_KEY) return -1;
    unsigned char key[16];
    make2key(szKey, key);
    DoubleSchedule ks;
    des2key(key, DE1, ks);
    unsigned char block[16];
    for (int i = 0; i < 16; ++i)
        block[i] = (unsigned char)((HexDigitValue(szCipher[2 * i]) << 4) | HexDigitValue(szCipher[2 * i + 1]));
    D2des(ks, block, block);
    memcpy(szOut, block, 16);
    // A password of the full 16 characters leaves no padding zero in the block, so the end has to
    // be written here.
    szOut[16] = '\0';
    return 0;
}

// Plain single DES on one block, with the 8 key bytes used directly instead of going through
// make2key.
void DesBlock(const unsigned char* key8, bool decrypt, const unsigned char* in8, unsigned char* out8) {
    DesSchedule ks;
    deskey(key8, decrypt ? DE1 : EN0, ks);
    uint32_t block[2] = {BigEndianWord(in8), BigEndianWord(in8 + 4)};
    desfunc(block, ks);
    PutBigEndianWord(block[0], out8);
    PutBigEndianWord(block[1], out8 + 4);
}

// The result stops at the first NUL. An empty string comes back both for an empty password and for
// a cipher text that DecryptPassword refuses.
std::string DecryptedPassword(const std::string& szCipher, const std::string& szKey) {
    char szPlain[CIPHER_MAX_PLAIN + 1];
    if (DecryptPassword(szCipher.c_str(), szKey.c_str(), szPlain) != 0) return std::string();
    return szPlain;
}

// Judges the decrypted bytes by their shape, since DecryptPassword cannot report a wrong key:
// printable ASCII first, then nothing but padding zeros up to the block's end. Sixteen zeros, an
// empty password, also pass.
bool DecryptsToPassword(const std::string& szCipher, const std::string& szKey) {
    char szPlain[CIPHER_MAX_PLAIN + 1];
    if (DecryptPassword(szCipher.c_str(), szKey.c_str(), szPlain) != 0) return false;
    size_t i = 0;
    while (i < CIPHER_MAX_PLAIN && szPlain[i] != '\0') {
        const unsigned char c = (unsigned char)szPlain[i++];
        if (c < 0x20 || c > 0x7E) return false;
    }
    for (; i < CIPHER_MAX_PLAIN; ++i)
        if (szPlain[i] != '\0') return false;
    return true;
}
