// Telling GBK from UTF-8 and UTF-16 by a file's bytes.
#include "text/Encoding.h"

namespace text {

namespace {

// The length of the UTF-8 sequence at p (2 to 4), or 0 when it is not one.
size_t Utf8Sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    // C0 and C1 could only begin overlong forms of ASCII, and F5 and above would pass U+10FFFF, so
    // neither counts as a lead byte; nor does a stray continuation byte 80-BF.
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the text is invalid, and this check keeps the reads below
    // inside the buffer.
    if (n == 0 || (size_t)(end - p) < n) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogates
    // Overlong again: four bytes for a value below U+10000.
    if (c == 0xF0 && p[1] < 0x90) return 0;
    // Beyond U+10FFFF, the last code point.
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return n;
}

}  // namespace

EncodingFound DetectEncoding(const char* pText, size_t uLen) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pText);
    const unsigned char* end = p + uLen;
    EncodingFound r;
    if (uLen >= 2 && p[0] == 0xFF && p[1] == 0xFE) return r.encoding = Encoding::kUtf16Le, r.bBeyondAscii = true, r;
    if (uLen >= 2 && p[0] == 0xFE && p[1] == 0xFF) return r.encoding = Encoding::kUtf16Be, r.bBeyondAscii = true, r;
    // An XML text starts with '<' (or white space): in UTF-16 its zero byte follows or precedes it.
    if (uLen >= 4 && p[0] != 0 && p[1] == 0 && p[2] != 0 && p[3] == 0) return r.encoding = Encoding::kUtf16Le, r;
    // Big-endian without a mark: "<?" arrives as 00 3C 00 3F.
    if (uLen >= 4 && p[0] == 0 && p[1] != 0 && p[2] == 0 && p[3] != 0) return r.encoding = Encoding::kUtf16Be, r;
    bool bom = false;
    if (uLen >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        bom = true;
        // Step past the mark so that its own bytes don't set bBeyondAscii.
        p += 3;
    }
    bool utf8 = true;
    for (const unsigned char* q = p; q < end;) {
        if (*q < 0x80) {
            ++q;
            continue;
        }
        r.bBeyondAscii = true;
        size_t n = Utf8Sequence(q, end);
        // One bad sequence settles it. GBK D6 D0 fails here: D6 announces two bytes, but D0 is no
        // continuation byte.
        if (n == 0) {
            utf8 = false;
            break;
        }
        q += n;
    }
    // The mark outranks the scan: invalid sequences after it still give kUtf8Bom.
    if (bom) r.encoding = Encoding::kUtf8Bom;
    else if (!r.bBeyondAscii) r.encoding = Encoding::kAscii;
    else r.encoding = utf8 ? Encoding::kUtf8 : Encoding::kGbk;
    return r;
}

const char* EncodingName(Encoding e) {
    switch (e) {
        case Encoding::kAscii: return "ASCII";
        case Encoding::kGbk: return "GBK";
        case Encoding::kUtf8: return "UTF-8";
        case Encoding::kUtf8Bom: return "UTF-8 with a byte-order mark";
        case Encoding::kUtf16Le: return "UTF-16LE";
        case Encoding::kUtf16Be: return "UTF-16BE";
    }
    return "?";
}

const char* IconvName(Encoding e) {
    switch (e) {
        case Encoding::kUtf8:
        case Encoding::kUtf8Bom: return "UTF-8";
        case Encoding::kUtf16Le:
        case Encoding::kUtf16Be: return "UTF-16";
        // ASCII bytes are the same in GBK, so kAscii needs no name of its own.
        default: return "GBK";
    }
}

}  // namespace text
