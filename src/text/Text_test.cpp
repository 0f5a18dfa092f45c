// Text helpers: SQL literals, strict integers, the atoi/atof rules, escaping, formats.
#include <gtest/gtest.h>

#include <cstdint>

#include "text/ReadNumber.h"
#include "text/ReplyWriter.h"
#include "text/SqlText.h"
#include "text/WriteNumber.h"
#include "text/XmlEscape.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

TEST(TextTest, SqlQuoteDoublesEveryQuote) {
    EXPECT_EQ("'510050'", text::SqlQuote("510050"));
    EXPECT_EQ("'a''b'''", text::SqlQuote("a'b'"));
    EXPECT_EQ("''' or 1=1 --'", text::SqlQuote("' or 1=1 --"));
    EXPECT_EQ("''", text::SqlQuote(""));
    EXPECT_EQ("''''''", text::SqlQuote("''"));
    std::string sql = "where a = ";
    text::AppendSqlQuoted(sql, "x'y");
    EXPECT_EQ("where a = 'x''y'", sql) << "appended after what the buffer held";
}

TEST(TextTest, StrictIntegers) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"12", true, 12},       {" -7 ", true, -7},   {"\t42\n", true, 42}, {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},       {"2147483648", false, 0}, {"", false, 0},
        {" ", false, 0},        {"-", false, 0},      {"+5", false, 0},     {"1a", false, 0},
        {"1 2", false, 0},      {"1;drop", false, 0}, {"1'", false, 0},     {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(c.ok, text::ParseStrictInt(c.text, &v)) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
}

TEST(TextTest, AtoiAndAtofRules) {
    EXPECT_EQ(12, text::AtoiRule("12abc"));
    EXPECT_EQ(0, text::AtoiRule(""));
    EXPECT_EQ(-7, text::AtoiRule(" -7"));
    EXPECT_EQ(300, text::AtoiRule("300.7"));
    EXPECT_EQ(0, text::AtoiRule(nullptr));
    EXPECT_DOUBLE_EQ(350.0, text::AtofRule("3.5e2"));
    EXPECT_DOUBLE_EQ(0.5, text::AtofRule(".5x"));
    EXPECT_DOUBLE_EQ(-2.0, text::AtofRule(" -2e"));
    EXPECT_DOUBLE_EQ(0.0, text::AtofRule("abc"));
    EXPECT_DOUBLE_EQ(0.0, text::AtofRule("0x10"));
    EXPECT_TRUE(std::signbit(text::AtofRule("-0.000")));
}

