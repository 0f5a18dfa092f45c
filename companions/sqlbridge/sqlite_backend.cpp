// The embedded engine: an SQLite database file per connection, with SQLite's failures
// translated into Oracle's error numbers and texts.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "sqlite3.h"
#include "sqlite_functions.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sqlbridge {

namespace {

// In milliseconds. OpenSqlite uses the smaller of this and the limit in force: a limit of 2000
// waits 2000, one of 30000 waits 5000.
const int kBusyTimeoutMs = 5000;
// Virtual machine steps between two looks at the clock of a running statement.
const int kProgressSteps = 1000;

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// A text our own functions raise already in Oracle form: "ORA-nnnnn: ...".
bool ParseOraText(const char* msg, Error* error) {
    if (!StartsWith(msg, "ORA-")) return false;
    int code = 0, digits = 0;
    const char* p = msg + 4;
    while (*p >= '0' && *p <= '9') {
        code = code * 10 + (*p++ - '0');
        ++digits;
    }
    // The text must have exactly five digits and then a colon. "ORA-01722: invalid number" becomes
    // code -1722 with the whole message as text; on a mismatch *error stays untouched and the
    // caller goes on to its other rules.
    if (digits != 5 || *p != ':') return false;
    error->code = -code;
    error->text = msg;
    return true;
}

// The order of the tests matters: first a message already in Oracle form, then SQLite's primary
// code, then the wording of the message. What none of them recognises is passed on under
// kOraApplication with SQLite's own text.
Error MapSqliteError(int rc, const char* msg) {
    if (!msg) msg = "";
    Error e;
    if (ParseOraText(msg, &e)) return e;
    const std::string m = msg;
    // substr throws when the prefix is longer than the message, so call this after StartsWith has
    // confirmed the same prefix.
    auto after = [&](const char* prefix) { return m.substr(std::strlen(prefix)); };
    // OpenSqlite turns extended result codes on, and their low byte holds the primary code: 2067
    // (a unique violation) & 0xff is 19, SQLITE_CONSTRAINT.
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return OraError(kOraResourceBusy);
        case SQLITE_READONLY: return OraError(kOraReadOnly);
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN: return OraError(kOraEndOfFile);
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return OraError(kOraCorruptBlock);
        case SQLITE_FULL: return OraError(kOraUnableToExtend);
        case SQLITE_NOMEM:
        case SQLITE_TOOBIG: return OraError(kOraOutOfMemory);
        case SQLITE_INTERRUPT: return OraError(kOraUserCancel);
        case SQLITE_MISMATCH: return OraError(kOraInconsistentTypes);
        case SQLITE_CONSTRAINT:
            // "UNIQUE constraint failed: t.a" becomes "unique constraint (t.a) violated".
            if (StartsWith(msg, "UNIQUE constraint failed: "))
                return OraError(kOraUniqueViolated, "unique constraint (" + after("UNIQUE constraint failed: ") + ") violated");
            if (StartsWith(msg, "NOT NULL constraint failed: "))
                return OraError(kOraNullInsert, "cannot insert NULL into (" + after("NOT NULL constraint failed: ") + ")");
            if (StartsWith(msg, "CHECK constraint failed")) return OraError(kOraCheckViolated);
            if (StartsWith(msg, "FOREIGN KEY constraint failed")) return OraError(kOraParentKeyMissing);
            break;
        default: break;
    }
    if (StartsWith(msg, "no such table: ") || StartsWith(msg, "no such view: ")) return OraError(kOraTableMissing);
    if (StartsWith(msg, "no such column: "))
        return OraError(kOraInvalidIdentifier, OraQuotedIdentifier(after("no such column: ")) + ": invalid identifier");
    if (StartsWith(msg, "no such function: "))
        return OraError(kOraInvalidIdentifier, OraQuotedIdentifier(after("no such function: ")) + ": invalid identifier");
    if (StartsWith(msg, "wrong number of arguments to function ")) return OraError(kOraInvalidArgCount);
    if (StartsWith(msg, "ambiguous column name: ")) return OraError(kOraAmbiguousColumn);
    // Searched for anywhere in the message because SQLite puts the offending token first, as in:
    // near "x": syntax error.
    if (m.find("syntax error") != std::string::npos || StartsWith(msg, "incomplete input") ||
        StartsWith(msg, "unrecognized token"))
        return OraError(kOraInvalidStatement);
    if (m.find(" already exists") != std::string::npos) return OraError(kOraNameInUse);
    if (m.find("do not have the same number of result columns") != std::string::npos)
        return OraError(kOraColumnCount);
    return OraError(kOraApplication, m.empty() ? std::string(sqlite3_errstr(rc)) : m);
}

