// The fee statements of a purchasing instance: runs of records, their statements and
// each record's own statement.
#include "etf/FeeBatch.h"

#include "text/ReadNumber.h"
#include "text/SqlText.h"
#include "text/WriteNumber.h"

namespace {

// Turns an instance's records into SQL text that asks for their fees. The constructor prepares the
// parts shared by every call and Build cuts the records into runs, several records to a statement
// where possible. OwnCall makes the single-record form on demand. Both forms go through ValuesOf
// and Call, so their arguments differ only in how account, seat and business type are written.
const char kSelect[] = "select ";
const char kKeysStart[] = " from (select distinct ";
const char kKeysEnd[] = " b from dual) k";

// The integer text of an id or a market, or false.
bool IntegerText(const std::string& szValue, std::string& szOut) {
    int32_t iValue = 0;
    if (!text::ParseStrictInt(szValue, &iValue)) return false;
    szOut = text::FormatInt(iValue);
    return true;
}

std::string QuotedPair(const std::string& szSH, const std::string& szSZ) {
    return text::SqlQuote(szSH) + ", " + text::SqlQuote(szSZ);
}

}  // namespace

// Only a reference to the records is kept and OwnCall reads it later, so the caller's vector must
// outlive the batch and stay unchanged.
FeeBatch::FeeBatch(const FeeAccounts& accounts, const std::vector<FeeRecord>& records)
    : m_records(records),
      m_szHolders(QuotedPair(accounts.szHolderSH, accounts.szHolderSZ)),
      m_szSeats(QuotedPair(accounts.szSeatSH, accounts.szSeatSZ)),
      m_szBusiness("decode(" + text::SqlQuote(accounts.szBusinessType) + ", 'A', '2', '1')") {
    // The ids reach a statement only as integers.
    if (!IntegerText(accounts.szFundId, m_szFundId))
        m_szNotInteger = accounts.szFundId;
    else if (!IntegerText(accounts.szBaseCombiId, m_szCombiId))
        m_szNotInteger = accounts.szBaseCombiId;
    // Build runs last because ValuesOf needs both id texts and m_szNotInteger settled.
    Build();
}

std::string FeeBatch::ColumnName(size_t uColumn) { return "f" + text::FormatInt((int64_t)(uColumn + 1)); }

// A bad id is reported ahead of a bad market, so with a bad fund id each record names that id.
bool FeeBatch::ValuesOf(const FeeRecord& record, Values& v, std::string& szNotInteger) const {
    if (!m_szNotInteger.empty()) {
        szNotInteger = m_szNotInteger;
        return false;
    }
    if (!IntegerText(record.szMarket, v.szMarket)) {
        szNotInteger = record.szMarket;
        return false;
    }
    v.szMarketText = text::SqlQuote(record.szMarket);
    v.szInterCode = text::SqlQuote(record.szInterCode);
    v.szAmount = text::FormatInt(record.iAmount);
    v.szPrice = text::FormatFixed(record.dPrice, 6);
    // The product uses the unrounded price and is done in double, so the int32 amount cannot
    // overflow: 21600 times 5.43 gives 117288.000000.
    v.szBalance = text::FormatFixed(record.iAmount * record.dPrice, 6);
    return true;
}

// A market text other than '1' gets the second value of the pair, the SZ one.
std::string FeeBatch::Choice(const std::string& szMarketText, const std::string& szPair) {
    return "decode(" + szMarketText + ", '1', " + szPair + ")";
}

std::string FeeBatch::Call(const Values& v, const std::string& szAccount, const std::string& szSeat,
                           const std::string& szBusiness) const {
    std::string s = "sf_fee_total(";
    for (const std::string* pArgument : {&m_szFundId, &m_szCombiId, &v.szMarket, &szAccount, &szSeat}) {
        s += *pArgument;
        s += ", ";
    }
    s += "'1', ";
    for (const std::string* pArgument : {&v.szInterCode, &v.szAmount, &v.szPrice, &v.szBalance}) {
        s += *pArgument;
        s += ", ";
    }
    s += "'6', '1', ";
    s += szBusiness;
    s += ')';
    return s;
}

FeeCall FeeBatch::OwnCall(size_t uRecord) const {
    FeeCall call;
    Values v;
    if (!ValuesOf(m_records[uRecord], v, call.szNotInteger)) return call;
    call.szSql = kSelect +
                 Call(v, Choice(v.szMarketText, m_szHolders), Choice(v.szMarketText, m_szSeats), m_szBusiness) +
                 " fee_total from dual";
    return call;
}

void FeeBatch::Build() {
    // Each statement's size is the size of what it will be made of, counted as each
    // record's column and decodes are made and before they are taken: a record that
    // would take a statement past kMaxStatementBytes opens the next one.
    const size_t uFixedBytes = (sizeof kSelect - 1) + (sizeof kKeysStart - 1) + m_szBusiness.size() + (sizeof kKeysEnd - 1);
    size_t uFirst = 0;
    while (uFirst < m_records.size()) {
        Run run;
        run.uFirst = uFirst;
        std::string szColumns;
        std::string szKeys;  // the decodes of the one-row select, as they are written
        std::vector<std::string> vecMarkets;  // the market texts of the run, k.h1/k.s1 the first
        size_t uEnd = uFirst;
        // The count limit covers the span of records, so those skipped for a bad value use up
        // places too.
        for (; uEnd < m_records.size() && uEnd - uFirst < kMaxFeesPerStatement; ++uEnd) {
            Values v;
            std::string szNotInteger;
            // Skipping still advances uEnd: the record belongs to the run but has no column.
            if (!ValuesOf(m_records[uEnd], v, szNotInteger)) continue;
            // Each distinct market text gets one slot in order of appearance: markets 2, 1, 1 use
            // k.h1, k.h2, k.h2.
            size_t uSlot = 0;
            while (uSlot < vecMarkets.size() && vecMarkets[uSlot] != v.szMarketText) ++uSlot;
            const std::string szSlot = text::FormatInt((int64_t)(uSlot + 1));
            std::string szNewKeys;
            if (uSlot == vecMarkets.size())
                szNewKeys = Choice(v.szMarketText, m_szHolders) + " h" + szSlot + ", " +
                            Choice(v.szMarketText, m_szSeats) + " s" + szSlot + ", ";
            std::string szColumn = run.vecColumns.empty() ? std::string() : std::string(", ");
            szColumn += Call(v, "k.h" + szSlot, "k.s" + szSlot, "k.b") + " " + ColumnName(run.vecColumns.size());
            // The first column is taken whatever its size, so every run advances and the outer
            // loop ends. If that column alone is past the limit, the next one breaks here and the
            // run, having one column, gets no statement.
            if (!run.vecColumns.empty() &&
                uFixedBytes + szColumns.size() + szColumn.size() + szKeys.size() + szNewKeys.size() > kMaxStatementBytes)
                break;
            // The new decodes are added only after the size test, so a record left for the next
            // run leaves no unused decodes here.
            if (!szNewKeys.empty()) {
                vecMarkets.push_back(v.szMarketText);
                szKeys += szNewKeys;
            }
            szColumns += szColumn;
            run.vecColumns.push_back(uEnd);
        }
        // After a break uEnd is the record that did not fit, and it opens the next run.
        run.uEnd = uEnd;
        if (run.vecColumns.size() > 1) run.szSql = kSelect + szColumns + kKeysStart + szKeys + m_szBusiness + kKeysEnd;
        m_vecRuns.push_back(std::move(run));
        uFirst = uEnd;
    }
}
