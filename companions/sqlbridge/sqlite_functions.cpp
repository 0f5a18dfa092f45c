// Oracle's nvl, decode, greatest, ASCII upper/lower and the trading system's fee
// function sf_fee_total, as SQLite scalar functions.
#include "sqlite_functions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Guarded.h"
#include "backend.h"
#include "dataset.h"
#include "sqlite3.h"

namespace sqlbridge {

namespace {

const char kInvalidNumber[] = "ORA-01722: invalid number";
const char kInvalidArgCount[] = "ORA-00909: invalid number of arguments";

bool IsNumeric(int type) { return type == SQLITE_INTEGER || type == SQLITE_FLOAT; }

// Makes v a number when it is one or is a text that reads entirely as one (numeric
// affinity, applied in place). false for null, blobs and other texts.
bool ToNumber(sqlite3_value* v) { return IsNumeric(sqlite3_value_numeric_type(v)); }

int CompareNumbers(sqlite3_value* a, sqlite3_value* b) {
    if (sqlite3_value_type(a) == SQLITE_INTEGER && sqlite3_value_type(b) == SQLITE_INTEGER) {
        sqlite3_int64 x = sqlite3_value_int64(a), y = sqlite3_value_int64(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The value as Oracle would turn it into a text: integers plain, reals shortest.
std::string AsText(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: return std::to_string(sqlite3_value_int64(v));
        case SQLITE_FLOAT: return FormatReal(sqlite3_value_double(v));
        default: {
            const void* p = sqlite3_value_blob(v);
            int n = sqlite3_value_bytes(v);
            return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
        }
    }
}

void Nvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) != SQLITE_NULL ? argv[0] : argv[1]);
}

void Decode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 3) {
        sqlite3_result_error(ctx, kInvalidArgCount, -1);
        return;
    }
    const int pairsEnd = (argc % 2 == 0) ? argc - 1 : argc;  // an even count ends with the default
    bool numeric = false;
    for (int i = 1; i < pairsEnd; i += 2) {
        int t = sqlite3_value_type(argv[i]);
        if (t != SQLITE_NULL) {
            numeric = IsNumeric(t);
            break;
        }
    }
    sqlite3_value* expr = argv[0];
    const bool exprNull = sqlite3_value_type(expr) == SQLITE_NULL;
    if (!exprNull && numeric && !ToNumber(expr)) {
        sqlite3_result_error(ctx, kInvalidNumber, -1);
        return;
    }
    const std::string exprText = (!exprNull && !numeric) ? AsText(expr) : std::string();
    for (int i = 1; i < pairsEnd; i += 2) {
        sqlite3_value* search = argv[i];
        const bool searchNull = sqlite3_value_type(search) == SQLITE_NULL;
        bool match;
        if (exprNull || searchNull) {
            match = exprNull && searchNull;
        } else if (numeric) {
            if (!ToNumber(search)) {
                sqlite3_result_error(ctx, kInvalidNumber, -1);
                return;
            }
            match = CompareNumbers(expr, search) == 0;
        } else {
            match = AsText(search) == exprText;
        }
        if (match) {
            sqlite3_result_value(ctx, argv[i + 1]);
            return;
        }
    }
    if (pairsEnd < argc) sqlite3_result_value(ctx, argv[argc - 1]);
    else sqlite3_result_null(ctx);
}

void Greatest(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 1) {
        sqlite3_result_error(ctx, kInvalidArgCount, -1);
        return;
    }
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(ctx);
            return;
        }
    if (IsNumeric(sqlite3_value_type(argv[0]))) {
        int best = 0;
        for (int i = 1; i < argc; ++i) {
            if (!ToNumber(argv[i])) {
                sqlite3_result_error(ctx, kInvalidNumber, -1);
                return;
            }
            if (CompareNumbers(argv[i], argv[best]) > 0) best = i;
        }
        sqlite3_result_value(ctx, argv[best]);
        return;
    }
    std::string best = AsText(argv[0]);
    for (int i = 1; i < argc; ++i) {
        std::string t = AsText(argv[i]);
        if (t > best) best.swap(t);  // byte order, as Oracle's binary comparison
    }
    sqlite3_result_text(ctx, best.data(), static_cast<int>(best.size()), SQLITE_TRANSIENT);
}

void ChangeAsciiCase(sqlite3_context* ctx, sqlite3_value* v, bool toUpper) {
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string s = AsText(v);
    for (char& c : s) {
        if (toUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (!toUpper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void Upper(sqlite3_context* ctx, int, sqlite3_value** argv) { ChangeAsciiCase(ctx, argv[0], true); }
void Lower(sqlite3_context* ctx, int, sqlite3_value** argv) { ChangeAsciiCase(ctx, argv[0], false); }

// sf_fee_total(fund, combi, market, account, seat, '1', code, amount, price, balance,
//              '6', '1', business): the fee of one constituent trade.
void FeeTotal(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const double amount = sqlite3_value_double(argv[7]);
    if (!(amount > 0)) {
        sqlite3_result_double(ctx, 0.0);
        return;
    }
    const double balance = sqlite3_value_double(argv[9]);
    double fee = RoundHalfAway2(balance * 0.00025);
    if (fee < 5.0) fee = 5.0;
    sqlite3_value* market = argv[2];
    if (ToNumber(market) && sqlite3_value_double(market) == 1.0) fee += RoundHalfAway2(balance * 0.00002);
    sqlite3_result_double(ctx, RoundHalfAway2(fee));
}

// A function as SQLite calls it, from its C code, which nothing thrown may cross: when
// the function throws, the statement fails with ORA-04030 (memory exhausted) or
// ORA-00600. Not through sqlite3_result_error_nomem: SQLite answers that by rolling back
// the whole transaction, where a failed statement undoes only itself.
template <void (*Function)(sqlite3_context*, int, sqlite3_value**)>
void Caught(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto fail = [ctx](int code) {
        char text[96];
        OraStandardText(code, text, sizeof text);
        sqlite3_result_error(ctx, text, -1);
    };
    companion::Guarded([&] { Function(ctx, argc, argv); }, [&] { fail(kOraOutOfMemory); },
                       [&] { fail(kOraInternal); });
}

}  // namespace

double RoundHalfAway2(double x) {
    if (!std::isfinite(x)) return x;
    double y = std::fabs(x) * 100.0;
    if (y >= 1e15) return x;  // no decimals left to round at this size
    // Re-read y from its 15-digit decimal text: that removes the binary error of x and of
    // the scaling, so a decimal half (…x.5) is seen as one.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", y);
    y = std::strtod(buf, nullptr);
    double r = std::floor(y + 0.5) / 100.0;
    return x < 0 ? -r : r;
}

int RegisterOracleFunctions(sqlite3* db) {
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    struct Def {
        const char* name;
        int argc;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    } defs[] = {
        {"nvl", 2, Caught<Nvl>},     {"decode", -1, Caught<Decode>}, {"greatest", -1, Caught<Greatest>},
        {"upper", 1, Caught<Upper>}, {"lower", 1, Caught<Lower>},    {"sf_fee_total", 13, Caught<FeeTotal>},
    };
    for (const Def& d : defs) {
        int rc = sqlite3_create_function_v2(db, d.name, d.argc, det, nullptr, d.fn, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

}  // namespace sqlbridge