// The atoi rule that says whether the value fits: at each limit, one past it (where
// AtoiRule wraps), and a run of digits far too long; what follows the digits is ignored.
TEST(TextTest, AtoiRuleFitsSaysWhetherTheValueFits) {
    const struct {
        const char* text;
        bool fits;
        int32_t value;
    } cases[] = {{"2147483647", true, INT32_MAX},         {"2147483648", false, INT32_MAX},
                 {"-2147483648", true, INT32_MIN},        {"-2147483649", false, INT32_MIN},
                 {" +42x", true, 42},                     {"", true, 0},
                 {"-", true, 0},                          {"99999999999999999999", false, INT32_MAX},
                 {"-00000000000000000000012", true, -12}, {"4294967296", false, INT32_MAX}};
    for (const auto& c : cases) {
        int32_t v = 7;
        EXPECT_EQ(c.fits, text::AtoiRuleFits(c.text, &v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
        if (c.fits) {
            EXPECT_EQ(text::AtoiRule(c.text), v) << c.text;
        }
    }
}

// Decimals of up to 17 digits, the point anywhere, read as strtod reads them: the same
// bits, short ones (computed directly) and long ones alike.
TEST(TextTest, AtofRuleReadsDecimalsAsStrtod) {
    std::mt19937_64 gen(7);
    for (int i = 0; i < 200000; ++i) {
        int digits = 1 + (int)(gen() % 17);
        std::string t = (gen() % 4 == 0) ? "-" : "";
        int point = (int)(gen() % (uint64_t)(digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point) t += '.';
            t += (char)('0' + gen() % 10);
        }
        double want = strtod(t.c_str(), nullptr);
        double got = text::AtofRule(t.c_str());
        ASSERT_EQ(0, std::memcmp(&want, &got, sizeof want)) << t;
    }
}

TEST(TextTest, EscapeOnlyWhenNeeded) {
    EXPECT_EQ("平安银行 A", text::XmlEscape("平安银行 A"));
    EXPECT_EQ("it's", text::XmlEscape("it's"));
    EXPECT_EQ("A&amp;B &lt;x&gt; &quot;q&quot;", text::XmlEscape("A&B <x> \"q\""));
}

TEST(TextTest, NumberFormats) {
    struct Case {
        double v;
        const char* g;
    } cases[] = {
        {0, "0"},           {1000000, "1e+06"},  {0.00001234, "1.234e-05"}, {123456.7, "123457"},
        {-2500, "-2500"},   {10.5, "10.5"},       {0.0001, "0.0001"},        {1e100, "1e+100"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.g, text::FormatG6(c.v)) << c.v;
    EXPECT_EQ("10.500", text::FormatFixed(10.5, 3));
    EXPECT_EQ("-1.500000", text::FormatFixed(-1.5, 6));
    EXPECT_EQ("0.000000", text::FormatFixed(0, 6));
    EXPECT_EQ("-42", text::FormatInt(-42));

    // The append forms write the same texts after what is there.
    std::string out = "x=";
    text::AppendFixed(out, -0.0, 3);
    text::AppendG6(out, 1234.5);
    text::AppendInt(out, -7);
    text::AppendXmlEscaped(out, "<&>");
    EXPECT_EQ("x=-0.0001234.5-7&lt;&amp;&gt;", out);
}

// The reply writer writes what the append forms write, also for values its short path
// leaves to AppendFixed (large, or not finite) in the middle of a run.
TEST(TextTest, ReplyWriterWritesTheAppendTexts) {
    const double values[] = {23.96, -0.5, 1e300, -1e15, std::nan(""), 0.1234567, 999999999.9999996};
    std::string want = "<s ";
    for (double v : values) {
        want += "v=\"";
        text::AppendFixed(want, v, 6);
        want += "\" i=\"";
        text::AppendInt(want, -123456789012LL);
        want += "\" g=\"";
        text::AppendG6(want, v);
        want += "\" ";
    }
    want += "/>";

    std::string got = "<s ";
    {
        text::ReplyWriter w(got);
        for (double v : values) {
            w.Put("v=\"");
            w.Fixed(v, 6);
            w.Put("\" i=\"");
            w.Int(-123456789012LL);
            w.Put("\" g=\"");
            w.G6(v);
            w.Put("\" ");
        }
        w.Finish();
        got += "/>";  // the reply is the writer's own again after Finish
    }
    EXPECT_EQ(want, got);
}

// The formats take shortcuts for short decimal forms; every value must still come out
// as printf writes it. Prices, quote prices read as float, amounts in thousandths of
// either sign (small ones, and ones about the 1e6 where %g turns to an exponent), and
// arbitrary bits.
TEST(TextTest, NumberFormatsAgreeWithPrintf) {
    std::mt19937_64 gen(20181);
    std::uniform_real_distribution<double> price(0, 5000), wide(-1e7, 1e7);
    int mismatches = 0;
    for (int i = 0; i < 240000 && mismatches < 10; ++i) {
        double v = 0;
        switch (i % 6) {
            case 0: v = (float)price(gen); break;
            case 1: v = std::round(price(gen) * 1000) / 1000; break;
            case 2: v = wide(gen); break;
            case 3: v = std::round(wide(gen) * 1000) / 1000; break;
            case 4: v = std::round(wide(gen) / 1000) / 1000; break;
            default: {
                uint64_t bits = gen();
                std::memcpy(&v, &bits, sizeof v);
                if (!std::isfinite(v)) continue;
            }
        }
        char want[512];
        snprintf(want, sizeof want, "%g", v);
        if (!std::strchr(want, 'e') || std::strlen(std::strchr(want, 'e')) <= 4) {
            std::string got = text::FormatG6(v);
            if (got != want) ADD_FAILURE() << "%g of " << want << " gave " << got, ++mismatches;
        }
        for (int decimals : {0, 2, 3, 6}) {
            snprintf(want, sizeof want, "%.*f", decimals, v);
            std::string got = text::FormatFixed(v, decimals);
            if (got != want) ADD_FAILURE() << "%." << decimals << "f of " << want << " gave " << got, ++mismatches;
        }
    }
}

}  // namespace

// The writer makes its own room: a reply far longer than any first guess, of escaped
// texts and numbers after a text already in the reply, comes out whole.
TEST(TextTest, ReplyWriterGrowsForAnyLength) {
    const std::string value(5000, '"');
    std::string want = "head";
    std::string got = "head";
    {
        text::ReplyWriter w(got);
        for (int i = 0; i < 200; ++i) {
            want += " a=\"";
            text::AppendXmlEscaped(want, value);
            want += "\" n=\"";
            text::AppendInt(want, i);
            want += "\" g=\"";
            text::AppendG6(want, 1e300);
            want += '"';
            w.Attr(" a", value);
            w.IntAttr(" n", i);
            w.G6Attr(" g", 1e300);
        }
    }
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got);
}
