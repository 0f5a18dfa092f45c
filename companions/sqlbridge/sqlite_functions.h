// The Oracle functions the plug-in's statements call, defined on an SQLite connection.
#ifndef SQLBRIDGE_SQLITE_FUNCTIONS_H
#define SQLBRIDGE_SQLITE_FUNCTIONS_H

struct sqlite3;

namespace sqlbridge {

// nvl, decode, greatest, upper, lower and sf_fee_total (semantics in sqlbridge.h).
// 0 (SQLITE_OK) or the SQLite error code of the first registration that failed.
int RegisterOracleFunctions(sqlite3* db);

// x rounded to 2 decimals, half away from zero, on x's decimal form to 15 significant
// digits (so 1.005 gives 1.01 although the double 1.005 lies just below it).
double RoundHalfAway2(double x);

}  // namespace sqlbridge

#endif