// sqlite3_errmsg describes the latest call on the connection, so this must run before anything
// else uses db, including the finalizing of the failed statement.
Error DbError(sqlite3* db, int rc) { return MapSqliteError(rc, sqlite3_errmsg(db)); }

#ifdef _WIN32
// SQLite takes UTF-8 file names on Windows; the callers' texts are in the ANSI code page.
std::string AnsiToUtf8(const std::string& s) {
    if (s.empty()) return s;
    // The first call measures and the second converts. The length is passed explicitly, so no
    // terminating zero is counted or written. When a measuring call fails, the name is returned
    // unconverted.
    int wn = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (wn <= 0) return s;
    std::wstring w(static_cast<std::size_t>(wn), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], wn);
    int un = WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
    if (un <= 0) return s;
    std::string u(static_cast<std::size_t>(un), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, &u[0], un, nullptr, nullptr);
    return u;
}
#endif

// Finalizes the prepared statement on every way out of a scope. A failed prepare leaves m_st null,
// which sqlite3_finalize accepts.
class Statement {
public:
    ~Statement() { sqlite3_finalize(m_st); }
    sqlite3_stmt* m_st = nullptr;
};

// Owns the database handle. Execute and Run set m_deadline, and SQLite calls PastDeadline while
// statements run to compare it with the clock. SQLite keeps the raw this pointer for that call, so
// the object must stay at one address as long as the handle is open.
class SqliteConnection : public Connection {
public:
    SqliteConnection(sqlite3* db, long statementLimitMs) : m_db(db), m_limitMs(statementLimitMs) {
        // A statement that runs past its limit is interrupted (SQLITE_INTERRUPT).
        sqlite3_progress_handler(m_db, kProgressSteps, &SqliteConnection::PastDeadline, this);
    }
    // Closing rolls back a transaction that is still open.
    ~SqliteConnection() override { sqlite3_close_v2(m_db); }

    bool Execute(const std::string& sql, RowSink* sink, long long maxRows, long long* affected,
                 Error* error) override {
        m_deadline = Clock::now() + std::chrono::milliseconds(m_limitMs);
        // Cleared for each statement; a flag left from an earlier timeout would give an unrelated
        // failure the time limit error.
        m_timedOut = false;
        bool ok = ExecuteWithin(sql, sink, maxRows, affected, error);
        // An interrupt alone would come out of MapSqliteError as kOraUserCancel; the flag shows
        // that the deadline caused it.
        if (!ok && m_timedOut && error) *error = StatementTimeLimitError(m_limitMs);
        return ok;
    }

    bool Begin(Error* error) override { return Run("BEGIN", error); }
    // With no open transaction this succeeds without asking SQLite, which would reject a bare
    // COMMIT. That also covers a transaction SQLite has already rolled back itself after a serious
    // error.
    bool Commit(Error* error) override { return !InTransaction() || Run("COMMIT", error); }
    bool Rollback(Error* error) override { return !InTransaction() || Run("ROLLBACK", error); }
    // Read from SQLite instead of a flag of our own, so it stays right when SQLite ends a
    // transaction by itself.
    bool InTransaction() const override { return sqlite3_get_autocommit(m_db) == 0; }

private:
    // A steady clock, so that a change of the system time neither shortens nor extends a deadline.
    typedef std::chrono::steady_clock Clock;

    static int PastDeadline(void* self) {
        auto* c = static_cast<SqliteConnection*>(self);
        if (Clock::now() < c->m_deadline) return 0;
        c->m_timedOut = true;
        return 1;
    }

