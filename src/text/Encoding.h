// The character encoding a file's bytes were saved in, as far as the bytes tell: the
// configuration must be GBK, and an editor's UTF-8 or UTF-16 is the usual mistake.
// Pure and thread-safe.
#ifndef MOREL_TEXT_ENCODING_H
#define MOREL_TEXT_ENCODING_H

#include <cstddef>

namespace text {

enum class Encoding {
    kAscii,    // ASCII only: the same bytes in GBK and UTF-8
    kGbk,      // bytes from 0x80 that are not UTF-8 (taken as GBK)
    kUtf8,     // valid UTF-8 with characters beyond ASCII, no byte-order mark
    kUtf8Bom,  // a UTF-8 byte-order mark (the rest may be ASCII only)
    kUtf16Le,  // a UTF-16 byte-order mark, or zero bytes between ASCII ones
    kUtf16Be,
};

struct EncodingFound {
    Encoding encoding = Encoding::kAscii;
    bool bBeyondAscii = false;  // bytes from 0x80 after any byte-order mark
};

// A GBK text that is also valid UTF-8 is rare beyond a character or two; such a text is
// taken as UTF-8.
EncodingFound DetectEncoding(const char* p, size_t uLen);
// "ASCII", "GBK", "UTF-8", "UTF-8 with a byte-order mark", "UTF-16LE", "UTF-16BE".
const char* EncodingName(Encoding e);
// The name iconv takes for it ("UTF-8", "UTF-16"...).
const char* IconvName(Encoding e);

}  // namespace text

#endif
