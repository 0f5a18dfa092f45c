// Hostile requests (HostileCalls.h) through morel-host on the sample database, all in
// one host process. Every call answers a reply envelope, no
// request text reaches a statement outside a quoted literal, and after all of them
// the host still answers the first call as it did at the start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostileCalls.h"
#include "support/Harness.h"

namespace {

using hostile::Call;
using hostile::kMarker;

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
        // A doubled quote is skipped as a pair. In 'x''y' the search stops at index 2, sees a
        // quote at 3, resumes at 4 and ends the literal at 5.
        for (;; j += 2) {
            j = sql.find('\'', j);
            if (j == std::string::npos) return out + "<unterminated>";
            if (j + 1 >= sql.size() || sql[j + 1] != '\'') break;
        }
        // The empty pair stays so that the text on both sides does not join: -'x'- becomes -''-
        // and not a false comment mark.
        out += "''";
        i = j;
    }
    return out;
}

// Changes ASCII letters only, which is enough to find the lower-case marker however a statement
// spells it.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
// The size test comes first because the subtraction would wrap around for a reply shorter than the
// tail.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Shown(const std::string& s) { return s.size() > 160 ? s.substr(0, 160) + "..." : s; }

TEST(HostileInput, EveryCallAnswersAnEnvelopeAndNoRequestTextLeavesItsLiteral) {
    const std::string dir = harness::SampleWorkdir("hostile", 0);
    const Call first = {"get_pcf_info", "510050|1001"};
    std::vector<Call> calls = hostile::HostileCalls();
    // A line end in an in_param would shift every later reply against its call, so this is checked
    // before the file is written. The length 3 keeps the NUL in the searched set.
    for (const Call& c : calls)
        ASSERT_EQ(std::string::npos, c.inParam.find_first_of(std::string("\r\n\0", 3))) << Shown(c.inParam);
    const std::string batch = hostile::Batch(calls);
    harness::WriteFile(dir + "/hostile.txt", first.function + "\t" + first.inParam + "\n" + batch + first.function +
                                                 "\t" + first.inParam + "\n");

    const std::string trace = dir + "/trace.sql";
    harness::RunResult r = harness::RunHost(dir, {"--raw", "--print0", "batch", "hostile.txt"},
                                            {{"SQLBRIDGE_TRACE", trace}});
    ASSERT_EQ(0, r.exitCode) << "the host did not finish the batch: " << r.err;
    std::vector<std::string> replies = harness::SplitAt(r.out, '\0');
    // The 2 counts the plain call placed before and after the batch. This must hold before front,
    // back and i + 1 are used below.
    ASSERT_EQ(calls.size() + 2, replies.size());

    // A hostile call may succeed or be refused; either head passes as long as the envelope is
    // complete. Only the plain first call has to succeed.
    const std::string ok = "<out><ErrorMsg code=\"0\" msg=\"";
    const std::string failed = "<out><ErrorMsg code=\"-1\" msg=\"";
    EXPECT_TRUE(StartsWith(replies.front(), ok + "正常\"/>")) << Shown(replies.front());
    EXPECT_EQ(replies.front(), replies.back()) << "the host answers its first call differently after the others";
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string& reply = replies[i + 1];
        EXPECT_TRUE((StartsWith(reply, ok) || StartsWith(reply, failed)) && EndsWith(reply, "</out>"))
            << calls[i].function << " " << Shown(calls[i].inParam) << "\n -> " << Shown(reply);
    }

    // These counts keep the loop from passing on an empty trace, or on one where no fragment
    // reached a statement.
    size_t statements = 0, markedLiterals = 0;
    for (const std::string& line : harness::SplitAt(harness::ReadFile(trace), '\n')) {
        // Lines starting with "-- " are not counted as statements, and their dashes would fail the
        // token check below.
        if (line.empty() || StartsWith(line, "-- ")) continue;
        ++statements;
        const std::string outside = Lower(WithoutLiterals(line));
        // Searches the whole line, literals included, and counts a line once however often the
        // marker occurs in it.
        if (Lower(line).find(kMarker) != std::string::npos) ++markedLiterals;
        for (const char* token : {kMarker, ";", "--", "/*", "<unterminated>"})
            EXPECT_EQ(std::string::npos, outside.find(token))
                << "'" << token << "' outside a literal in: " << Shown(line);
    }
    EXPECT_GT(statements, calls.size() / 2);
    EXPECT_GT(markedLiterals, 20u) << "the fragments should reach statements inside literals";
}

}  // namespace