    bool ExecuteWithin(const std::string& sql, RowSink* sink, long long maxRows, long long* affected, Error* error) {
        if (affected) *affected = 0;
        Statement stmt;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt.m_st, &tail);
        if (rc != SQLITE_OK) return Fail(error, DbError(m_db, rc));
        // SQLite reports success but gives no statement when the text is empty or holds only
        // blanks and comments.
        if (!stmt.m_st) return Fail(error, OraError(kOraInvalidStatement));
        // Checked before the first step, so a text with two statements is refused before either
        // has run.
        if (!OnlyOneStatement(tail)) return Fail(error, OraError(kOraInvalidCharacter));

        sqlite3_stmt* st = stmt.m_st;
        const int n = sqlite3_column_count(st);
        if (sink) {
            std::vector<ColumnInfo> cols(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                const char* name = sqlite3_column_name(st, i);
                // Null for a result that is not a plain table column, such as count(*); the sink
                // then gets an empty type.
                const char* decl = sqlite3_column_decltype(st, i);
                cols[i].name = name ? name : "";
                cols[i].declType = decl ? decl : "";
            }
            sink->Columns(cols);
        }
        // sqlite3_changes64 keeps the count of the last insert, update or delete. After a delete
        // of 3 rows, a CREATE TABLE would still read 3; the unchanged total shows that it must
        // report 0.
        const sqlite3_int64 changesBefore = sqlite3_total_changes64(m_db);
        std::vector<Cell> cells(static_cast<std::size_t>(n));
        long long rows = 0;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (sink) {
                for (int i = 0; i < n; ++i) ReadCell(st, i, &cells[i]);
                // Text and blob cells point into SQLite's memory, valid until the next step, so
                // the sink must copy what it wants to keep.
                sink->Row(cells.data());
            }
            // Zero or less means no limit. With maxRows 2 the loop ends after delivering the
            // second row, and rc is set to done so that the check below does not take the early
            // stop for a failure.
            if (maxRows > 0 && ++rows >= maxRows) {
                rc = SQLITE_DONE;
                break;
            }
        }
        if (rc != SQLITE_DONE) return Fail(error, DbError(m_db, rc));
        if (affected && !sqlite3_stmt_readonly(st) && sqlite3_total_changes64(m_db) != changesBefore)
            *affected = sqlite3_changes64(m_db);
        return true;
    }

    static bool Fail(Error* error, const Error& e) {
        if (error) *error = e;
        return false;
    }

    bool Run(const char* sql, Error* error) {
        // The progress handler stays installed between calls, so the deadline of an earlier
        // statement could otherwise interrupt a COMMIT.
        m_deadline = Clock::now() + std::chrono::milliseconds(m_limitMs);
        int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK || Fail(error, DbError(m_db, rc));
    }

    // true when the text after the first statement holds only blanks, ';' and comments.
    bool OnlyOneStatement(const char* tail) {
        // SQLite's own parser decides. After "select 1;" a tail of " -- end" compiles to no
        // statement and passes, while " select 2" yields one and is refused.
        while (tail && *tail) {
            sqlite3_stmt* next = nullptr;
            const char* rest = nullptr;
            int rc = sqlite3_prepare_v2(m_db, tail, -1, &next, &rest);
            if (next) sqlite3_finalize(next);
            if (rc != SQLITE_OK || next) return false;
            // No progress through the text; without this the loop would not end.
            if (rest == tail) break;
            tail = rest;
        }
        return true;
    }

    static void ReadCell(sqlite3_stmt* st, int i, Cell* c) {
        c->bytes = nullptr;  // the cells are reused from row to row
        c->size = 0;
        switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                c->kind = CellKind::Integer;
                c->integer = sqlite3_column_int64(st, i);
                break;
            case SQLITE_FLOAT:
                c->kind = CellKind::Real;
                c->real = sqlite3_column_double(st, i);
                break;
            case SQLITE_TEXT:
                c->kind = CellKind::Text;
                // The text is fetched before its size: fetching may convert it to UTF-8, and the
                // size must be that of the converted form.
                c->bytes = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                c->size = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
                break;
            case SQLITE_BLOB:
                c->kind = CellKind::Blob;
                // SQLite returns a null pointer for a blob of length zero, so tell it from NULL by
                // kind, not by bytes.
                c->bytes = static_cast<const char*>(sqlite3_column_blob(st, i));
                c->size = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
                break;
            default: c->kind = CellKind::Null; break;
        }
    }

    sqlite3* m_db;
    long m_limitMs;
    // No deadline until the first Execute or Run, so the queries OpenSqlite makes while connecting
    // are not interrupted by the handler.
    Clock::time_point m_deadline = Clock::time_point::max();
    bool m_timedOut = false;
};

