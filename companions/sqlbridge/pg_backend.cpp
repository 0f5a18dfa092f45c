// The server engine: a PostgreSQL session per connection through libpq, with the
// server's failures (and the loss of the connection itself) in Oracle's numbers and texts.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "backend.h"
#include "statement_cache.h"

namespace sqlbridge {

namespace {

// Oracle numbers of this engine only: a server can kill a session, refuse to start one,
// or not be there at all.
const int kOraSessionKilled = -28;
const int kOraMaxSessions = -18;
const int kOraInsufficientPrivileges = -1031;
const int kOraShutdownInProgress = -1033;
const int kOraDivisorZero = -1476;
const int kOraDeadlock = -60;
const int kOraNoListener = -12541;
const int kOraUnknownService = -12514;
const int kOraSessionsPerUser = -2391;
const int kOraAccountLocked = -28000;
const int kOraPasswordExpired = -28001;
const int kOraNoCreateSession = -1045;

// Type oids of pg_type that the cells are read by (fixed in every server release).
enum : Oid {
    kBoolOid = 16,
    kByteaOid = 17,
    kInt8Oid = 20,
    kInt2Oid = 21,
    kInt4Oid = 23,
    kOidOid = 26,
    kFloat4Oid = 700,
    kFloat8Oid = 701,
    kNumericOid = 1700,
};

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }
bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The text between prefix and suffix in msg ("" when msg does not have that shape).
std::string Between(const std::string& msg, const char* prefix, const char* suffix) {
    if (!StartsWith(msg, prefix)) return std::string();
    std::size_t end = msg.find(suffix, std::strlen(prefix));
    if (end == std::string::npos) return std::string();
    return msg.substr(std::strlen(prefix), end - std::strlen(prefix));
}

// libpq's message on one line: every run of blanks, tabs and line ends as one blank.
std::string OneLineMessage(const char* msg) {
    std::string s;
    for (const char* p = msg ? msg : ""; *p; ++p) {
        const bool blank = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
        if (!blank) s += *p;
        else if (!s.empty() && s.back() != ' ') s += ' ';
    }
    if (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A failure of a statement on a live connection, by its SQLSTATE.
Error MapStatementError(const std::string& state, const std::string& msg) {
    if (state == "42P01") return OraError(kOraTableMissing);
    if (state == "42703") {
        std::string col = Between(msg, "column ", " does not exist");
        return col.empty() ? OraError(kOraInvalidIdentifier)
                           : OraError(kOraInvalidIdentifier, OraQuotedIdentifier(col) + ": invalid identifier");
    }
    if (state == "42883") {
        if (StartsWith(msg, "operator does not exist")) return OraError(kOraInconsistentTypes);
        std::string fn = Between(msg, "function ", "(");
        return fn.empty() ? OraError(kOraInvalidIdentifier)
                          : OraError(kOraInvalidIdentifier, OraQuotedIdentifier(fn) + ": invalid identifier");
    }
    if (state == "42601") {
        if (Contains(msg, "multiple commands")) return OraError(kOraInvalidCharacter);
        if (Contains(msg, "same number of columns")) return OraError(kOraColumnCount);
        return OraError(kOraInvalidStatement);
    }
    if (state == "42702") return OraError(kOraAmbiguousColumn);
    if (state == "42P07" || state == "42710" || state == "42723") return OraError(kOraNameInUse);
    if (state == "42804" || state == "42846" || state == "42P18") return OraError(kOraInconsistentTypes);
    if (state == "42501") return OraError(kOraInsufficientPrivileges, "insufficient privileges");
    if (state == "23505") {
        std::string name = Between(msg, "duplicate key value violates unique constraint \"", "\"");
        return name.empty() ? OraError(kOraUniqueViolated)
                            : OraError(kOraUniqueViolated, "unique constraint (" + name + ") violated");
    }
    if (state == "23502") {
        std::string col = Between(msg, "null value in column \"", "\"");
        const std::size_t of = msg.find(" of relation \"");
        std::string table = of == std::string::npos ? std::string() : Between(msg.substr(of), " of relation \"", "\"");
        return col.empty() || table.empty() ? OraError(kOraNullInsert)
                                            : OraError(kOraNullInsert, "cannot insert NULL into (" + table + "." + col + ")");
    }
    if (state == "23514") return OraError(kOraCheckViolated);
    if (state == "23503") return OraError(kOraParentKeyMissing);
    if (state == "22P02") return OraError(kOraInvalidNumber);
    if (state == "22012") return OraError(kOraDivisorZero, "divisor is equal to zero");
    if (state == "22021" || state == "22P05") return OraError(kOraInvalidCharacter);
    if (state == "25006") return OraError(kOraReadOnly);
    if (state == "55P03") return OraError(kOraResourceBusy);
    if (state == "40P01") return OraError(kOraDeadlock, "deadlock detected while waiting for resource");
    if (state == "57014") return OraError(kOraUserCancel);  // see StatementError: the time limit
    if (state == "53200") return OraError(kOraOutOfMemory);
    if (state == "53100") return OraError(kOraUnableToExtend);
    if (state == "53300") return OraError(kOraMaxSessions, "maximum number of sessions exceeded");
    if (state == "57P03") return OraError(kOraShutdownInProgress, "ORACLE initialization or shutdown in progress");
    return OraError(kOraApplication, msg);
}

// A failure that ended the session: killed by the server (an administrator's
// pg_terminate_backend, a shutdown, an idle timeout, a dropped database) or a broken
// connection (the server crashed, the socket closed, end of file).
Error MapLostConnection(const std::string& state, const std::string& msg) {
    // A session ended while idle reports it only on its next statement, and then libpq
    // hands over the server's message without its SQLSTATE.
    const bool ended = state.empty() && (Contains(msg, "terminating connection due to administrator command") ||
                                         Contains(msg, "terminating connection due to idle") ||
                                         Contains(msg, "terminating connection due to immediate shutdown"));
    if (state == "57P01" || state == "57P04" || state == "57P05" || ended)
        return OraError(kOraSessionKilled, "your session has been killed");
    // libpq's own words after the server's, if any: the first line says what happened.
    std::string what = msg.substr(0, msg.find(" This probably means"));
    return OraError(kOraEndOfFile, "end-of-file on communication channel" + (what.empty() ? "" : " (" + what + ")"));
}

// A failed connection attempt, from libpq's message (no SQLSTATE reaches the client),
// named by its cause in the words an Oracle server would use; the server's own message
// follows in brackets. With several hosts libpq joins the messages of every attempt:
// the first rule that matches any of them names the failure.
Error MapConnectError(const std::string& msg) {
    const auto named = [&msg](int code, const char* text) {
        return OraError(code, std::string(text) + " (" + msg + ")");
    };
    // The account's own session limit (alter role ... connection limit N).
    if (Contains(msg, "too many connections for role"))
        return named(kOraSessionsPerUser, "exceeded simultaneous SESSIONS_PER_USER limit");
    // The server's (max_connections, less the reserved slots) or the database's limit.
    if (Contains(msg, "too many clients") || Contains(msg, "remaining connection slots") ||
        Contains(msg, "too many connections for database"))
        return named(kOraMaxSessions, "maximum number of sessions exceeded");
    // A role without LOGIN.
    if (Contains(msg, "is not permitted to log in")) return named(kOraAccountLocked, "the account is locked");
    if (Contains(msg, "password has expired") || Contains(msg, "expired password"))
        return named(kOraPasswordExpired, "the password has expired");
    // An access rule refuses the account: pg_hba.conf, or CONNECT revoked on the database.
    if (Contains(msg, "no pg_hba.conf entry") || Contains(msg, "pg_hba.conf rejects") ||
        Contains(msg, "permission denied for database"))
        return named(kOraNoCreateSession, "user lacks CREATE SESSION privilege; logon denied");
    if (Contains(msg, "authentication failed") || Contains(msg, "no password supplied") ||
        (Contains(msg, "role \"") && Contains(msg, "does not exist")))
        return OraError(kOraLogonDenied);
    if (Contains(msg, "database \"") && Contains(msg, "does not exist"))
        return named(kOraUnknownService,
                     "TNS:listener does not currently know of service requested in connect descriptor");
    // target_session_attrs=read-write (or primary) and no host of the name is a primary.
    if (Contains(msg, "session is read-only") || Contains(msg, "server is in hot standby mode"))
        return named(kOraReadOnly, "database or pluggable database open for read-only access");
    if (Contains(msg, "starting up") || Contains(msg, "shutting down") || Contains(msg, "in recovery mode"))
        return named(kOraShutdownInProgress, "ORACLE initialization or shutdown in progress");
    if (Contains(msg, "Connection refused") || Contains(msg, "could not connect") || Contains(msg, "timeout expired") ||
        Contains(msg, "No such file or directory") || Contains(msg, "could not translate host name") ||
        Contains(msg, "Network is unreachable") || Contains(msg, "No route to host"))
        return named(kOraNoListener, "TNS:no listener");
    return named(kOraConnectIdentifier, "TNS:could not resolve the connect identifier specified");
}

// The declared type a column of a table carries, in the words the dataset's field
// types are read from; "" for expressions (as SQLite reports them).
std::string DeclTypeOf(const PGresult* res, int col) {
    if (PQftable(res, col) == InvalidOid) return std::string();
    switch (PQftype(res, col)) {
        case kInt2Oid:
        case kInt4Oid:
        case kInt8Oid:
        case kOidOid:
        case kBoolOid: return "integer";
        case kFloat4Oid:
        case kFloat8Oid: return "double precision";
        case kNumericOid: return "numeric";
        case kByteaOid: return "blob";
        default: return "varchar";
    }
}

bool ParseInteger(const char* s, long long* out) {
    const char* p = (*s == '-' || *s == '+') ? s + 1 : s;
    if (!*p) return false;
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (errno == ERANGE || *end) return false;
    *out = v;
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class PgResult {
public:
    explicit PgResult(PGresult* r = nullptr) : m_res(r) {}
    ~PgResult() { PQclear(m_res); }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    PGresult* Get() const { return m_res; }

private:
    PGresult* m_res;
};

// SQLSTATE of a statement that refuses to run inside a transaction block or pipeline
// (vacuum, create database, ... concurrently).
const char kStateActiveTransaction[] = "25001";

// The statement limit is never session state: a pooler in transaction mode hands a
// server session to the next client with every setting left on it. It is set with the
// statement instead, local to the statement's own transaction: outside a transaction the
// setting and the statement go in one pipeline, one implicit transaction that ends with
// them (one round trip, prepared or not); inside one it is set with the statement's
// savepoint and lasts to the transaction's end, which the client holds on the server.
class PgConnection : public Connection {
public:
    PgConnection(PGconn* conn, const Limits& limits)
        : m_conn(conn),
          m_limitMs(limits.statementMs),
          m_silenceMs(limits.silenceMs),
          m_limitSql("select set_config('statement_timeout', '" + std::to_string(limits.statementMs) + "', true)"),
          m_savepointSql("savepoint sqlbridge_statement; set local statement_timeout = " +
                         std::to_string(limits.statementMs)),
          m_statements(StatementCacheCapacity()) {}
    ~PgConnection() override { PQfinish(m_conn); }

    bool Execute(const std::string& sql, RowSink* sink, long long maxRows, long long* affected,
                 Error* error) override {
        if (affected) *affected = 0;
        if (!Alive()) return Fail(error, OraError(kOraNotConnected));
        // A failing statement inside a transaction undoes only itself, as in Oracle; the
        // server would otherwise refuse everything up to the rollback.
        const bool guarded = InTransaction();
        if (guarded && !Simple(m_savepointSql.c_str(), error)) return false;
        // Each request of the statement (its plain form, or its prepared form and the
        // preparing) goes as the statement would: in a transaction after its savepoint,
        // outside one in a pipeline with its limit.
        PgResult res(m_statements.Execute(m_conn, sql, guarded, [this, guarded](const StatementCache::Send& send) {
            return guarded ? Run(nullptr, true, &send) : RunLimited(send);
        }));
        if (m_timedOut) return Fail(error, NoAnswerError());
        const ExecStatusType status = res.Get() ? PQresultStatus(res.Get()) : PGRES_FATAL_ERROR;
        switch (status) {
            case PGRES_TUPLES_OK:
            case PGRES_COMMAND_OK: break;
            case PGRES_EMPTY_QUERY:
                if (guarded) Simple("release savepoint sqlbridge_statement", nullptr);
                return Fail(error, OraError(kOraInvalidStatement));
            case PGRES_COPY_IN:
            case PGRES_COPY_OUT:
            case PGRES_COPY_BOTH: {
                // COPY through this interface would leave the session waiting for data.
                if (!m_copyEnded) EndCopy(status);
                if (guarded) Simple("rollback to savepoint sqlbridge_statement", nullptr);
                return Fail(error, OraError(kOraApplication, "COPY is not supported by sqlbridge"));
            }
            default: {
                // Undone even when the error's text cannot be made (memory exhausted):
                // the server would refuse every later statement of the transaction.
                const auto undo = [&] {
                    if (guarded && Alive()) Simple("rollback to savepoint sqlbridge_statement", nullptr);
                };
                Error e;
                try {
                    e = StatementError(res.Get());
                } catch (...) {
                    undo();
                    throw;
                }
                undo();
                return Fail(error, e);
            }
        }
        if (guarded && !Simple("release savepoint sqlbridge_statement", error)) return false;

        PGresult* r = res.Get();
        const int n = PQnfields(r);
        if (sink) {
            std::vector<ColumnInfo> cols(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                const char* name = PQfname(r, i);
                cols[i].name = name ? name : "";
                cols[i].declType = DeclTypeOf(r, i);
            }
            sink->Columns(cols);
            long long rows = PQntuples(r);
            if (maxRows > 0 && rows > maxRows) rows = maxRows;
            std::vector<Cell> cells(static_cast<std::size_t>(n));
            std::vector<std::string> blobs(static_cast<std::size_t>(n));
            for (int row = 0; row < rows; ++row) {
                for (int i = 0; i < n; ++i) ReadCell(r, row, i, &cells[i], &blobs[i]);
                sink->Row(cells.data());
            }
        }
        if (affected) {
            const std::string tag = PQcmdStatus(r);
            if (StartsWith(tag, "INSERT") || StartsWith(tag, "UPDATE") || StartsWith(tag, "DELETE") ||
                StartsWith(tag, "MERGE"))
                *affected = std::atoll(PQcmdTuples(r));
        }
        return true;
    }

    bool Begin(Error* error) override { return Simple("begin", error); }
    bool Commit(Error* error) override { return !InTransaction() || Simple("commit", error); }
    bool Rollback(Error* error) override { return !InTransaction() || Simple("rollback", error); }
    bool InTransaction() const override {
        if (PQstatus(m_conn) != CONNECTION_OK) return false;
        PGTransactionStatusType t = PQtransactionStatus(m_conn);
        return t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
    }

private:
    static bool Fail(Error* error, const Error& e) {
        if (error) *error = e;
        return false;
    }

    bool Alive() const { return !m_lost && PQstatus(m_conn) == CONNECTION_OK; }

    // The error of a failed statement; a connection that went with it is lost for good
    // (later statements answer "not connected" until the handle is re-linked).
    Error StatementError(const PGresult* res) {
        const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const std::string s = state ? state : "";
        const std::string msg = OneLineMessage(primary ? primary : PQerrorMessage(m_conn));
        if (PQstatus(m_conn) != CONNECTION_OK || StartsWith(s, "08") || s == "57P01" || s == "57P02" ||
            s == "57P04" || s == "57P05") {
            m_lost = true;
            return MapLostConnection(s, msg);
        }
        if (!res) return OraError(kOraOutOfMemory);
        // The statement_timeout sent with the statement: the only cancel this library's sessions meet.
        if (s == "57014" && Contains(msg, "statement timeout")) return StatementTimeLimitError(m_limitMs);
        return MapStatementError(s, msg);
    }

    // Sends the statement and waits for its results at most the silence limit; the last
    // result (the first failed one, when one failed), or null. When no answer came in
    // time, the connection is lost (m_timedOut, m_lost) and null answered. send, when
    // given, sends the request instead (the statement cache's).
    PGresult* Run(const char* sql, bool oneStatement, const StatementCache::Send* send = nullptr) {
        m_timedOut = false;
        m_copyEnded = false;
        const int sent = send           ? (*send)(m_conn)
                         : oneStatement ? PQsendQueryParams(m_conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0)
                                        : PQsendQuery(m_conn, sql);
        if (!sent) return nullptr;
        return Await(false);
    }

    // One statement outside a transaction, with the statement limit set for it alone (see
    // the class comment). A statement that cannot run in a pipeline runs alone, bounded by
    // the silence limit only.
    PGresult* RunLimited(const StatementCache::Send& send) {
        m_timedOut = false;
        m_copyEnded = false;
        if (!PQenterPipelineMode(m_conn)) return Run(nullptr, true, &send);
        const bool sent = PQsendQueryParams(m_conn, m_limitSql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) &&
                          send(m_conn) &&
                          PQpipelineSync(m_conn);
        PGresult* r = sent ? Await(true) : nullptr;
        const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
            // Refused here, in the pipeline, so that its end (the sync) is read too.
            EndCopy(st);
            PQclear(Await(true));
            m_copyEnded = true;
        }
        if (!PQexitPipelineMode(m_conn) && Alive()) m_lost = true;  // results left unread: not reusable
        if (r && !m_lost && PQresultStatus(r) == PGRES_FATAL_ERROR) {
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            if (state && std::strcmp(state, kStateActiveTransaction) == 0) {
                PQclear(r);
                return Run(nullptr, true, &send);
            }
        }
        return r;
    }

    // Reads the results of what was sent, in a pipeline up to its end (the results of
    // statements skipped after a failure dropped), at most the silence limit.
    PGresult* Await(bool pipeline) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_silenceMs);
        PGresult* kept = nullptr;
        int nulls = 0;  // in a row: two mean nothing more is on its way
        for (;;) {
            while (PQisBusy(m_conn)) {
                const long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) {
                    PQclear(kept);
                    m_timedOut = true;
                    m_lost = true;
                    return nullptr;
                }
                pollfd p;
                p.fd = PQsocket(m_conn);
                p.events = POLLIN;
                p.revents = 0;
                if (p.fd < 0) break;
                if (poll(&p, 1, (int)left) < 0 && errno != EINTR) break;
                if (!PQconsumeInput(m_conn)) break;  // the connection broke: PQgetResult tells
            }
            PGresult* r = PQgetResult(m_conn);
            if (!r) {
                // In a pipeline a null ends one statement's results; its end is the sync.
                if (pipeline && PQstatus(m_conn) == CONNECTION_OK && ++nulls < 2) continue;
                break;
            }
            nulls = 0;
            const ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
                PQclear(kept);
                return r;  // the caller ends the copy
            }
            if (st == PGRES_PIPELINE_SYNC || st == PGRES_PIPELINE_ABORTED) {
                PQclear(r);
                if (st == PGRES_PIPELINE_SYNC) break;
                continue;
            }
            if (kept && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
                PQclear(r);
            } else {
                PQclear(kept);
                kept = r;
            }
            if (PQstatus(m_conn) != CONNECTION_OK) break;
        }
        return kept;
    }

    Error NoAnswerError() const {
        return OraError(kOraEndOfFile, "end-of-file on communication channel (no answer from the server within " +
                                           std::to_string(m_silenceMs) + " ms)");
    }

    // A statement of the library's own (transaction control); its rows are not wanted.
    bool Simple(const char* sql, Error* error) {
        if (!Alive()) return Fail(error, OraError(kOraNotConnected));
        PgResult res(Run(sql, false));
        if (m_timedOut) return Fail(error, NoAnswerError());
        if (res.Get() && PQresultStatus(res.Get()) == PGRES_COMMAND_OK) return true;
        Error e = StatementError(res.Get());
        return Fail(error, e);
    }

    // Refuses the data a COPY wants, or reads and drops what it sends, until the
    // session is ready for the next statement.
    void EndCopy(ExecStatusType status) {
        if (status == PGRES_COPY_IN) {
            PQputCopyEnd(m_conn, "COPY is not supported by sqlbridge");
        } else {
            char* buf = nullptr;
            while (PQgetCopyData(m_conn, &buf, 0) > 0) {
                PQfreemem(buf);
                buf = nullptr;
            }
        }
        while (PGresult* r = PQgetResult(m_conn)) {
            PQclear(r);
            if (PQstatus(m_conn) != CONNECTION_OK) break;
        }
    }

    static void ReadCell(const PGresult* r, int row, int col, Cell* c, std::string* blob) {
        c->bytes = nullptr;
        c->size = 0;
        if (PQgetisnull(r, row, col)) {
            c->kind = CellKind::Null;
            return;
        }
        const char* v = PQgetvalue(r, row, col);
        switch (PQftype(r, col)) {
            case kInt2Oid:
            case kInt4Oid:
            case kInt8Oid:
            case kOidOid:
                // The server writes these as plain decimal digits: passed as they are.
                c->kind = CellKind::Integer;
                c->bytes = v;
                c->size = static_cast<std::size_t>(PQgetlength(r, row, col));
                return;
            case kBoolOid:
                c->kind = CellKind::Integer;
                c->integer = (v[0] == 't') ? 1 : 0;
                return;
            case kFloat4Oid:
            case kFloat8Oid:
                // The server writes the shortest text that reads back exactly.
                c->kind = CellKind::Real;
                c->real = std::strtod(v, nullptr);
                return;
            case kNumericOid:
                // sum() of integer columns comes back as numeric without a decimal point:
                // an integer, as SQLite computes it; a value with a point (integer times
                // a decimal literal) is a real, as on SQLite.
                if (ParseInteger(v, &c->integer)) {
                    c->kind = CellKind::Integer;
                    c->bytes = v;
                    c->size = static_cast<std::size_t>(PQgetlength(r, row, col));
                } else {
                    c->kind = CellKind::Real;
                    c->real = std::strtod(v, nullptr);
                }
                return;
            case kByteaOid:
                if (v[0] == '\\' && v[1] == 'x') {
                    blob->clear();
                    for (const char* p = v + 2; p[0] && p[1]; p += 2) {
                        int hi = HexValue(p[0]), lo = HexValue(p[1]);
                        if (hi < 0 || lo < 0) break;
                        *blob += static_cast<char>(hi * 16 + lo);
                    }
                    c->kind = CellKind::Blob;
                    c->bytes = blob->data();
                    c->size = blob->size();
                    return;
                }
                break;
            default: break;
        }
        c->kind = CellKind::Text;
        c->bytes = v;
        c->size = static_cast<std::size_t>(PQgetlength(r, row, col));
    }

    PGconn* m_conn;
    long m_limitMs;
    long m_silenceMs;
    const std::string m_limitSql;      // the statement limit for one implicit transaction
    const std::string m_savepointSql;  // a statement's savepoint, and its limit, in a transaction
    bool m_lost = false;
    bool m_timedOut = false;
    bool m_copyEnded = false;  // the last statement's COPY was refused and its results read
    StatementCache m_statements;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgres(const std::string& name, const std::string& user,
                                         const std::string& password, const Limits& limits, Error* error) {
    // The name's own settings first; the account of the call and the fixed session
    // settings after it, so that they win.
    std::vector<const char*> keys, values;
    keys.push_back("dbname");
    values.push_back(name.c_str());
    if (!user.empty()) {
        keys.push_back("user");
        values.push_back(user.c_str());
    }
    keys.push_back("password");
    values.push_back(password.c_str());
    keys.push_back("client_encoding");
    values.push_back("GBK");
    keys.push_back("application_name");
    values.push_back("sqlbridge");
    // In whole seconds, at least 2 (libpq's own rule), rounded up.
    const long seconds = (limits.connectMs + 999) / 1000;
    const std::string connectSeconds = std::to_string(seconds < 2 ? 2 : seconds);
    keys.push_back("connect_timeout");
    values.push_back(connectSeconds.c_str());
    // A server whose packets stop coming back is given up by the kernel within the silence
    // limit, also while the session is idle (keepalive probes from half of it on); a
    // server that is there but answers nothing (frozen) by the statement's own timer.
    const std::string userTimeout = std::to_string(limits.silenceMs);
    const long idle = limits.silenceMs / 2000;
    const std::string keepIdle = std::to_string(idle < 1 ? 1 : idle);
    keys.push_back("keepalives");
    values.push_back("1");
    keys.push_back("keepalives_idle");
    values.push_back(keepIdle.c_str());
    keys.push_back("keepalives_interval");
    values.push_back("1");
    keys.push_back("tcp_user_timeout");
    values.push_back(userTimeout.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // Finished on every way out until the session owns it (a throw of the texts below included).
    std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdbParams(keys.data(), values.data(), 1), PQfinish);
    if (!conn) {
        *error = OraError(kOraOutOfMemory);
        return nullptr;
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        const std::string msg = OneLineMessage(PQerrorMessage(conn.get()));
        *error = Contains(msg, "timeout expired")
                     ? OraError(kOraConnectTimeout, "TNS:Connect timeout occurred (" + msg + ")")
                     : MapConnectError(msg);
        return nullptr;
    }
    // The server's notices and warnings (a shutdown announcing itself) are not the
    // host's business: libpq would print them on its standard error. The processor
    // does nothing, so nothing thrown can come back through libpq from it.
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    std::unique_ptr<PgConnection> session(new PgConnection(conn.get(), limits));
    conn.release();
    return std::unique_ptr<Connection>(session.release());
}

}  // namespace sqlbridge
