// The byte functions of the C runtime as the plug-in links them (on the Windows build
// its own, platform/crt_win.cpp), against plain byte loops: every length up to 100 and
// a few long ones, every alignment of both places, overlapping moves both ways, a
// difference, a byte or a terminator at every place. Prints "bytes: N passed, M failed" and
// exits 1 on any failure.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Through pointers, so that the compiler calls the functions instead of its own forms.
void* (*volatile pMemcpy)(void*, const void*, size_t) = std::memcpy;
void* (*volatile pMemmove)(void*, const void*, size_t) = std::memmove;
void* (*volatile pMemset)(void*, int, size_t) = std::memset;
int (*volatile pMemcmp)(const void*, const void*, size_t) = std::memcmp;
// memchr has two C++ forms; this one calls whichever the C library gives (the file is
// compiled without builtins, so the call stays a call).
const void* Memchr(const void* p, int c, size_t n) { return std::memchr(p, c, n); }
const void* (*volatile pMemchr)(const void*, int, size_t) = Memchr;
size_t (*volatile pStrlen)(const char*) = std::strlen;

unsigned char Pattern(size_t i) { return (unsigned char)(i * 37 + 11); }

int g_passed = 0, g_failed = 0;
void Check(bool ok, const char* what, size_t n, size_t a, size_t b) {
    if (ok) {
        ++g_passed;
    } else if (++g_failed <= 20) {
        std::printf("FAILED %s n=%zu at %zu, %zu\n", what, n, a, b);
    }
}

// 64 guard bytes on each side of a buffer of n + 32; true when only [from, from + n)
// may differ from the pattern and the guards are whole.
struct Buffer {
    explicit Buffer(size_t n) : bytes(n + 32 + 128) { Fill(); }
    void Fill() {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Pattern(i);
    }
    unsigned char* At(size_t offset) { return bytes.data() + 64 + offset; }
    bool UntouchedOutside(size_t from, size_t n) const {
        for (size_t i = 0; i < bytes.size(); ++i)
            if ((i < 64 + from || i >= 64 + from + n) && bytes[i] != Pattern(i)) return false;
        return true;
    }
    std::vector<unsigned char> bytes;
};

void Copies(size_t n) {
    for (size_t so = 0; so < 17; ++so)
        for (size_t dof = 0; dof < 17; ++dof) {
            Buffer src(n), dst(n);
            for (size_t i = 0; i < n; ++i) src.At(so)[i] = (unsigned char)(Pattern(i + 500) ^ 0x5a);
            pMemcpy(dst.At(dof), src.At(so), n);
            bool same = std::equal(src.At(so), src.At(so) + n, dst.At(dof));
            Check(same && dst.UntouchedOutside(dof, n), "memcpy", n, so, dof);
            dst.Fill();
            pMemmove(dst.At(dof), src.At(so), n);
            same = std::equal(src.At(so), src.At(so) + n, dst.At(dof));
            Check(same && dst.UntouchedOutside(dof, n), "memmove apart", n, so, dof);
            dst.Fill();
            pMemset(dst.At(dof), (int)(so * 16 + 3), n);
            bool set = true;
            for (size_t i = 0; i < n; ++i) set = set && dst.At(dof)[i] == (unsigned char)(so * 16 + 3);
            Check(set && dst.UntouchedOutside(dof, n), "memset", n, so, dof);
        }
}

// Source and destination inside one buffer, the destination 'shift' bytes above or
// below the source.
void Overlaps(size_t n) {
    for (size_t shift = 1; shift <= 40; ++shift)
        for (size_t base = 0; base < 17; ++base)
            for (int up = 0; up < 2; ++up) {
                Buffer buf(n + 48);
                const size_t from = up ? base : base + shift, to = up ? base + shift : base;
                std::vector<unsigned char> want(buf.At(from), buf.At(from) + n);
                pMemmove(buf.At(to), buf.At(from), n);
                const bool same = std::equal(want.begin(), want.end(), buf.At(to));
                Check(same && buf.UntouchedOutside(to, n), up ? "memmove up" : "memmove down", n, base, shift);
            }
}

void Compares(size_t n) {
    for (size_t off = 0; off < 17; ++off) {
        Buffer a(n), b(n);
        Check(pMemcmp(a.At(off), b.At(off), n) == 0, "memcmp equal", n, off, 0);
        for (size_t at = 0; at < n; ++at) {
            // A difference at 'at' (and a later one that must not count), either way.
            for (int higher = 0; higher < 2; ++higher) {
                a.Fill();
                b.Fill();
                a.At(off)[at] = 0x80;
                b.At(off)[at] = higher ? 0x81 : 0x7f;
                if (at + 1 < n) {
                    a.At(off)[n - 1] = 0x80;
                    b.At(off)[n - 1] = higher ? 0x7f : 0x81;
                }
                const int r = pMemcmp(a.At(off), b.At(off), n);
                Check(higher ? r < 0 : r > 0, "memcmp", n, off, at);
            }
        }
    }
    // Bytes compare as unsigned.
    const unsigned char lo[2] = {0x01, 0}, hi[2] = {0xf0, 0};
    Check(pMemcmp(lo, hi, 2) < 0 && pMemcmp(hi, lo, 2) > 0, "memcmp unsigned", 2, 0, 0);
}

// The byte at each place (and once more after it, which must not count), a byte above
// 0x7f as itself; none in the n bytes given, with the byte right after them.
void Finds(size_t n) {
    for (size_t off = 0; off < 17; ++off) {
        std::vector<unsigned char> text(n + 64, 'x');
        unsigned char* t = text.data() + off;
        t[n] = 0xd6;
        Check(pMemchr(t, 0xd6, n) == nullptr, "memchr none", n, off, 0);
        for (size_t at = 0; at < n; ++at) {
            t[at] = 0xd6;
            if (at + 1 < n) t[n - 1] = 0xd6;
            Check(pMemchr(t, 0xd6, n) == t + at, "memchr", n, off, at);
            t[at] = 'x';
            if (at + 1 < n) t[n - 1] = 'x';
        }
    }
}

void Lengths(size_t n) {
    for (size_t off = 0; off < 17; ++off) {
        std::vector<char> text(n + 64, 'x');
        text[off + n] = 0;
        Check(pStrlen(text.data() + off) == n, "strlen", n, off, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        bool help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
        std::fprintf(help && argc == 2 ? stdout : stderr,
                     "usage: morel-bytes-check   (no arguments: checks the byte functions, exit 1 on a failure)\n");
        return help && argc == 2 ? 0 : 2;
    }
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 100; ++n) sizes.push_back(n);
    for (size_t n : {127, 128, 129, 255, 256, 1000, 4099}) sizes.push_back(n);
    for (size_t n : sizes) {
        Copies(n);
        Overlaps(n);
        Compares(n);
        Finds(n);
        Lengths(n);
    }
    std::printf("bytes: %d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
