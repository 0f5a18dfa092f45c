// The C runtime's byte functions (memcpy, memmove, memset, memcmp, memchr, strlen) for the
// 32-bit Windows build, sixteen bytes at a time with SSE2. Defined here, they take the
// place of the runtime DLL's in everything linked into the plug-in (its own code and the
// static C++ library alike): every std::string copy, append and compare reaches them, a
// detail reply some 20,000 times, and Wine's are byte loops behind a call into another
// DLL. Built for Windows only; the Linux build keeps its C library's.
//
// What keeps them safe:
// - every load and store stays inside the n bytes asked for, but for strlen, which reads
//   aligned blocks of sixteen (an aligned block never crosses into another page);
// - memmove loads what it will write last before it writes anything, and copies forward
//   when the destination is below the source, backward when above;
// - this file is compiled with -fno-builtin and without loop-to-call rewriting (see
//   src/CMakeLists.txt), so that no loop here becomes a call of itself; the fixed-size
//   __builtin_memcpy below are single moves.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

extern "C" {
void* memcpy(void* __restrict to, const void* __restrict from, size_t n);
void* memmove(void* to, const void* from, size_t n);
void* memset(void* to, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
void* memchr(const void* p, int c, size_t n);
size_t strlen(const char* s);
}

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The first and the last sizeof(T) bytes of n (sizeof(T) <= n <= 2 sizeof(T)), both read
// before either is written.
template <typename T>
inline void CopyEnds(uint8_t* d, const uint8_t* s, size_t n) {
    T a, b;
    __builtin_memcpy(&a, s, sizeof a);
    __builtin_memcpy(&b, s + n - sizeof b, sizeof b);
    __builtin_memcpy(d, &a, sizeof a);
    __builtin_memcpy(d + n - sizeof b, &b, sizeof b);
}

// Up to 32 bytes, every byte read before any is written (so the two may overlap).
inline void CopyShort(uint8_t* d, const uint8_t* s, size_t n) {
    if (n >= 16) {
        const __m128i a = Load(s), b = Load(s + n - 16);
        Store(d, a);
        Store(d + n - 16, b);
    } else if (n >= 8) {
        CopyEnds<uint64_t>(d, s, n);
    } else if (n >= 4) {
        CopyEnds<uint32_t>(d, s, n);
    } else if (n >= 2) {
        CopyEnds<uint16_t>(d, s, n);
    } else if (n == 1) {
        *d = *s;
    }
}

// More than 32 bytes, front to back: the first and last sixteen are loaded first and
// stored last, the blocks between go to aligned places of the destination. Safe when
// the destination does not overlap the source or lies below it.
inline void CopyForward(uint8_t* d, const uint8_t* s, size_t n) {
    const __m128i head = Load(s), tail = Load(s + n - 16);
    const size_t skew = 16 - ((uintptr_t)d & 15);  // 1..16
    uint8_t* p = d + skew;
    const uint8_t* q = s + skew;
    size_t left = n - skew;
    for (; left > 16; left -= 16, p += 16, q += 16) _mm_store_si128(reinterpret_cast<__m128i*>(p), Load(q));
    Store(d, head);
    Store(d + n - 16, tail);
}

// More than 32 bytes, back to front, for a destination above an overlapping source.
inline void CopyBackward(uint8_t* d, const uint8_t* s, size_t n) {
    const __m128i head = Load(s), tail = Load(s + n - 16);
    const size_t skew = (uintptr_t)(d + n) & 15;  // 0..15
    uint8_t* p = d + n - skew;
    const uint8_t* q = s + n - skew;
    size_t left = n - skew;
    for (; left > 16; left -= 16) {
        p -= 16;
        q -= 16;
        _mm_store_si128(reinterpret_cast<__m128i*>(p), Load(q));
    }
    Store(d, head);
    Store(d + n - 16, tail);
}

}  // namespace

extern "C" {

void* memcpy(void* __restrict to, const void* __restrict from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    if (n <= 32)
        CopyShort(d, s, n);
    else
        CopyForward(d, s, n);
    return to;
}

void* memmove(void* to, const void* from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    if (d == s) return to;
    if (n <= 32)
        CopyShort(d, s, n);
    else if (d < s || d >= s + n)
        CopyForward(d, s, n);
    else
        CopyBackward(d, s, n);
    return to;
}

void* memset(void* to, int c, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    if (n < 16) {
        for (size_t i = 0; i < n; ++i) d[i] = (uint8_t)c;
        return to;
    }
    const __m128i v = _mm_set1_epi8((char)c);
    Store(d, v);
    Store(d + n - 16, v);
    uint8_t* p = d + (16 - ((uintptr_t)d & 15));
    uint8_t* const end = d + n - 16;
    for (; p < end; p += 16) _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    return to;
}

int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    for (; n >= 16; n -= 16, p += 16, q += 16) {
        const unsigned same = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(Load(p), Load(q)));
        if (same != 0xFFFF) {
            const unsigned i = (unsigned)__builtin_ctz(~same);
            return (int)p[i] - (int)q[i];
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return (int)p[i] - (int)q[i];
    return 0;
}

void* memchr(const void* p, int c, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    const __m128i needle = _mm_set1_epi8((char)c);
    for (; n >= 16; n -= 16, q += 16) {
        const unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(Load(q), needle));
        if (m) return const_cast<uint8_t*>(q + __builtin_ctz(m));
    }
    for (; n > 0; --n, ++q)
        if (*q == (uint8_t)c) return const_cast<uint8_t*>(q);
    return nullptr;
}

size_t strlen(const char* s) {
    const char* p = s;
    for (; (uintptr_t)p & 15; ++p)
        if (!*p) return (size_t)(p - s);
    const __m128i zero = _mm_setzero_si128();
    for (;; p += 16) {
        const unsigned m = (unsigned)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), zero));
        if (m) return (size_t)(p - s) + (size_t)__builtin_ctz(m);
    }
}

}  // extern "C"
