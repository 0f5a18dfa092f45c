// CResultSet: positional filling, names without case, missing sections, numeric reads,
// the cursor's end, malformed texts and copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include <rapidxml/rapidxml.hpp>

#include "data/ResultSet.h"

namespace {

// A dataset in the database library's form, with the given column and row elements.
std::string Dataset(const std::string& columns, const std::string& rows) {
    // The pieces are joined without escaping, so callers pass column and row elements already
    // written as XML.
    return "<DATAPACKET Version=\"2.0\"><METADATA>" + columns + "</METADATA><ROWDATA>" + rows +
           "</ROWDATA></DATAPACKET>";
}

// Indexes 0, 1 and 2 in this order; the tests below rely on these positions.
const char kThreeColumns[] =
    "<FIELD attrname=\"vc_report_code\" fieldtype=\"1\" WIDTH=\"16\"/>"
    "<FIELD attrname=\"l_amount\" fieldtype=\"3\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"en_price\" fieldtype=\"5\" WIDTH=\"20\"/>";

// Four rows of three cells. In the third row the price cell, number 2 * 3 + 2 = 8, is never filled
// and must read as an empty text.
TEST(ResultSetTest, RowsFillCellsByAttributePosition) {
    CResultSet rs;
    rs.Load(Dataset(kThreeColumns,
                    "<ROW vc_report_code=\"510050\" l_amount=\"100\" en_price=\"2.5\"/>"
                    // names in another order: still read by position
                    "<ROW en_price=\"600000\" vc_report_code=\"200\" l_amount=\"9.9\"/>"
                    // one attribute missing: the rest shift left, the last cell stays empty
                    "<ROW vc_report_code=\"600519\" en_price=\"7\"/>"
                    // one attribute too many: dropped
                    "<ROW a=\"1\" b=\"2\" c=\"3\" d=\"4\"/>"));
    struct Row {
        const char *code, *amount, *price;
    } expected[] = {{"510050", "100", "2.5"}, {"600000", "200", "9.9"}, {"600519", "7", ""}, {"1", "2", "3"}};

    ASSERT_EQ(rs.GetRowCount(), 4u);
    ASSERT_EQ(rs.Columns().size(), 3u);
    for (const Row& row : expected) {
        // Names the row in a failure message, as the same three checks run for every row.
        SCOPED_TRACE(row.code);
        EXPECT_EQ(rs.GetString("vc_report_code"), row.code);
        EXPECT_EQ(rs.GetString("l_amount"), row.amount);
        EXPECT_EQ(rs.GetString("en_price"), row.price);
        rs.Next();
    }
}

// The first two names differ only in case, so the set's names are not distinct and each search
// begins at column 0, which is what lets the first match win.
TEST(ResultSetTest, ColumnNamesMatchWithoutCaseAndTheFirstMatchWins) {
    CResultSet rs;
    rs.Load(Dataset("<F attrname=\"vc_Code\"/><F attrname=\"VC_CODE\"/><F attrname=\"vc_name\"/>",
                    "<R a=\"first\" b=\"second\" c=\"\xD6\xD0\xCE\xC4 &amp; &#65;\"/>"));
    EXPECT_EQ(rs.FindColumn("VC_CODE"), 0);
    EXPECT_EQ(rs.FindColumn("vc_code"), 0);
    // One letter short and one too many: the lengths must agree before letters are compared, so a
    // prefix never matches.
    EXPECT_EQ(rs.FindColumn("vc_cod"), -1);
    EXPECT_EQ(rs.FindColumn("vc_codeX"), -1);
    EXPECT_EQ(rs.GetString("VC_CODE"), "first");
    // GBK bytes pass through; references are decoded.
    EXPECT_EQ(rs.GetString("VC_NAME"), "\xD6\xD0\xCE\xC4 & A");
    EXPECT_EQ(rs.GetString("no_such_column"), "");
    EXPECT_EQ(rs.GetField("no_such_column"), nullptr);
}

// A look-up starts after the column found last: reads in any order, a buffer reused for
// another name, and the same name on a text with other columns find the right column.
TEST(ResultSetTest, LookupsFollowTheNameAndTheText) {
    CResultSet rs;
    rs.Load(Dataset(kThreeColumns, "<ROW a=\"510050\" b=\"100\" c=\"2.5\"/>"));
    // In the first round en_price is found at 2, l_amount by starting again from 0, and
    // vc_report_code by starting at 2 and wrapping. The second round passes the same literals from
    // the same places, so remembered answers can be used and must agree.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(rs.FindColumn("en_price"), 2);
        EXPECT_EQ(rs.FindColumn("l_amount"), 1);
        EXPECT_EQ(rs.FindColumn("vc_report_code"), 0);
        EXPECT_EQ(rs.FindColumn("en_price"), 2);
        EXPECT_EQ(rs.FindColumn("vc_report_code"), 0);
        EXPECT_EQ(rs.FindColumn("l_amount"), 1);
    }
    // One buffer means one address for several names. l_amount and EN_PRICE are both 8 characters
    // long and so share a slot of the name table; only the comparison of the kept bytes tells them
    // apart.
    char name[32];
    std::strcpy(name, "l_amount");
    EXPECT_EQ(rs.GetInteger(name), 100);
    std::strcpy(name, "EN_PRICE");
    EXPECT_DOUBLE_EQ(rs.GetDouble(name), 2.5);
    std::strcpy(name, "en_pric");
    EXPECT_EQ(rs.FindColumn(name), -1);
    std::strcpy(name, "en_price_x");
    EXPECT_EQ(rs.FindColumn(name), -1);
    EXPECT_EQ(rs.GetInteger("l_amount"), 100);

