// What the escapers let into a reply: mapped GBK characters and the characters XML
// allows; '?' for every other byte, the byte after it read again.
#include <gtest/gtest.h>

#include "text/GbkText.h"
#include "text/ReplyWriter.h"
#include "text/XmlEscape.h"

#include <iconv.h>

#include <string>

namespace {

// The three escapers of a reply text: the returned copy, the append form, the writer.
void ExpectEscaped(const std::string& want, const std::string& value) {
    EXPECT_EQ(want, text::XmlEscape(value)) << value;
    std::string appended = "x";
    text::AppendXmlEscaped(appended, value);
    EXPECT_EQ("x" + want, appended) << value;
    std::string written = "x";
    {
        text::ReplyWriter w(written);
        w.Reserve(6 * value.size());
        w.Escaped(value);
    }
    EXPECT_EQ("x" + want, written) << value;
}

TEST(GbkTextTest, EscapersWriteOnlyCharactersAReplyMayHold) {
    const struct {
        std::string value, escaped;
    } cases[] = {
        // Unchanged: ASCII with tab, line feed, carriage return and DEL; GBK characters
        // of every row kind, the last mapped ones of row FE among them.
        {"平安银行 A\t\n\r\x7f", "平安银行 A\t\n\r\x7f"},
        {"【正常】\x81\x40\xa1\xa1\xfe\x4f", "【正常】\x81\x40\xa1\xa1\xfe\x4f"},
        // Control characters XML forbids, the NUL among them.
        {std::string("a\x01" "b\x1f" "c\x0b\0d", 8), "a?b?c??d"},
        // Bytes no character starts with, and a lead byte without its trail byte.
        {"\x80" "1\xff" "2", "?1?2"},
        {"51\x81", "51?"},
        {"\xd5\xfd\xb3", "正?"},
        // A lead byte before a byte that cannot follow it: that byte is kept.
        {"\xa1 <", "? &lt;"},
        {"\xb3\x22", "?&quot;"},
        // Unmapped pairs (user-defined areas, unassigned codes): the trail byte is read
        // again, as a character of its own or the lead of the next one (as the strict
        // decoders resynchronise).
        {"\xfe\x50", "?P"},
        {"\xaa\xa1\xa1\xbe", "?\xa1\xa1?"},
        {"\xa2\xab", "??"},
        // Escapes and substitutes together.
        {"<\x01&\x81\"", "&lt;?&amp;?&quot;"},
    };
    for (const auto& c : cases) ExpectEscaped(c.escaped, c.value);
}

TEST(GbkTextTest, ValidGbkSubstitutesWithoutEscaping) {
    EXPECT_EQ("获取PCF【51?】", "获取PCF【" + text::ValidGbk("51\x81") + "】");
    EXPECT_EQ("a&b<\"c\"> 正常", text::ValidGbk("a&b<\"c\"> 正常"));
    EXPECT_EQ("?x??", text::ValidGbk("\x02x\xff\x80"));
}

// Every two-byte code is a mapped pair exactly when the C library's GBK converter
// takes it.
TEST(GbkTextTest, PairsAreThoseTheGbkConverterMaps) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    ASSERT_NE((iconv_t)-1, cd);
    // Whether the converter takes the n bytes whole.
    auto converts = [cd](const char* bytes, size_t n) {
        char in[2] = {bytes[0], n > 1 ? bytes[1] : '\0'};
        char out[16];
        char* pIn = in;
        char* pOut = out;
        size_t inLeft = n, outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return iconv(cd, &pIn, &inLeft, &pOut, &outLeft) != (size_t)-1 && inLeft == 0;
    };
    int checked = 0;
    for (int lead = 0x80; lead <= 0xff; ++lead)
        for (int trail = 0x00; trail <= 0xff; ++trail) {
            const char in[2] = {(char)lead, (char)trail};
            // One character of two bytes: where the first byte converts alone (0x80 as a
            // euro sign) the two are no pair.
            const bool pair = converts(in, 2) && !converts(in, 1);
            EXPECT_EQ(pair, text::IsGbkPair((unsigned char)lead, (unsigned char)trail))
                << std::hex << lead << " " << trail;
            ++checked;
        }
    iconv_close(cd);
    EXPECT_EQ(128 * 256, checked);
}

}  // namespace
