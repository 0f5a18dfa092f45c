// text::Length and text::FindByte against strlen and memchr, at every alignment and
// length up to a few blocks, with the text ending right before an unreadable page;
// text::CopyBytes against memcpy.
#include "text/Bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Two pages, the second made unreadable: a text placed at the end of the first page
// faults on any read past its last byte that crosses into the second.
class GuardedPage {
public:
    GuardedPage() {
        page_ = (size_t)sysconf(_SC_PAGESIZE);
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
        if (base_) mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardedPage() {
        if (base_) munmap(base_, 2 * page_);
    }
    char* End() const { return base_ + page_; }  // the first unreadable byte
    bool Ok() const { return base_ != nullptr; }

private:
    size_t page_ = 0;
    char* base_ = nullptr;
};

TEST(BytesTest, LengthAndFindByteAnswerAsTheStandardFunctions) {
    GuardedPage guard;
    ASSERT_TRUE(guard.Ok());
    for (size_t len = 0; len <= 70; ++len) {
        for (size_t gap = 0; gap < 16; ++gap) {
            // len bytes, the terminator, then gap bytes before the unreadable page.
            char* s = guard.End() - gap - len - 1;
            for (size_t i = 0; i < len; ++i) s[i] = (char)('a' + i % 26);
            s[len] = '\0';
            std::memset(s + len + 1, 'x', gap);
            SCOPED_TRACE("length " + std::to_string(len) + ", gap " + std::to_string(gap));
            EXPECT_EQ(text::Length(s), len);
            // FindByte reads only the bytes it is given, up to the page's very end (t
            // overlaps s: the letters come from a copy of their own).
            const std::string letters(s, len);
            char* t = guard.End() - len;
            std::memcpy(t, letters.data(), len);
            EXPECT_EQ(text::FindByte(t, '>', len), nullptr);
            for (size_t at : {size_t(0), len / 2, len - 1}) {
                if (len == 0) break;
                char keep = t[at];
                t[at] = '>';
                if (at + 1 < len) t[len - 1] = '>';  // a later hit does not count
                EXPECT_EQ(text::FindByte(t, '>', len), static_cast<const char*>(std::memchr(t, '>', len)));
                EXPECT_EQ(text::FindByte(t, '>', len), t + at);
                t[at] = keep;
                std::memcpy(t, letters.data(), len);
            }
        }
    }
    // Bytes above 0x7f (GBK text) are matched as themselves.
    const char gbk[] = "\xb9\xc9\xc6\xb1>\xd6\xa4\xc8\xaf\xb4\xfa\xc2\xeb\xca\xfd\xbe\xdd\xb1\xed";
    EXPECT_EQ(text::Length(gbk), std::strlen(gbk));
    EXPECT_EQ(text::FindByte(gbk, '\xd6', sizeof gbk - 1), gbk + 5);
}

TEST(BytesTest, CopyBytesWritesExactlyTheBytesGiven) {
    char from[64], to[80];
    for (size_t i = 0; i < sizeof from; ++i) from[i] = (char)(0x80 + i);
    for (size_t n = 0; n <= 40; ++n) {
        for (size_t at = 0; at < 8; ++at) {
            std::memset(to, '#', sizeof to);
            text::CopyBytes(to + 8 + at, from + at, n);
            SCOPED_TRACE("length " + std::to_string(n) + ", offset " + std::to_string(at));
            EXPECT_EQ(std::memcmp(to + 8 + at, from + at, n), 0);
            for (size_t k = 0; k < sizeof to; ++k) {
                if (k < 8 + at || k >= 8 + at + n) {
                    ASSERT_EQ(to[k], '#') << "byte " << k;
                }
            }
        }
    }
}

}  // namespace