    // The same literals on other columns: l_amount moves from index 1 to 0, so an index remembered
    // from the previous text would read the wrong cell.
    rs.Load(Dataset("<F attrname=\"L_AMOUNT\"/><F attrname=\"vc_report_code\"/>", "<R a=\"7\" b=\"600000\"/>"));
    EXPECT_EQ(rs.GetInteger("l_amount"), 7);
    EXPECT_EQ(rs.GetString("vc_report_code"), "600000");
    // Neither name exists now, and an old index 1 would lie outside the single column.
    rs.Load(Dataset("<F attrname=\"x\"/>", "<R a=\"1\"/>"));
    EXPECT_EQ(rs.GetInteger("l_amount"), 0);
    EXPECT_EQ(rs.FindColumn("vc_report_code"), -1);

    // A set assigned another's columns finds the names there, those it read before too.
    CResultSet other;
    other.Load(Dataset(kThreeColumns, "<ROW a=\"510050\" b=\"100\" c=\"2.5\"/>"));
    // This miss is remembered as -1; the assignment below must forget it, or l_amount would stay
    // unknown.
    EXPECT_EQ(rs.FindColumn("l_amount"), -1);
    rs = other;
    EXPECT_EQ(rs.FindColumn("l_amount"), 1);
    CResultSet empty;
    // The moved-from set has no columns, so the index 1 found just before must be forgotten as
    // well.
    rs = std::move(empty);
    EXPECT_EQ(rs.FindColumn("l_amount"), -1);
}

// A column without attrname is still a column, with an empty name, and keeps its place in the
// order.
TEST(ResultSetTest, ColumnAttributes) {
    CResultSet rs;
    rs.Load(Dataset("<F fieldtype=\"2\" WIDTH=\"8\" other=\"x\"/>"
                    "<F attrname=\"a\" attrname=\"b\" fieldtype=\"string\" WIDTH=\"4\" WIDTH=\"12\"/>",
                    ""));
    ASSERT_EQ(rs.Columns().size(), 2u);
    EXPECT_EQ(rs.Columns()[0].szName, "");
    EXPECT_EQ(rs.Columns()[0].iFieldType, 2);
    EXPECT_EQ(rs.Columns()[0].iWidth, 8);
    // Several attributes of one name: the last counts; a textual type reads as 0.
    EXPECT_EQ(rs.Columns()[1].szName, "b");
    EXPECT_EQ(rs.Columns()[1].iFieldType, 0);
    EXPECT_EQ(rs.Columns()[1].iWidth, 12);
}

// A missing or empty section gives no columns or no rows, and the load still succeeds with the
// cursor at 1.
TEST(ResultSetTest, MissingSectionsAreNotErrors) {
    struct Case {
        const char* name;
        std::string text;
        size_t columns;
        uint32_t rows;
    } cases[] = {
        {"empty ROWDATA", Dataset(kThreeColumns, ""), 3, 0},
        {"no ROWDATA", "<DATAPACKET><METADATA><F attrname=\"a\"/></METADATA></DATAPACKET>", 1, 0},
        {"no METADATA", "<DATAPACKET><ROWDATA><R a=\"1\"/><R a=\"2\"/></ROWDATA></DATAPACKET>", 0, 2},
        {"names are case-sensitive", "<D><metadata><F attrname=\"a\"/></metadata><rowdata><R a=\"1\"/></rowdata></D>", 0,
         0},
        {"no element at all", "  \n ", 0, 0},
        {"empty text", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResultSet rs;
        rs.Load(c.text);
        EXPECT_EQ(rs.Columns().size(), c.columns);
        EXPECT_EQ(rs.GetRowCount(), c.rows);
        EXPECT_EQ(rs.GetCurrentRow(), 1u);
        EXPECT_EQ(rs.GetString("vc_report_code"), "");
        EXPECT_EQ(rs.GetString("a"), "");
        // In the case without METADATA a row is current, yet index 0 is refused because there are
        // no columns; in the others no row is current.
        EXPECT_EQ(rs.GetFieldByIndex(0), nullptr);
    }
}

// Reading stops at the first character that does not fit: 3.5e2 is 3 as an integer, which ends at
// the point, and 350 as a real. An exponent without digits, as in 1e, is ignored.
TEST(ResultSetTest, NumericReadsFollowTheAtoiAndAtofRules) {
    struct Case {
        const char* value;
        int32_t integer;
        double real;
    } cases[] = {
        {"12abc", 12, 12.0}, {"", 0, 0.0},        {" -7", -7, -7.0},     {"3.5e2", 3, 350.0},
        {"abc", 0, 0.0},     {"+8.25", 8, 8.25}, {"-0.5x", 0, -0.5},   {"1e", 1, 1.0},
    };
    std::string rows;
    // One row per case in the order of the table, so the cursor and the loop below advance
    // together.
    for (const Case& c : cases) rows += std::string("<R v=\"") + c.value + "\"/>";
    CResultSet rs;
    rs.Load(Dataset("<F attrname=\"v\"/>", rows));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(rs.GetInteger("V"), c.integer);
        EXPECT_DOUBLE_EQ(rs.GetDouble("v"), c.real);
        rs.Next();
    }
    // No current row and unknown columns read as zero.
    EXPECT_EQ(rs.GetInteger("v"), 0);
    EXPECT_EQ(rs.GetDouble("v"), 0.0);
}

