// The get_purchasing_info request document and the reply arrangements that need no
// database (instances that fail before any query, no instance, a malformed document).
#include "etf/PurchasingRequest.h"

#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include "control/DataCtrl.h"
#include "error/ErrorInfo.h"
#include "unit/FakeHost.h"

namespace {

using Packed = std::vector<std::string>;

// Runs each document through PackPurchasingRequest and compares the whole list, so the number of
// instances is checked along with their texts. Position alone gives a value its meaning, which is
// why attribute names differ freely between cases.
TEST(PurchasingRequest, PacksAttributeValuesByPosition) {
    struct Case {
        const char* what;
        std::string doc;
        Packed packed;
    };
    // An element without values still yields one empty text, so it counts as an instance. An empty
    // last value keeps its separator: q gives "a&b", q2 gives nothing, and the packed text is
    // "a&b|".
    const Case cases[] = {
        {"values in order", "<r><i a=\"1\" b=\"510050\" c=\"2\" d=\"P\" e=\"A1\" f=\"S1\" g=\"B1\" h=\"S2\"/></r>",
         {"1|510050|2|P|A1|S1|B1|S2"}},
        {"fundId first", "<r><i fundId=\"77\" a=\"1\" b=\"510050\" c=\"2\" d=\"P\"/></r>", {"1|510050|2|P"}},
        {"fundId between values", "<r><i a=\"1\" b=\"510050\" c=\"2\" d=\"P\" fundId=\"77\" e=\"A1\"/></r>",
         {"1|510050|2|P|A1"}},
        {"FundId is a value", "<r><i FundId=\"77\" a=\"1\"/></r>", {"77|1"}},
        {"no attributes, fundId alone", "<r><i/><i fundId=\"3\"></i></r>", {"", ""}},
        {"names and text ignored, references decoded", "<x>t<y q=\"a&amp;b\" q2=\"\"/>u<z w=\"9\"/></x>",
         {"a&b|", "9"}},
        {"root without children", "<r/>", {}},
        {"no element at all", " \r\n\t", {}},
        {"a NUL reference ends its value", "<r><i a=\"51&#0;00\" b=\"2\"/></r>", {"51|2"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.packed, PackPurchasingRequest(c.doc)) << c.what;
}

// An unclosed element, text without markup and an unquoted attribute value all throw, whereas a
// white-space document merely has no instances.
TEST(PurchasingRequest, MalformedDocumentThrows) {
    for (const char* doc : {"<r><i a=\"1\"></r>", "1|510050|2|P", "<r a=1/>"})
        EXPECT_THROW(PackPurchasingRequest(doc), rapidxml::parse_error) << doc;
}

// Instances whose id is not an integer fail in init before the database is touched.
TEST(PurchasingReply, Arrangements) {
    fakehost::Install();
    ResetErrorInfo();
    // The trailing '|' belongs to each message, so two failing instances give this text twice in a
    // row.
    const std::string failed = "<ErrorMsg code=\"-1\" msg=\"交易实例编号非法:x\"/>|";
    // A failed instance is still rendered: its id is echoed and every other attribute shows an
    // empty or zero value.
    const std::string inst =
        "<instance id=\"x\" marketno=\"\" reportcode=\"\" etfcode=\"\" fundCode=\"\" fundCode2=\"\" "
        "reportunit=\"0\" maxcashratio=\"0.000000\" stockcount=\"0\" nav=\"0.000000\" creationredemtype=\"\" "
        "totalbasket=\"0\" remainbasket=\"0\" availbasket=\"0\" maxbasket=\"0\" totalcash=\"0.000000\" "
        "totalcash2=\"0.000000\" replacecash=\"0.000000\" cashratio=\"0.000000\" borrowCashRatio=\"0.000000\" "
        "borrowReplaceCash=\"0.000000\" ifNeedBorrow=\"0\" ></instance>";
    EXPECT_EQ("<out><ErrorMsg code=\"0\" msg=\" \"/><instances></instances></out>",
              CDataCtrl::GetPurchasingInfo("<req/>"));
    EXPECT_EQ("<out><ErrorMsg code=\"0\" msg=\" \"/><instances></instances></out>", CDataCtrl::GetPurchasingInfo(""));
    EXPECT_EQ("<out>" + failed + "<instances>" + inst + "</instances></out>",
              CDataCtrl::GetPurchasingInfo("<req><i a=\"x\"/></req>"));
    // Skipping fundId makes b the first value of the second instance, so "x" is its id too and
    // both fail alike.
    EXPECT_EQ("<out>" + failed + failed + "<instances>" + inst + inst + "</instances></out>",
              CDataCtrl::GetPurchasingInfo("<req><i a=\"x\"/><i fundId=\"1\" b=\"x\"/></req>"));
    EXPECT_EQ(0, GetErrorCode()) << "every failure was rendered";
}

TEST(PurchasingReply, MalformedRequestLeavesTheController) {
    // The parse error passes through GetPurchasingInfo uncaught, so its caller has to handle it.
    EXPECT_THROW(CDataCtrl::GetPurchasingInfo("<req><i a=\"1\"></req>"), rapidxml::parse_error);
}

}  // namespace
