// The hostile requests of the robustness tests.
#include "HostileCalls.h"

namespace hostile {

// Builds a list of requests, each a function name and an in_param, that are malformed, oversized
// or loaded with SQL. HostileCalls takes the values of plain requests and spoils one field at a
// time, first with SQL fragments and at the end with bad bytes; whole XML documents and megabyte
// texts come between. Purchasing turns attribute values into a document, and Batch writes the
// finished list in its own order, so replies can be matched to calls by position.
const char kMarker[] = "hostile";

namespace {

const char* const kSqlFragments[] = {
    "'hostile",
    "' or 'a'='a' --hostile",
    "'; drop table tstockinfo; --hostile",
    "' union select hostile from dual --",
    "x'/*hostile*/'",
    "\\' hostile",
    "''hostile''",
    "\xbf\x5c' hostile",  // a GBK lead byte before a backslash and a quote
    "\xbf' hostile",
    "1 union select hostile",
    "3002;hostile",
    "3002 --hostile",
    "3002/*hostile*/",
    "-1 or 1=1 or hostile=1",
};

const char kPcf[] = "get_pcf_info";
const char kDetail[] = "get_instance_detail2";
const char kPurchasing[] = "get_purchasing_info";

// Escapes what would break a double-quoted attribute. An apostrophe passes as it is, so a fragment
// keeps its SQL quote. Working byte by byte cannot split a GBK character, whose second byte is
// 0x40 or above.
std::string XmlAttr(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// A creation request of the sample's instance 3005 with the given attribute values.
const std::vector<std::string> kCreationValues = {"3005",  "510050",     "1",     "P",
                                                   "A100000001", "20001", "0100000001", "300001"};
// Runs parallel to kCreationValues: Purchasing names value i by entry i, so a list may hold at
// most eight values.
const char* const kAttrNames[] = {"id", "etf", "count", "type", "sh", "shseat", "sz", "szseat"};

// Values go in unescaped, so callers can pass entity references on purpose. A shorter list drops
// the later attributes: four values give id, etf, count and type. The extra text lands inside the
// start tag and needs its own leading space.
std::string Purchasing(const std::vector<std::string>& values, const std::string& extra = "") {
    std::string doc = "<r><i";
    for (size_t i = 0; i < values.size(); ++i) doc += std::string(" ") + kAttrNames[i] + "=\"" + values[i] + "\"";
    return doc + extra + "/></r>";
}

}  // namespace

std::vector<Call> HostileCalls() {
    std::vector<Call> calls;
    // SQL fragments in every field.
    for (const char* f : kSqlFragments) {
        calls.push_back({kPcf, std::string(f) + "|1001"});
        calls.push_back({kPcf, std::string("510050|") + f});
        calls.push_back({kPcf, std::string("510050|1001|") + f});
        calls.push_back({kDetail, f});
        for (size_t i = 0; i < kCreationValues.size(); ++i) {
            // A fresh copy for each field keeps the other seven values plain.
            std::vector<std::string> v = kCreationValues;
            v[i] = XmlAttr(f);
            calls.push_back({kPurchasing, Purchasing(v)});
        }
        calls.push_back({kPurchasing, Purchasing(kCreationValues, " fundId=\"" + XmlAttr(f) + "\"")});
    }

    // XML: references, entity declarations, nesting, huge attributes, broken documents.
    const std::string creation = Purchasing(kCreationValues);
    // The six characters cut off are the closing "/></r>"; the added ">" leaves the i element
    // open, and the x elements put inside it are never closed.
    std::string deep, deepInside = creation.substr(0, creation.size() - 6) + ">";
    for (int i = 0; i < 300000; ++i) deep += "<a>";
    for (int i = 0; i < 300000; ++i) deep += "</a>";
    for (int i = 0; i < 100000; ++i) deepInside += "<x>";
    std::string manyAttrs = "<r><i id=\"3005\"";
    for (int i = 0; i < 20000; ++i) manyAttrs += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    manyAttrs += "/></r>";
    const std::string mega(1 << 20, 'A');
    // In the first document &#51; is 3 and &#x35; is 5, so it spells the plain creation values. In
    // the one with a DOCTYPE, c expands to 10 * 10 * 10 = 1000 letters.
    const std::vector<std::string> xml = {
        "<r><i id=\"&#51;005\" etf=\"&#x35;10050\" count=\"1\" type=\"P\" sh=\"A100000001\" shseat=\"20001\" "
        "sz=\"0100000001\" szseat=\"300001\"/></r>",
        Purchasing({"3005", "&lt;&gt;&amp;&quot;&apos;hostile", "1", "P"}),
        Purchasing({"3005", "&hostile;", "1", "P"}),
        Purchasing({"3005", "5100&#0;50", "1", "P"}),
        Purchasing({"3005", "&#xFFFFFFFF;&#99999999999;", "&#x7FFFFFFF;", "P"}),
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r><i id=\"3005\" etf=\"&c;\"/></r>",
        "<?xml version=\"1.0\" encoding=\"GBK\"?><!-- <r> --><r><![CDATA[<i id=\"3005\"/>]]><?pi </r>?></r>",
        "<r>" + deep + "</r>",
        deepInside,
        Purchasing({"3005", mega, "1", "P", mega, mega, mega, mega}),
        "<r><i " + mega + "=\"1\"/></r>",
        "<" + mega + "/>",
        manyAttrs,
        "<r><i id=\"3005\"></r>",
        "<r></x>",
        "</r>",
        "<r><i id=\"3005\" id=\"3006\" etf='510050' count=\"1\" type=\"P\"/></r>",
        "<r><i id=3005/></r>",
        "<r/><r/><i/>",
        "text",
    };
    for (const std::string& d : xml) calls.push_back({kPurchasing, d});
    // Takes each proper prefix, from the empty text at n = 0 to the document without its last ">".
    for (size_t n = 0; n < creation.size(); ++n) calls.push_back({kPurchasing, creation.substr(0, n)});

    // Texts of a megabyte.
    calls.push_back({kPcf, mega + "|1001"});
    calls.push_back({kPcf, "510050|" + std::string(1 << 20, '1')});
    calls.push_back({kPcf, std::string(1 << 20, '|')});
    calls.push_back({kDetail, std::string(1 << 20, '9')});
    calls.push_back({kDetail, std::string(1 << 20, ' ') + "3002"});
    calls.push_back({kDetail, "3002" + std::string(1 << 20, ' ')});
    calls.push_back({kPurchasing, mega});

    // Bytes a reply cannot hold as they are: lone lead bytes, bytes no GBK character
    // uses, a cut character, an unmapped pair, control characters XML forbids.
    const char* const badBytes[] = {"\x81", "\xff\xfe", "\x80", "\xa1\x20", "\xd5\xfd\xb3", "\xaa\xa1",
                                    "\x01", "\x1b[0m", "\x0b\x1f"};
    for (const char* b : badBytes) {
        // The bar is 0x7C, which can also be the second byte of a GBK character, so a lone \x81
        // before it may swallow the separator.
        calls.push_back({kPcf, std::string(b) + "|1001"});
        calls.push_back({kPcf, std::string("510050|") + b});
        calls.push_back({kDetail, b});
        calls.push_back({kDetail, std::string("3002") + b});
        for (size_t i = 0; i < kCreationValues.size(); ++i) {
            std::vector<std::string> v = kCreationValues;
            v[i] += b;
            calls.push_back({kPurchasing, Purchasing(v)});
        }
        calls.push_back({kPurchasing, std::string("<r><") + b + " id=\"3005\"/>" + b + "</r>"});
    }
    return calls;
}

// Nothing is escaped: a line end inside an in_param would split one call into two.
std::string Batch(const std::vector<Call>& calls) {
    std::string batch;
    for (const Call& c : calls) batch += c.function + "\t" + c.inParam + "\n";
    return batch;
}

}  // namespace hostile
