// The field splitter of the call code and of the packed instance.
#include <gtest/gtest.h>

#include <string>

#include "text/Field.h"

TEST(SplitFieldTest, Cases) {
    struct Case {
        const char* text;
        int index;
        const char* want;
    } cases[] = {
        {"a|b", 0, "a"}, {"a|b", 1, "b"}, {"a|b", 2, ""},     {"abc", 0, "abc"}, {"abc", 1, ""},
        {"|a", 0, ""},   {"|a", 1, "a"},  {"a||c", 1, ""},    {"a||c", 2, "c"},  {"", 0, ""},
        {"a|b|c", 1, "b"}, {"a|", 1, ""}, {"a|b", -1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, text::SplitField(c.text, c.index, '|')) << c.text << " #" << c.index;
    EXPECT_EQ("", text::SplitField(nullptr, 0, '|'));
    // A text of a std::string keeps a NUL inside a field; a NUL separator leaves one field.
    EXPECT_EQ(std::string("b\0c", 3), text::SplitField(std::string("a|b\0c", 5), 1, '|'));
    EXPECT_EQ("a|b", text::SplitField("a|b", 0, '\0'));
    EXPECT_EQ("", text::SplitField("a|b", 1, '\0'));
}
