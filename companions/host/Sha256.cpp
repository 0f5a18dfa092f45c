// SHA-256: the compression function over 64-byte blocks, the padding at the end.
#include "Sha256.h"

#include <cstdio>
#include <cstring>

namespace morelhost {

namespace {

// Computes SHA-256 over data that arrives in pieces of any size. Add collects bytes in m_buf and
// hands each full 64 bytes to Block, which folds them into the running state m_h; HexDigest pads
// the rest through Add and prints the state. Sha256OfFile drives the three for a file. The padding
// goes into the same state, so HexDigest ends the object's use: call it once, after the last Add.
const uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, as a shift by 32 is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

Sha256::Sha256()
    : m_h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Block(const unsigned char* p) {
    uint32_t w[64];
    // Bytes are joined big-endian whatever the machine's order: 61 62 63 80 becomes 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order matters: each variable takes its neighbour's value before that one is
        // overwritten, and e needs the old d.
        h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    m_h[0] += a, m_h[1] += b, m_h[2] += c, m_h[3] += d, m_h[4] += e, m_h[5] += f, m_h[6] += g, m_h[7] += h;
}

void Sha256::Add(const void* data, size_t len) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    m_bytes += len;
    while (len) {
        // Takes what the block still has room for: with 10 bytes held and 100 coming, 54 fill the
        // block and 46 stay for the next.
        const size_t take = len < 64 - m_used ? len : 64 - m_used;
        memcpy(m_buf + m_used, p, take);
        m_used += take, p += take, len -= take;
        if (m_used == 64) {
            Block(m_buf);
            m_used = 0;
        }
    }
}

std::string Sha256::HexDigest() {
    // A 1 bit, zeros to 56 bytes of the last block, the length in bits big-endian.
    const uint64_t bits = m_bytes * 8;
    const unsigned char one = 0x80, zero = 0;
    Add(&one, 1);
    while (m_used != 56) Add(&zero, 1);
    // After 3 bytes of data, the mark and 52 zeros reach 56 and one block is enough. After 60, the
    // zeros first fill up that block and then 56 bytes of another.
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = (unsigned char)(bits >> (56 - 8 * i));
    Add(length, 8);
    char hex[65];
    // Each call writes 8 digits and a null that the next one overwrites; the last null lands in
    // hex[64].
    for (int i = 0; i < 8; ++i) snprintf(hex + 8 * i, 9, "%08x", (unsigned)m_h[i]);
    return std::string(hex, 64);
}

bool Sha256OfFile(const std::string& path, std::string* hex) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    Sha256 h;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) h.Add(buf, n);
    // fread returns 0 at the end and on an error alike, so ferror tells them apart, before fclose
    // ends the stream. On failure *hex is left untouched.
    const bool whole = !ferror(f);
    fclose(f);
    if (whole) *hex = h.HexDigest();
    return whole;
}

}  // namespace morelhost
