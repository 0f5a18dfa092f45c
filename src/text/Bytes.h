// Length and FindByte: strlen and memchr inline, sixteen bytes at a time, for the scans
// of a call's texts (dataset texts, their nesting check: one FindByte for every tag).
// CopyBytes: memcpy for the many short pieces of a reply. None of them makes a call,
// which costs more than a short scan or copy (the Windows build's own strlen and memchr,
// platform/crt_win.cpp, are calls too); the results are those of the standard functions.
#ifndef MOREL_TEXT_BYTES_H
#define MOREL_TEXT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define MOREL_SCAN_PLAIN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MOREL_SCAN_PLAIN 1
#endif

#if defined(__SSE2__) && !defined(MOREL_SCAN_PLAIN)
#include <emmintrin.h>
#define MOREL_SCAN_SSE2 1
#endif

namespace text {

// The length of the NUL-terminated text s, as strlen.
inline size_t Length(const char* s) {
#if MOREL_SCAN_SSE2
    // Reads whole 16-byte blocks at 16-byte aligned addresses, from the one that holds
    // s[0] to the one that holds the terminator. An aligned block never crosses a page
    // boundary, so every byte read lies on a page that holds a byte of the text: bytes
    // before s and after the terminator are read but never used. (An address
    // sanitizer would report them, so its builds take strlen.)
    const uintptr_t skew = reinterpret_cast<uintptr_t>(s) & 15u;
    const __m128i* block = reinterpret_cast<const __m128i*>(s - skew);
    const __m128i zero = _mm_setzero_si128();
    unsigned mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)) >> skew;
    if (mask) return (size_t)__builtin_ctz(mask);
    for (;;) {
        ++block;
        mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero));
        if (mask) return (size_t)(reinterpret_cast<const char*>(block) - s) + (size_t)__builtin_ctz(mask);
    }
#else
    return std::strlen(s);
#endif
}

// The first byte equal to c among the n bytes at p, or null, as memchr. Reads only
// those n bytes.
inline const char* FindByte(const char* p, char c, size_t n) {
#if MOREL_SCAN_SSE2
    const __m128i needle = _mm_set1_epi8(c);
    for (; n >= 16; p += 16, n -= 16) {
        unsigned mask = (unsigned)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), needle));
        if (mask) return p + __builtin_ctz(mask);
    }
    for (; n > 0; ++p, --n)
        if (*p == c) return p;
    return nullptr;
#else
    return static_cast<const char*>(std::memchr(p, (unsigned char)c, n));
#endif
}

// Copies n bytes from 'from' to 'to' (not overlapping), as memcpy. Up to sixteen bytes
// with two fixed-size moves that may overlap each other, longer pieces with memcpy.
inline void CopyBytes(char* to, const char* from, size_t n) {
    if (n >= 8) {
        if (n > 16) {
            std::memcpy(to, from, n);
            return;
        }
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

}  // namespace text

#endif
