// Hostile requests through morel-host on the sample database, all in one host process:
// SQL fragments in every field of every function's in_param, hostile XML documents,
// texts of a megabyte and invalid GBK bytes. Every call answers a reply envelope, no
// request text reaches a statement outside a quoted literal, and after all of them
// the host still answers the first call as it did at the start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Harness.h"

namespace {

// Every SQL fragment carries this word after whatever could end a literal or a number,
// so a statement that let a fragment out of its literal shows the word outside one.
const char kMarker[] = "hostile";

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

struct Call {
    std::string function, inParam;
};

const char kPcf[] = "get_pcf_info";
const char kDetail[] = "get_instance_detail2";
const char kPurchasing[] = "get_purchasing_info";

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
const char* const kAttrNames[] = {"id", "etf", "count", "type", "sh", "shseat", "sz", "szseat"};

std::string Purchasing(const std::vector<std::string>& values, const std::string& extra = "") {
    std::string doc = "<r><i";
    for (size_t i = 0; i < values.size(); ++i) doc += std::string(" ") + kAttrNames[i] + "=\"" + values[i] + "\"";
    return doc + extra + "/></r>";
}

std::vector<Call> HostileCalls() {
    std::vector<Call> calls;
    // SQL fragments in every field.
    for (const char* f : kSqlFragments) {
        calls.push_back({kPcf, std::string(f) + "|1001"});
        calls.push_back({kPcf, std::string("510050|") + f});
        calls.push_back({kPcf, std::string("510050|1001|") + f});
        calls.push_back({kDetail, f});
        for (size_t i = 0; i < kCreationValues.size(); ++i) {
            std::vector<std::string> v = kCreationValues;
            v[i] = XmlAttr(f);
            calls.push_back({kPurchasing, Purchasing(v)});
        }
        calls.push_back({kPurchasing, Purchasing(kCreationValues, " fundId=\"" + XmlAttr(f) + "\"")});
    }

    // XML: references, entity declarations, nesting, huge attributes, broken documents.
    const std::string creation = Purchasing(kCreationValues);
    std::string deep, deepInside = creation.substr(0, creation.size() - 6) + ">";
    for (int i = 0; i < 300000; ++i) deep += "<a>";
    for (int i = 0; i < 300000; ++i) deep += "</a>";
    for (int i = 0; i < 100000; ++i) deepInside += "<x>";
    std::string manyAttrs = "<r><i id=\"3005\"";
    for (int i = 0; i < 20000; ++i) manyAttrs += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    manyAttrs += "/></r>";
    const std::string mega(1 << 20, 'A');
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
    for (size_t n = 0; n < creation.size(); ++n) calls.push_back({kPurchasing, creation.substr(0, n)});

    // Texts of a megabyte.
    calls.push_back({kPcf, mega + "|1001"});
    calls.push_back({kPcf, "510050|" + std::string(1 << 20, '1')});
    calls.push_back({kPcf, std::string(1 << 20, '|')});
    calls.push_back({kDetail, std::string(1 << 20, '9')});
    calls.push_back({kDetail, std::string(1 << 20, ' ') + "3002"});
    calls.push_back({kDetail, "3002" + std::string(1 << 20, ' ')});
    calls.push_back({kPurchasing, mega});

    // Invalid GBK bytes: lone lead bytes, bytes no GBK character uses, a cut character.
    const char* const badGbk[] = {"\x81", "\xff\xfe", "\x80", "\xa1\x20", "\xd5\xfd\xb3"};
    for (const char* b : badGbk) {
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

// The statement with every quoted literal ('...' with '' inside) emptied; an
// unterminated literal leaves "<unterminated>".
std::string WithoutLiterals(const std::string& sql) {
    std::string out;
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] != '\'') {
            out += sql[i];
            continue;
        }
        size_t j = i + 1;
        for (;; j += 2) {
            j = sql.find('\'', j);
            if (j == std::string::npos) return out + "<unterminated>";
            if (j + 1 >= sql.size() || sql[j + 1] != '\'') break;
        }
        out += "''";
        i = j;
    }
    return out;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Shown(const std::string& s) { return s.size() > 160 ? s.substr(0, 160) + "..." : s; }

TEST(HostileInput, EveryCallAnswersAnEnvelopeAndNoRequestTextLeavesItsLiteral) {
    const std::string dir = harness::SampleWorkdir("hostile", 0);
    const Call first = {kPcf, "510050|1001"};
    std::vector<Call> calls = HostileCalls();
    std::string batch;
    for (const Call& c : calls) {
        ASSERT_EQ(std::string::npos, c.inParam.find_first_of(std::string("\r\n\0", 3))) << Shown(c.inParam);
        batch += c.function + "\t" + c.inParam + "\n";
    }
    harness::WriteFile(dir + "/hostile.txt", first.function + "\t" + first.inParam + "\n" + batch + first.function +
                                                 "\t" + first.inParam + "\n");

    const std::string trace = dir + "/trace.sql";
    harness::RunResult r = harness::RunHost(dir, {"--raw", "--print0", "batch", "hostile.txt"},
                                            {{"SQLBRIDGE_TRACE", trace}});
    ASSERT_EQ(0, r.exitCode) << "the host did not finish the batch: " << r.err;
    std::vector<std::string> replies = harness::SplitAt(r.out, '\0');
    ASSERT_EQ(calls.size() + 2, replies.size());

    const std::string ok = "<out><ErrorMsg code=\"0\" msg=\"";
    const std::string failed = "<out><ErrorMsg code=\"-1\" msg=\"";
    EXPECT_TRUE(StartsWith(replies.front(), ok + "正常\"/>")) << Shown(replies.front());
    EXPECT_EQ(replies.front(), replies.back()) << "the host answers its first call differently after the others";
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string& reply = replies[i + 1];
        EXPECT_TRUE((StartsWith(reply, ok) || StartsWith(reply, failed)) && EndsWith(reply, "</out>"))
            << calls[i].function << " " << Shown(calls[i].inParam) << "\n -> " << Shown(reply);
    }

    size_t statements = 0, markedLiterals = 0;
    for (const std::string& line : harness::SplitAt(harness::ReadFile(trace), '\n')) {
        if (line.empty() || StartsWith(line, "-- ")) continue;
        ++statements;
        const std::string outside = Lower(WithoutLiterals(line));
        if (Lower(line).find(kMarker) != std::string::npos) ++markedLiterals;
        for (const char* token : {kMarker, ";", "--", "/*", "<unterminated>"})
            EXPECT_EQ(std::string::npos, outside.find(token))
                << "'" << token << "' outside a literal in: " << Shown(line);
    }
    EXPECT_GT(statements, calls.size() / 2);
    EXPECT_GT(markedLiterals, 20u) << "the fragments should reach statements inside literals";
}

}  // namespace
