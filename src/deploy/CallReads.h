// What the three business calls read of the database, as pure rules: every table their
// statements name, the columns read of it and the calls that read it, the columns an
// optional column brings with it or stands in for, and the one-statement read that
// selects nothing. morel-host check runs those reads on the account that runs the calls,
// so a missing table, column or grant is named before a call meets it.
// Every function may be called from any thread.
// Folder rule: deploy/ includes platform/ and text/ only.
#ifndef MOREL_DEPLOY_CALLREADS_H
#define MOREL_DEPLOY_CALLREADS_H

#include <cstddef>
#include <string>
#include <vector>

// The business calls, as bits of CallTable::uCalls.
enum CallBit { CALL_INSTANCE_DETAIL = 1, CALL_PCF_INFO = 2, CALL_PURCHASING_INFO = 4 };
// "get_instance_detail2, get_pcf_info" for the bits set.
std::string CallNames(unsigned uCalls);

struct CallTable {
    const char* szTable;
    const char* szColumns;  // the columns every statement on it may read, blank-separated
    unsigned uCalls;        // CallBit: the calls whose statements read it
};
const size_t CALL_TABLE_COUNT = 8;
extern const CallTable kCallTables[CALL_TABLE_COUNT];

// The columns read beside an optional column (kOptionalColumns, in its order), as its
// probe decides:
// with it when it is present, instead of it when it is absent (blank-separated).
struct OptionalReads {
    const char* szTable;
    const char* szColumn;
    const char* szWithIt;
    const char* szInstead;
};
const size_t OPTIONAL_READS_COUNT = 2;
extern const OptionalReads kOptionalReads[OPTIONAL_READS_COUNT];

// The columns of a table the calls read when the optional columns are as given
// (present[i] for kOptionalColumns[i]).
std::vector<std::string> ColumnsRead(const CallTable& t, const bool* pOptionalPresent);

// One statement reading those columns of the table and selecting no row. The names
// are fixed inside the system, never from a request.
std::string ReadNothingSql(const std::string& szTable, const std::vector<std::string>& columns);

// The tables whose rows the calls need, and what each call answers when one is empty.
struct NeededRows {
    const char* szTable;
    const char* szAnswer;  // GBK: the reply's message, as the call gives it
    unsigned uCalls;
};
const size_t NEEDED_ROWS_COUNT = 3;
extern const NeededRows kNeededRows[NEEDED_ROWS_COUNT];
// "select count(*) n from TABLE".
std::string RowCountSql(const std::string& szTable);

#endif
