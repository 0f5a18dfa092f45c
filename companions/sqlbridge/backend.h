// The seam between the exported functions and a database engine: one Connection per
// handle, statements run one at a time, rows handed to a sink as typed cells.
#ifndef SQLBRIDGE_BACKEND_H
#define SQLBRIDGE_BACKEND_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace sqlbridge {

// A failure in Oracle's terms: a negative Oracle error number and its "ORA-nnnnn: ..." text.
struct Error {
    int code = 0;
    std::string text;
};

// Oracle error numbers the library answers (negative, as the callers see them).
enum OraCode {
    kOraUniqueViolated = -1,
    kOraResourceBusy = -54,
    kOraInternal = -600,
    kOraInvalidStatement = -900,
    kOraInvalidIdentifier = -904,
    kOraInvalidArgCount = -909,
    kOraInvalidCharacter = -911,
    kOraAmbiguousColumn = -918,
    kOraInconsistentTypes = -932,
    kOraTableMissing = -942,
    kOraNameInUse = -955,
    kOraUserCancel = -1013,
    kOraLogonDenied = -1017,
    kOraNullInsert = -1400,
    kOraCorruptBlock = -1578,
    kOraUnableToExtend = -1653,
    kOraInvalidNumber = -1722,
    kOraColumnCount = -1789,
    kOraCheckViolated = -2290,
    kOraParentKeyMissing = -2291,
    kOraEndOfFile = -3113,
    kOraNotConnected = -3114,
    kOraOutOfMemory = -4030,
    kOraConnectIdentifier = -12154,
    kOraConnectTimeout = -12170,
    kOraReadOnly = -16000,
    kOraApplication = -20000,
};

// Builds an Error with the standard text of an Oracle number; detail, when given,
// replaces the text after "ORA-nnnnn: " for the numbers whose text names an object.
Error OraError(int code, const std::string& detail = std::string());
// The standard "ORA-nnnnn: text" of a number in buf (cut to size), without allocating:
// the answer to a failure that may be the allocator's own.
void OraStandardText(int code, char* buf, std::size_t size);

// a.b or "a"."b" -> "A"."B", the way Oracle quotes a failing identifier.
std::string OraQuotedIdentifier(const std::string& name);

enum class CellKind { Null, Integer, Real, Text, Blob };

// One value of a row. Text and Blob point into the engine's memory, valid only during
// the RowSink::Row call that receives the cell; so does an Integer's bytes, when not
// null: the engine's own decimal text of it (digits after an optional '-', as
// std::to_chars writes the number), written as it is.
struct Cell {
    CellKind kind = CellKind::Null;
    long long integer = 0;
    double real = 0.0;
    const char* bytes = nullptr;
    std::size_t size = 0;
};

struct ColumnInfo {
    std::string name;      // the statement's result column name
    std::string declType;  // the declared type of the source column, "" for expressions
};

class RowSink {
public:
    virtual ~RowSink() = default;
    // Called once per statement before any row (also for statements without columns).
    virtual void Columns(const std::vector<ColumnInfo>& columns) = 0;
    // One row, as many cells as there were columns.
    virtual void Row(const Cell* cells) = 0;
};

// One open database session. Not thread-safe: the caller serialises its use.
class Connection {
public:
    virtual ~Connection() = default;
    // Runs exactly one statement (a trailing ';' is allowed). Rows go to sink when it is
    // not null, at most maxRows of them when maxRows > 0. *affected (when not null)
    // receives the rows changed by a data-changing statement, else 0.
    virtual bool Execute(const std::string& sql, RowSink* sink, long long maxRows, long long* affected,
                         Error* error) = 0;
    virtual bool Begin(Error* error) = 0;
    // Commit and Rollback do nothing outside a transaction.
    virtual bool Commit(Error* error) = 0;
    virtual bool Rollback(Error* error) = 0;
    virtual bool InTransaction() const = 0;
};

// The time limits of a session, in milliseconds, read from the environment when it is
// opened: SQLBRIDGE_STATEMENT_TIMEOUT_MS (one statement, lock waits included; default
// 30000), SQLBRIDGE_CONNECT_TIMEOUT_MS (opening the session; default 10000) and
// SQLBRIDGE_SERVER_SILENCE_MS (a server that answers nothing for that long is taken for
// gone; default the statement limit and 2000 more). A value that is not a positive
// number of milliseconds gives the default.
struct Limits {
    long statementMs;
    long connectMs;
    long silenceMs;
};
Limits CurrentLimits();

// The failure of a statement stopped at its time limit: ORA-01013 with the limit named.
Error StatementTimeLimitError(long limitMs);

// Opens a session on the database a name designates and checks the account. A server
// name (IsServerName) is a PostgreSQL server; anything else is an SQLite database file,
// which must exist.
std::unique_ptr<Connection> Open(const std::string& dbname, const std::string& user, const std::string& password,
                                 Error* error);

// true for "postgresql://..." and "postgres://..." URLs and for libpq's key=value
// settings beginning with host=, hostaddr=, port=, dbname= or service=.
bool IsServerName(const std::string& dbname);

// The SQLite engine (sqlite_backend.cpp).
std::unique_ptr<Connection> OpenSqlite(const std::string& path, const std::string& user,
                                       const std::string& password, const Limits& limits, Error* error);

// The PostgreSQL engine (pg_backend.cpp; Linux builds with libpq only). name is the URL
// or key=value settings; user and password, when given, replace those of the name.
// A session the server ended answers -28, a broken connection -3113, and from then
// on every statement -3114 until the handle is opened again. A statement over its time
// limit is cancelled by the server (-1013); a server that answers nothing within the
// silence limit loses the connection (-3113). A server that does not let the session
// start within the connection limit answers -12170.
std::unique_ptr<Connection> OpenPostgres(const std::string& name, const std::string& user,
                                         const std::string& password, const Limits& limits, Error* error);

}  // namespace sqlbridge

#endif
