// The fee statements of one purchasing instance, built from plain values: no query is
// run here. Each record's fee is one call of sf_fee_total with thirteen arguments: the
// instance's fund and combination ids, the record's market, the account and seat of that
// market, '1', the record's internal code, shares needed, valuation price and balance
// (shares times price), '6', '1' and the business type code. A record's own statement is
//   select sf_fee_total(<the record's values>) fee_total from dual
// where the account, the seat and the business type code are decodes of the record's
// quoted market and of the business type. A statement of several records asks the same
// call once per record, one column each, named by the record's place in the statement
// (f1, f2, ...), with those decodes computed once, in a one-row select beside it (one
// pair for each market text among the records):
//   select sf_fee_total(..., k.h1, k.s1, ..., k.b) f1, sf_fee_total(...) f2, ...
//     from (select distinct decode('1', '1', <SH>, <SZ>) h1, decode(...) s1, ...,
//                  decode(<type>, 'A', '2', '1') b from dual) k
// so that its answer is one row of fees in record order. (distinct keeps the one-row
// select apart: a server that merged it into the calls would compute each decode once
// per call again.)
#ifndef MOREL_ETF_FEEBATCH_H
#define MOREL_ETF_FEEBATCH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The instance's part of every fee call.
struct FeeAccounts {
    std::string szFundId;       // must be an integer
    std::string szBaseCombiId;  // must be an integer
    std::string szHolderSH, szSeatSH, szHolderSZ, szSeatSZ;
    std::string szBusinessType;  // "A" creation, else redemption
};

// The record's part of its fee call.
struct FeeRecord {
    std::string szMarket;     // the record's market text; must be an integer
    std::string szInterCode;  // internal security code
    int32_t iAmount = 0;      // shares needed
    double dPrice = 0;        // valuation price
};

// A record's own statement, or the value that keeps it from having one.
struct FeeCall {
    std::string szSql;         // empty when szNotInteger is set
    std::string szNotInteger;  // an id or the market that is not an integer
};

class FeeBatch {
public:
    // The most records one statement asks for, and the most bytes it may take (a call
    // takes some 110). An Oracle select list holds at most 1,000 columns; on a
    // PostgreSQL server a record costs some 12 to 17 us of a statement of 100 to 400
    // records, least at about 300, and 20 us at 900 (the planning grows faster than the
    // statement); an instance of 300 constituents asks in one statement.
    static constexpr size_t kMaxFeesPerStatement = 300;
    static constexpr size_t kMaxStatementBytes = 48 * 1024;

    // The records, in order, cut into runs of consecutive records: each run holds up to
    // kMaxFeesPerStatement records and its statement up to kMaxStatementBytes bytes.
    FeeBatch(const FeeAccounts& accounts, const std::vector<FeeRecord>& records);

    // A run of records [uFirst, uEnd). szSql asks the fees of vecColumns (indexes into
    // the records, in order: column f1 is the first), every record of the run whose
    // values are integers; it is empty when fewer than two records would be asked, as
    // a record alone is asked by its own statement.
    struct Run {
        size_t uFirst = 0;
        size_t uEnd = 0;
        std::vector<size_t> vecColumns;
        std::string szSql;
    };
    const std::vector<Run>& Runs() const { return m_vecRuns; }

    // The own statement of record uRecord: the fall-back of a record that no statement
    // of several answered.
    FeeCall OwnCall(size_t uRecord) const;

    // The name of the answer's column of a run's uColumn-th record (0-based): "f1"...
    static std::string ColumnName(size_t uColumn);

private:
    // The record's values as statement texts.
    struct Values {
        std::string szMarket;      // integer
        std::string szMarketText;  // quoted
        std::string szInterCode;   // quoted
        std::string szAmount;      // integer
        std::string szPrice;       // six decimals
        std::string szBalance;     // shares times price, six decimals
    };
    // False, with the text that is not an integer, when an id or the market is not one.
    bool ValuesOf(const FeeRecord& record, Values& values, std::string& szNotInteger) const;
    // sf_fee_total(...) with the given texts for the account, the seat and the business
    // type code (literals, decodes or column names).
    std::string Call(const Values& v, const std::string& szAccount, const std::string& szSeat,
                     const std::string& szBusiness) const;
    // decode(<market text>, '1', <pair>): the account or the seat of a market.
    static std::string Choice(const std::string& szMarketText, const std::string& szPair);
    void Build();

    const std::vector<FeeRecord>& m_records;
    std::string m_szFundId;     // the ids as integers, when they are
    std::string m_szCombiId;
    std::string m_szNotInteger; // the first id that is not an integer, or empty
    std::string m_szHolders;    // "'SH', 'SZ'"
    std::string m_szSeats;      // "'SH', 'SZ'"
    std::string m_szBusiness;   // "decode('type', 'A', '2', '1')"
    std::vector<Run> m_vecRuns;
};

#endif
