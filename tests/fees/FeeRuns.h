// Runs of get_purchasing_info for the fee statement tests: the same calls through the
// real database library and through the one that fails fee statements on cue
// (fee_fault_sqlbridge), with the statement trace and the fee lines of the host log.
#ifndef MOREL_TESTS_FEES_FEERUNS_H
#define MOREL_TESTS_FEES_FEERUNS_H

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/Harness.h"

namespace feeruns {

inline const char* Accounts() { return "sh=\"A100000001\" shseat=\"20001\" sz=\"0100000001\" szseat=\"300001\""; }

inline std::string Purchase(const std::vector<std::string>& items) {
    std::string s = "get_purchasing_info\t<r>";
    for (const auto& i : items) s += i;
    return s + "</r>";
}

inline std::string Item(const std::string& id, const std::string& etf, int count, const char* type) {
    return "<i id=\"" + id + "\" etf=\"" + etf + "\" count=\"" + std::to_string(count) + "\" type=\"" + type + "\" " +
           Accounts() + "/>";
}

// The databases and calls of the comparisons: the sample's creation and redemption
// instances, and an instance of each kind on 300 generated constituents.
struct Variant {
    const char* name;
    int generated;  // constituents of db/generate, 0 for the sample
    std::vector<std::string> calls;
    size_t instances;  // instance elements the calls write
};

inline std::vector<Variant> Variants() {
    return {
        {"sample", 0,
         {Purchase({Item("3005", "510050", 3, "P"), Item("3006", "510050", 5, "R")}),
          Purchase({Item("3008", "159919", 1, "R"), Item("3007", "159901", 2, "R")})},
         4},
        {"generated-300", 300, {Purchase({Item("9001", "GEN001", 2, "P"), Item("9002", "GEN001", 1, "R")})}, 2},
    };
}

struct Run {
    std::string workdir;
    std::vector<std::string> replies;
    std::vector<std::string> feeStatements;  // of the trace, in order
    std::vector<std::string> feeLogLines;    // "LEVEL text" of the GetFare lines, in order
};

// The calls in a fresh workdir on dbname (log level 0), traced. fault: "" for the real
// database library, else the FEE_FAULT rule of the faulting one.
inline Run Calls(const std::string& name, const std::string& dbname, const std::string& quotes,
                 const std::vector<std::string>& calls, const std::string& fault) {
    Run run;
    run.workdir = harness::MakeWorkdir(name);
    harness::Config cfg;
    cfg.dbname = dbname;
    harness::WriteConfig(run.workdir, cfg);
    harness::WriteQuotes(run.workdir, quotes);
    std::string batch;
    for (const auto& c : calls) batch += c + "\n";
    harness::WriteFile(run.workdir + "/calls.txt", batch);
    std::map<std::string, std::string> env = {{"SQLBRIDGE_TRACE", run.workdir + "/trace.sql"}};
    if (!fault.empty()) {
        env["LD_LIBRARY_PATH"] = FEE_FAULT_DIR;
        env["FEE_FAULT"] = fault;
    }
    harness::RunResult r =
        harness::RunHost(run.workdir, {"--raw", "--print0", "batch", run.workdir + "/calls.txt"}, env);
    EXPECT_EQ(0, r.exitCode) << name << ": " << r.err;
    run.replies = harness::SplitAt(r.out, '\0');
    for (const auto& line : harness::SplitAt(harness::ReadFile(run.workdir + "/trace.sql"), '\n'))
        if (line.find("sf_fee_total(") != std::string::npos) run.feeStatements.push_back(line);
    // Lines of the host log: a time stamp of 23 characters and a blank, then the level.
    for (const auto& line : harness::SplitAt(harness::HostLog(run.workdir), '\n'))
        if (line.find("[CPurchasingStock::GetFare]") != std::string::npos && line.size() > 24)
            run.feeLogLines.push_back(line.substr(24));
    return run;
}

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A record's own fee statement, not one of several records.
inline bool IsOwn(const std::string& statement) { return Count(statement, "sf_fee_total(") == 1; }

// The records a statement asks for: one call of the fee function each.
inline size_t Rows(const std::string& statement) { return Count(statement, "sf_fee_total("); }

inline size_t StockCount(const std::vector<std::string>& replies) {
    size_t n = 0;
    for (const auto& r : replies) n += Count(r, "<stock sc=");
    return n;
}

// The same replies and fee lines from one statement per record (every statement of
// several records failing) as from the batched statements, which are few: at most
// maxPerInstance per instance written.
inline void ExpectSameAsOneStatementPerRecord(const Run& batched, const Run& single, size_t instances,
                                              size_t maxPerInstance) {
    ASSERT_EQ(batched.replies.size(), single.replies.size());
    for (size_t i = 0; i < batched.replies.size(); ++i)
        EXPECT_EQ(batched.replies[i], single.replies[i]) << "reply " << i << "\n" << harness::ToUtf8(batched.replies[i]);
    EXPECT_EQ(batched.feeLogLines, single.feeLogLines);
    const size_t stocks = StockCount(batched.replies);
    EXPECT_EQ(stocks, batched.feeLogLines.size());
    EXPECT_GE(batched.feeStatements.size(), instances);
    EXPECT_LE(batched.feeStatements.size(), instances * maxPerInstance);
    // One statement per record after each batched statement failed.
    size_t ownStatements = 0;
    for (const auto& s : single.feeStatements)
        if (IsOwn(s)) {
            ++ownStatements;
            EXPECT_TRUE(std::regex_match(s, std::regex("select sf_fee_total\\([^()]*(\\([^()]*\\)[^()]*)*\\) "
                                                        "fee_total from dual")))
                << s;
        }
    EXPECT_EQ(stocks, ownStatements);
    EXPECT_EQ(batched.feeStatements.size(), single.feeStatements.size() - ownStatements)
        << "every batched statement was tried once";
}

// The <stock> element of an internal code in a reply, "" when there is none.
inline std::string StockOf(const std::string& reply, const std::string& interCode) {
    size_t at = reply.find("ic=\"" + interCode + "\"");
    if (at == std::string::npos) return "";
    size_t from = reply.rfind("<stock ", at);
    return reply.substr(from, reply.find("/>", at) + 2 - from);
}

// The fee of one record failing, as it fails alone: the others keep their fees, its fee
// is 0, its own statement and the error text are logged, and the reply reports the
// error record it sets (the instance's first failure); the next reply (a PCF call) is
// untouched. ok is the same calls without the fault.
inline void ExpectOneFeeFailed(const Run& ok, const Run& failed, const std::string& interCode,
                               const std::string& errorText) {
    ASSERT_EQ(2u, ok.replies.size());
    ASSERT_EQ(2u, failed.replies.size());
    std::string stock = StockOf(ok.replies[0], interCode);
    ASSERT_NE("", stock);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stock, m, std::regex("fr=\"[0-9.]+\"")));
    ASSERT_NE("fr=\"0.000000\"", m.str()) << "the record has a fee to lose";
    std::string expected = ok.replies[0];
    expected.replace(expected.find(stock), stock.size(),
                     std::string(stock).replace(m.position(), m.length(), "fr=\"0.000000\""));
    expected = "<out><ErrorMsg code=\"-1\" msg=\"查询成分股交易费用出错。" + errorText + "\"/>|" +
               expected.substr(expected.find("<instances>"));
    EXPECT_EQ(expected, failed.replies[0]) << harness::ToUtf8(failed.replies[0].substr(0, 300));
    EXPECT_EQ(ok.replies[1], failed.replies[1]);

    // The log: the other records' lines as before, the failing one's two error lines
    // in its place, with its own statement.
    std::vector<std::string> expectedLines;
    const std::string debugOfCode = "DEBUG [CPurchasingStock::GetFare]" + interCode + "的fee_total=";
    size_t replaced = 0;
    std::string ownStatement;
    size_t rowsOfFailedBatch = 0;
    for (const auto& s : failed.feeStatements) {
        if (s.find("'" + interCode + "'") == std::string::npos) continue;
        if (IsOwn(s))
            ownStatement = s;
        else
            rowsOfFailedBatch = Rows(s);
    }
    ASSERT_NE("", ownStatement);
    // The batch that failed, then every record of it by its own statement.
    EXPECT_EQ(ok.feeStatements.size() + rowsOfFailedBatch, failed.feeStatements.size());
    for (const auto& line : ok.feeLogLines) {
        if (line.compare(0, debugOfCode.size(), debugOfCode) != 0) {
            expectedLines.push_back(line);
            continue;
        }
        ++replaced;
        expectedLines.push_back(std::string("ERROR [CPurchasingStock::GetFare]查询成分股交易费用出错。ssSQL = ") +
                                ownStatement);
        expectedLines.push_back("ERROR [CPurchasingStock::GetFare]" + errorText);
    }
    EXPECT_EQ(1u, replaced);
    EXPECT_EQ(expectedLines, failed.feeLogLines);
}

}  // namespace feeruns

#endif
