// The nesting guard: its depth against the parser's own on texts that hide markup in
// names, values, comments and other nodes, and the three readers refusing a deep text.
#include "text/XmlDepth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "config/ConfigFile.h"
#include "data/ResultSet.h"
#include "etf/PurchasingRequest.h"

namespace {

size_t TreeDepth(const rapidxml::xml_node<>* node) {
    size_t deepest = 0;
    for (const rapidxml::xml_node<>* c = node->first_node(); c; c = c->next_sibling())
        if (c->type() == rapidxml::node_element) deepest = std::max(deepest, 1 + TreeDepth(c));
    return deepest;
}

std::string Nested(size_t levels) {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += "<a>";
    for (size_t i = 0; i < levels; ++i) s += "</a>";
    return s;
}

TEST(XmlDepth, AgreesWithTheParser) {
    const char* const texts[] = {
        "",
        "<r/>",
        "\xEF\xBB\xBF<r><i/></r>",
        "<?xml version=\"1.0\"?><r><a><b>t</b></a></r>",
        // markup inside values, names, comments, CDATA, DOCTYPE and PIs opens nothing
        "<r><i v=\"</i></r><x>\" w='/>'><j/></i></r>",
        "<r><a\"x><b/></a\"x></r>",
        "<r><!-- </r> <a> --><a/><![CDATA[</a></r>]]><?pi </r>?></r>",
        "<!DOCTYPE r [<!ELEMENT r (#PCDATA)> [</r>]]><r><a><b/></a></r>",
        "<r><!unknown </r> ><a><b/></a></r>",
        "<r>a &lt; b &#60; c<a x=\"&quot;&#34;\"><b/></a></r>",
        "<r>\t<a \r\n x = '1' ><b\n/></a  ></r>",
    };
    for (const char* t : texts) {
        std::vector<char> buf(t, t + strlen(t) + 1);
        rapidxml::xml_document<> doc;
        doc.parse<0>(buf.data());
        EXPECT_EQ(TreeDepth(&doc), xmldepth::ElementDepth(t, 1000)) << t;
    }
    EXPECT_EQ(300u, xmldepth::ElementDepth(Nested(300).c_str(), 1000));
    EXPECT_EQ(11u, xmldepth::ElementDepth(Nested(300).c_str(), 10));  // stops past the limit
}

// The quick bound that lets a text skip the full scan must never be below the depth.
TEST(XmlDepth, QuickBoundNeverBelowTheDepth) {
    std::string rows = "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\"/></FIELDS></METADATA><ROWDATA>";
    for (int i = 0; i < 20000; ++i) rows += "<ROW a=\"x/>y\" b=\"2\"/>";
    rows += "</ROWDATA></DATAPACKET>";
    EXPECT_LT(xmldepth::OpenedBound(rows.c_str(), 1000), 16u);  // rows of any number skip the scan
    EXPECT_EQ(4u, xmldepth::ElementDepth(rows.c_str(), 1000));

    const char alphabet[] = "<<<>>>///a=\"' !?-[]";
    unsigned seed = 7;
    for (int i = 0; i < 200000; ++i) {
        std::string t;
        for (int n = 0; n < 24; ++n) {
            seed = seed * 1103515245u + 12345u;
            t += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        ASSERT_GE(xmldepth::OpenedBound(t.c_str(), 1000), xmldepth::ElementDepth(t.c_str(), 1000)) << t;
    }
    EXPECT_GE(xmldepth::OpenedBound(Nested(300).c_str(), 1000), 300u);
}

TEST(XmlDepth, ReadersRefuseDeepTextsInsteadOfOverflowingTheStack) {
    const std::string deep = Nested(300000);
    EXPECT_THROW(PackPurchasingRequest("<r>" + deep + "</r>"), rapidxml::parse_error);
    CResultSet rs;
    EXPECT_THROW(rs.Load("<DATAPACKET>" + deep + "</DATAPACKET>"), rapidxml::parse_error);
    EXPECT_EQ(0u, rs.GetRowCount());

    const std::string path = ::testing::TempDir() + "xmldepth-config.xml";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    const std::string config = "<if-config>" + deep + "</if-config>";
    fwrite(config.data(), 1, config.size(), f);
    fclose(f);
    ConfigDocument doc;
    EXPECT_FALSE(ReadConfigDocument(path, doc));
    remove(path.c_str());

    // The limit itself still parses.
    EXPECT_NO_THROW(PackPurchasingRequest(Nested(xmldepth::kMaxDepth)));
    EXPECT_THROW(PackPurchasingRequest(Nested(xmldepth::kMaxDepth + 1)), rapidxml::parse_error);
    // The shortest texts at the limit and one past it: start tags of one letter, never closed.
    std::string opened;
    for (size_t i = 0; i < xmldepth::kMaxDepth; ++i) opened += "<a>";
    EXPECT_NO_THROW(xmldepth::Check(opened.c_str()));
    opened += "<a>";
    EXPECT_THROW(xmldepth::Check(opened.c_str()), rapidxml::parse_error);
}

}  // namespace