// Asks one count(*) question of a freshly opened database; false with the error set.
bool QueryCount(sqlite3* db, const char* sql, const std::string* user, const std::string* password, long long* out,
                Error* error) {
    Statement stmt;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt.m_st, nullptr);
    // Each step runs only while rc is still SQLITE_OK, so the first failure is the one reported.
    // user fills ?1 and password ?2; pass null for a parameter the text does not have.
    if (rc == SQLITE_OK && user) rc = sqlite3_bind_text(stmt.m_st, 1, user->data(), static_cast<int>(user->size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK && password)
        rc = sqlite3_bind_text(stmt.m_st, 2, password->data(), static_cast<int>(password->size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt.m_st);
        // A count(*) always yields one row, so any other result is an error.
        if (rc == SQLITE_ROW) {
            *out = sqlite3_column_int64(stmt.m_st, 0);
            return true;
        }
    }
    *error = DbError(db, rc);
    return false;
}

}  // namespace

std::unique_ptr<Connection> OpenSqlite(const std::string& path, const std::string& user, const std::string& password,
                                       const Limits& limits, Error* error) {
#ifdef _WIN32
    // The converted name is used for opening alone; error texts keep path in the caller's code
    // page.
    const std::string fileName = AnsiToUtf8(path);
#else
    const std::string& fileName = path;
#endif
    sqlite3* db = nullptr;
    // SQLite would make a private temporary database of an empty name.
    int rc = path.empty() ? SQLITE_CANTOPEN : SQLITE_OK;
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
    if (rc == SQLITE_OK) rc = sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails, and it must still be closed; a
        // null one is ignored.
        sqlite3_close_v2(db);
        *error = OraError(kOraConnectIdentifier,
                          "TNS:could not resolve the connect identifier specified (cannot open " + path + ")");
        return nullptr;
    }
    // From here conn owns db, so the early returns below close it.
    std::unique_ptr<SqliteConnection> conn(new SqliteConnection(db, limits.statementMs));
    sqlite3_extended_result_codes(db, 1);
    // A lock held by another session is waited for at most 5 s (-54), and never past a
    // shorter limit of the connection (while it opens) or of the statement.
    sqlite3_busy_timeout(db, (int)(limits.connectMs < kBusyTimeoutMs ? limits.connectMs : kBusyTimeoutMs));
    // Oracle never reads "..." as a text literal; old schema texts may still do so.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    // Must precede the logon query, whose upper() is the ASCII version registered here.
    rc = RegisterOracleFunctions(db);
    if (rc != SQLITE_OK) {
        *error = DbError(db, rc);
        return nullptr;
    }
    long long tables = 0;
    if (!QueryCount(db,
                    "select count(*) from sqlite_master where type in ('table', 'view') and lower(name) = "
                    "'sqlbridge_users'",
                    nullptr, nullptr, &tables, error)) {
        // Opening does not yet read the file, so one that is no database shows up at this first
        // query.
        if (error->code == kOraCorruptBlock)
            *error = OraError(kOraConnectIdentifier,
                              "TNS:could not resolve the connect identifier specified (not a database: " + path + ")");
        return nullptr;
    }
    if (tables > 0) {
        long long matches = 0;
        // The user name matches in any ASCII case, the password exactly.
        if (!QueryCount(db,
                        "select count(*) from sqlbridge_users where upper(username) = upper(?1) and password = ?2",
                        &user, &password, &matches, error))
            return nullptr;
        if (matches == 0) {
            *error = OraError(kOraLogonDenied);
            return nullptr;
        }
    }
    // Connecting is over, so lock waits now follow the statement limit.
    sqlite3_busy_timeout(db, (int)(limits.statementMs < kBusyTimeoutMs ? limits.statementMs : kBusyTimeoutMs));
    return conn;
}

}  // namespace sqlbridge