TEST(ResultSetTest, CursorStopsOnePastTheLastRow) {
    CResultSet rs;
    // Before the first load the cursor is 0, not 1.
    EXPECT_EQ(rs.GetCurrentRow(), 0u);
    EXPECT_EQ(rs.GetFieldByIndex(0), nullptr);

    rs.Load(Dataset("<F attrname=\"a\"/><F attrname=\"b\"/>", "<R a=\"1\" b=\"x\"/><R a=\"2\" b=\"y\"/>"));
    const ResultField* f = rs.GetFieldByIndex(1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->szValue, "x");
    // Compares addresses: the field must refer to the set's own column, not to a copy of it.
    EXPECT_EQ(f->pColumn, &rs.Columns()[1]);
    // With two columns the valid indexes are 0 and 1, so 2 and -1 mark both edges.
    EXPECT_EQ(rs.GetFieldByIndex(2), nullptr);
    EXPECT_EQ(rs.GetFieldByIndex(-1), nullptr);

    rs.Next();
    EXPECT_EQ(rs.GetString("a"), "2");
    rs.Next();
    EXPECT_EQ(rs.GetCurrentRow(), 3u);
    rs.Next();
    // A further Next at the end changes nothing; without that stop the cursor would run on to 4.
    EXPECT_EQ(rs.GetCurrentRow(), 3u);
    EXPECT_EQ(rs.GetField("a"), nullptr);
    EXPECT_EQ(rs.GetFieldByIndex(0), nullptr);
    EXPECT_EQ(rs.GetString("a"), "");

    // A new load starts over.
    rs.Load(Dataset("<F attrname=\"a\"/>", "<R a=\"9\"/>"));
    EXPECT_EQ(rs.GetCurrentRow(), 1u);
    EXPECT_EQ(rs.GetString("a"), "9");
}

// The set holds a good row first, so the first failure also shows that earlier content is gone.
TEST(ResultSetTest, MalformedTextThrowsAndLeavesTheSetEmpty) {
    CResultSet rs;
    rs.Load(Dataset("<F attrname=\"a\"/>", "<R a=\"1\"/>"));
    // In turn: three elements opened but only two closed, an attribute value whose quote never
    // ends, text outside any element, and stray text after complete elements.
    for (std::string bad : {"<DATAPACKET><ROWDATA><R a=\"1\"></ROWDATA></DATAPACKET>", "<D a=\"1></D>", "text",
                            "<D/><E/>x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(rs.Load(bad), rapidxml::parse_error);
        EXPECT_EQ(rs.GetRowCount(), 0u);
        EXPECT_TRUE(rs.Columns().empty());
        // 0 tells a failed load from a successful one without rows, which leaves 1.
        EXPECT_EQ(rs.GetCurrentRow(), 0u);
        EXPECT_EQ(rs.GetString("a"), "");
    }
}

TEST(ResultSetTest, CopiesAreIndependentAndKeepCursorAndField) {
    CResultSet rs;
    rs.Load(Dataset("<F attrname=\"a\"/><F attrname=\"b\"/>", "<R a=\"1\" b=\"x\"/><R a=\"2\" b=\"y\"/>"));
    rs.Next();
    // Makes column b the current field before copying, so the copies have a column reference to
    // carry over.
    rs.GetField("b");

    CResultSet copy(rs);
    CResultSet assigned;
    assigned = rs;
    // Replaces the source's text and columns, so a copy that still leaned on them would fail the
    // checks below.
    rs.Load(Dataset("<F attrname=\"z\"/>", ""));

    for (CResultSet* c : {&copy, &assigned}) {
        EXPECT_EQ(c->GetCurrentRow(), 2u);
        EXPECT_EQ(c->GetString("a"), "2");
        const ResultField* f = c->GetFieldByIndex(1);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->pColumn, &c->Columns()[1]);
        EXPECT_EQ(f->szValue, "y");
    }

    // The current field of copy is column 1 at this moment, so the move has a column reference to
    // carry as well.
    CResultSet moved(std::move(copy));
    EXPECT_EQ(moved.GetString("b"), "y");
    // The pointer must lead into moved's own columns.
    EXPECT_EQ(moved.GetFieldByIndex(0)->pColumn, &moved.Columns()[0]);
}

}  // namespace
