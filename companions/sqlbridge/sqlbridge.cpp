// The exported functions: the handle table, Oracle's transaction rules and error texts,
// the statement trace and the fetch timing, over the engine seam of backend.h.
#include "sqlbridge.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Guarded.h"
#include "backend.h"
#include "dataset.h"
#include "sql_text.h"

namespace sqlbridge {

namespace {

// Answers a string literal in every case, never null, so the callers can print it unchecked and
// have nothing to free.
const char* StandardText(int code) {
    const char* text = "";
    switch (code) {
        case kOraUniqueViolated: text = "unique constraint violated"; break;
        case kOraResourceBusy: text = "resource busy and acquire with NOWAIT specified or timeout expired"; break;
        case kOraInternal: text = "internal error code"; break;
        case kOraInvalidStatement: text = "invalid SQL statement"; break;
        case kOraInvalidIdentifier: text = "invalid identifier"; break;
        case kOraInvalidArgCount: text = "invalid number of arguments"; break;
        case kOraInvalidCharacter: text = "invalid character"; break;
        case kOraAmbiguousColumn: text = "column ambiguously defined"; break;
        case kOraInconsistentTypes: text = "inconsistent datatypes"; break;
        case kOraTableMissing: text = "table or view does not exist"; break;
        case kOraNameInUse: text = "name is already used by an existing object"; break;
        case kOraUserCancel: text = "user requested cancel of current operation"; break;
        case kOraLogonDenied: text = "invalid username/password; logon denied"; break;
        case kOraNullInsert: text = "cannot insert NULL"; break;
        case kOraCorruptBlock: text = "ORACLE data block corrupted"; break;
        case kOraUnableToExtend: text = "unable to extend table"; break;
        case kOraInvalidNumber: text = "invalid number"; break;
        case kOraColumnCount: text = "query block has incorrect number of result columns"; break;
        case kOraCheckViolated: text = "check constraint violated"; break;
        case kOraParentKeyMissing: text = "integrity constraint violated - parent key not found"; break;
        case kOraEndOfFile: text = "end-of-file on communication channel"; break;
        case kOraNotConnected: text = "not connected to ORACLE"; break;
        case kOraOutOfMemory: text = "out of process memory"; break;
        case kOraConnectIdentifier: text = "TNS:could not resolve the connect identifier specified"; break;
        case kOraConnectTimeout: text = "TNS:Connect timeout occurred"; break;
        case kOraReadOnly: text = "database or pluggable database open for read-only access"; break;
        // A code without a case still gets a text: -20000 gives "application error".
        default: text = "application error"; break;
    }
    return text;
}

}  // namespace

// The code keeps its sign in the Error, while the text shows its magnitude: -942 becomes
// "ORA-00942: table or view does not exist". A non-empty detail replaces the standard text and is
// not appended to it, so a caller that wants both writes both into detail.
Error OraError(int code, const std::string& detail) {
    char number[24];
    // %05d pads to five digits, so -1 prints as "ORA-00001: ". Even a ten-digit number fits in 24
    // bytes.
    std::snprintf(number, sizeof number, "ORA-%05d: ", code < 0 ? -code : code);
    Error e;
    e.code = code;
    e.text = std::string(number) + (detail.empty() ? std::string(StandardText(code)) : detail);
    return e;
}

// Writes into the caller's storage and builds no std::string, which is why the out-of-memory
// answer can use it. A text longer than size - 1 is cut.
void OraStandardText(int code, char* buf, std::size_t size) {
    std::snprintf(buf, size, "ORA-%05d: %s", code < 0 ? -code : code, StandardText(code));
}

// Turns a dotted name into separately quoted, upper-case parts: hr.emp becomes "HR"."EMP". Quotes
// already in the name are dropped first, so a quoted part is not quoted twice; an empty name gives
// a pair of quotes.
std::string OraQuotedIdentifier(const std::string& name) {
    std::string out, part;
    // Closes the part gathered so far. The dot goes in front of a part and only when something
    // precedes it, so the result has no leading dot.
    auto flush = [&] {
        if (!out.empty()) out += '.';
        out += '"';
        // Shifts the ASCII letters alone (e, 101, becomes E, 69), whatever the locale; other bytes
        // stay as they are.
        for (char c : part) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        out += '"';
        part.clear();
    };
    for (char c : name) {
        if (c == '.') flush();
        else if (c != '"') part += c;
    }
    // The last part has no dot behind it to close it, and a name without dots is closed here
    // alone.
    flush();
    return out;
}

// Decides which engine Open uses. A name is a server when it starts with one of the two URL
// prefixes or when its first word is a listed key followed by '='; everything else is taken as a
// file path. The comparison is case-sensitive.
bool IsServerName(const std::string& dbname) {
    if (dbname.compare(0, 13, "postgresql://") == 0 || dbname.compare(0, 11, "postgres://") == 0) return true;
    std::size_t i = dbname.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    for (const char* key : {"host", "hostaddr", "port", "dbname", "service"}) {
        std::size_t n = std::strlen(key);
        // A mismatch must go on to the next key and not end the search, because one key can begin
        // another: "hostaddr=..." matches "host" first, finds 'a' where '=' is needed, and is
        // recognised in the next round.
        if (dbname.compare(i, n, key) != 0) continue;
        // Blanks before '=' are allowed, so "host = db1" is a server, while "hosts.db" matches
        // "host" but has no '=' and stays a file path.
        std::size_t j = dbname.find_first_not_of(" \t", i + n);
        if (j != std::string::npos && dbname[j] == '=') return true;
    }
    return false;
}

namespace {

// A positive number of milliseconds from the environment, else the default.
long LimitSetting(const char* name, long defaultMs) {
    const char* v = std::getenv(name);
    if (!v || !*v) return defaultMs;
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    // The whole value must be a number: "500ms" stops at 'm' and gives the default, as do "0" and
    // "-5".
    return (*end == '\0' && ms > 0) ? ms : defaultMs;
}

}  // namespace

// Reads the environment afresh on every call, so a changed setting takes effect with the next
// connectDb or reLinkDb.
Limits CurrentLimits() {
    Limits l;
    l.statementMs = LimitSetting("SQLBRIDGE_STATEMENT_TIMEOUT_MS", 30000);
    l.connectMs = LimitSetting("SQLBRIDGE_CONNECT_TIMEOUT_MS", 10000);
    // Must come after statementMs, from which its default is derived: 30000 gives 32000, and a
    // statement limit set to 5000 gives 7000. The margin lets the statement limit expire before
    // the server is given up as silent.
    l.silenceMs = LimitSetting("SQLBRIDGE_SERVER_SILENCE_MS", l.statementMs + 2000);
    return l;
}

Error StatementTimeLimitError(long limitMs) {
    // The detail replaces the standard text, so it repeats those words before naming the limit.
    return OraError(kOraUserCancel, "user requested cancel of current operation (the statement ran past its time "
                                    "limit of " + std::to_string(limitMs) + " ms)");
}

// error must point to an Error: connectDb and reLinkDb read its text whenever the answer is null.
std::unique_ptr<Connection> Open(const std::string& dbname, const std::string& user, const std::string& password,
                                 Error* error) {
    const Limits limits = CurrentLimits();
    // A build without PostgreSQL refuses a server name here; it does not fall through to SQLite
    // and get treated as a file path.
    if (IsServerName(dbname)) {
#ifdef SQLBRIDGE_WITH_POSTGRES
        return OpenPostgres(dbname, user, password, limits, error);
#else
        *error = OraError(kOraConnectIdentifier,
                          "TNS:could not resolve the connect identifier specified (no PostgreSQL support in this build)");
        return nullptr;
#endif
    }
    return OpenSqlite(dbname, user, password, limits, error);
}

namespace {

// One handle: its account (kept for reLinkDb) and its open connection, if any.
struct Session {
    // Held for the whole of a statement, commit, reopening or close, which is what serialises the
    // calls on one handle.
    std::mutex mutex;
    std::string dbname, user, password;
    // Null after a failed reopening or a close. Test it under the mutex, as another thread may
    // have reset it while this one waited.
    std::unique_ptr<Connection> conn;
};

// The registry mutex guards slots alone and is not held while waiting for a session's mutex or
// opening a database, so a slow statement on one handle does not stop the others. Keep it that way
// when adding code.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Session>> slots;  // index = handle; null = free
    std::mutex traceMutex;
    std::atomic<unsigned long long> fetchNanos{0};
    std::atomic<unsigned long long> fetchCalls{0};
};

// Never destroyed: a host may still call in while the process ends.
Registry& TheRegistry() {
    static Registry* r = new Registry;
    return *r;
}

// The shared_ptr copy keeps the Session alive after the registry lock is released, even if
// disConnectDb empties the slot meanwhile. The caller still has to lock the session and test conn.
// A free slot answers null like an unknown handle.
std::shared_ptr<Session> Find(int handle) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (handle < 0 || static_cast<std::size_t>(handle) >= r.slots.size()) return nullptr;
    return r.slots[static_cast<std::size_t>(handle)];
}

// The file is opened and closed for each line, so a line is written out before its statement runs.
// A file that cannot be opened is passed over, and the statement runs all the same.
void Trace(const std::string& line) {
    const char* path = std::getenv("SQLBRIDGE_TRACE");
    if (!path || !*path) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.traceMutex);
    if (FILE* f = std::fopen(path, "ab")) {
        // The line break is added after OneLine, which would otherwise turn it into a blank. The
        // trace mutex keeps lines of different threads from mixing.
        std::string text = OneLine(line) + "\n";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// A text for the caller, in memory of operator new as a dataset's (deleteP frees it);
// null when there is none.
char* CopyText(const char* s, std::size_t size) {
    // The nothrow form answers null when memory is short, so reporting a failure does not itself
    // throw.
    char* p = static_cast<char*>(::operator new(size + 1, std::nothrow));
    if (p) {
        std::memcpy(p, s, size);
        p[size] = '\0';
    }
    return p;
}

char* CopyText(const std::string& s) { return CopyText(s.data(), s.size()); }

// The code is returned even when the text cannot be allocated; *result is then null, and the
// caller has the number alone.
int Answer(char** result, const Error& e) {
    if (result) *result = CopyText(e.text);
    return e.code;
}

// Writes at most size - 1 bytes and a final zero: with size 8, "ORA-00600: ..." becomes "ORA-006".
// A null buffer or a size of 0 or less is left untouched.
void CopyToBuffer(const char* text, char* buf, int size) {
    if (!buf || size <= 0) return;
    const std::size_t length = std::strlen(text);
    std::size_t n = length < static_cast<std::size_t>(size - 1) ? length : static_cast<std::size_t>(size - 1);
    std::memcpy(buf, text, n);
    buf[n] = '\0';
}

// Building a std::string from a null pointer is undefined, so a null argument from the host
// becomes an empty text.
std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

// Runs one statement on a connected session under Oracle's transaction rules.
bool RunStatement(Connection& conn, const std::string& sql, RowSink* sink, long long maxRows, long long* affected,
                  Error* error) {
    // Traced before it runs, so a statement that fails is in the trace too.
    Trace(sql);
    if (affected) *affected = 0;
    // Commit and rollback written as SQL go through the same Connection methods as the commit and
    // rollback exports and do not reach Execute.
    switch (KindOf(sql)) {
        case StatementKind::Commit: return conn.Commit(error);
        case StatementKind::Rollback: return conn.Rollback(error);
        case StatementKind::Change:
            // Begins only when no transaction is open, so two inserts in a row share one. If
            // Execute then fails, the transaction begun here stays open until a commit or
            // rollback.
            if (!conn.InTransaction() && !conn.Begin(error)) return false;
            break;
        case StatementKind::Schema:
            // Called without asking InTransaction, so an engine's Commit has to accept having
            // nothing pending. If the commit fails, the schema statement is not run.
            if (!conn.Commit(error)) return false;
            break;
        default: break;
    }
    return conn.Execute(sql, sink, maxRows, affected, error);
}

// The common path of the fetch and execute functions. A dataset is rendered when
// wantRows; batch cuts the text at ';'.
int Run(int handle, const char* sql, char** result, long long maxRows, bool wantRows, bool batch, int* affectedOut) {
    // Cleared before the first check, so an early failure leaves no stale pointer that the caller
    // might pass to deleteP.
    if (result) *result = nullptr;
    if (affectedOut) *affectedOut = 0;
    std::shared_ptr<Session> s = Find(handle);
    if (!s) return Answer(result, OraError(kOraNotConnected));
    std::lock_guard<std::mutex> lock(s->mutex);
    // Tested after locking: disConnectDb or reLinkDb may have taken the connection away while this
    // call waited.
    if (!s->conn) return Answer(result, OraError(kOraNotConnected));
    if (!sql) return Answer(result, OraError(kOraInvalidStatement));
    Error error;
    if (batch) {
        // Stops at the first failure without a rollback: of three inserts with a faulty second
        // one, the first stays pending and the third is not run. A text with nothing but blanks
        // and comments yields no pieces and answers 0, whereas a null text has already answered
        // -900.
        for (const std::string& one : SplitStatements(sql))
            if (!RunStatement(*s->conn, one, nullptr, 0, nullptr, &error)) return Answer(result, error);
        return 0;
    }
    DatasetWriter writer;
    long long affected = 0;
    if (!RunStatement(*s->conn, sql, wantRows ? &writer : nullptr, maxRows, &affected, &error))
        return Answer(result, error);
    if (affectedOut) *affectedOut = static_cast<int>(affected);
    if (wantRows && result) {
        *result = writer.Release();
        // A null from Release is reported as out of memory, since 0 with no text would look like a
        // success without a dataset.
        if (!*result) return Answer(result, OraError(kOraOutOfMemory));
    }
    return 0;
}

// How an export answers a failure: the Oracle number as its return code (connectDb: -1,
// whatever the number) and its text in *result or errbuf, where the export has one.
struct FailureForm {
    // The exports fill these fields by position, as in {nullptr, errbuf, errsize, true}, so a new
    // field belongs at the end and needs a default.
    char** result = nullptr;
    char* errbuf = nullptr;
    int errsize = 0;
    // connectDb needs this because its normal return value is a handle; the number is then found
    // in the text alone.
    bool minusOne = false;

    // The standard text of code, made without operator new.
    int Answer(int code) const {
        // On the stack, as memory may be exhausted. The longest standard text has 66 characters,
        // 77 with its "ORA-00054: " prefix.
        char text[96];
        OraStandardText(code, text, sizeof text);
        if (result) *result = CopyText(text, std::strlen(text));
        CopyToBuffer(text, errbuf, errsize);
        return minusOne ? -1 : code;
    }
};

// Runs the work of an export so that nothing thrown leaves the library: memory exhausted
// answers ORA-04030, anything else ORA-00600, in the export's own form. The locks it held
// were released on the way out and a statement stopped half-way was finalised, so the
// handle goes on; a transaction it was in stays open, as after any failed statement.
template <typename Work>
int Guard(const FailureForm& form, Work&& work) {
    return companion::Guarded(work, [&] { return form.Answer(kOraOutOfMemory); },
                              [&] { return form.Answer(kOraInternal); });
}

// Shared by the four fetch exports. The time covers the wait for the handle's lock and the
// rendering of the dataset. Calls that return an error are counted; one that ends in an exception
// is not, because the counters are reached only after Run returns.
int TimedFetch(int handle, const char* sql, char** result, int maxRows) {
    return Guard({result}, [&] {
        const auto start = std::chrono::steady_clock::now();
        int rc = Run(handle, sql, result, maxRows, true, false, nullptr);
        const auto nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        Registry& r = TheRegistry();
        r.fetchNanos += static_cast<unsigned long long>(nanos);
        r.fetchCalls += 1;
        return rc;
    });
}

// These exports have no text parameter, so the error's code is all that gets back to the caller.
int EndTransaction(int handle, bool doCommit) {
    std::shared_ptr<Session> s = Find(handle);
    if (!s) return kOraNotConnected;
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->conn) return kOraNotConnected;
    Trace(std::string(doCommit ? "-- commit handle=" : "-- rollback handle=") + std::to_string(handle));
    Error error;
    bool ok = doCommit ? s->conn->Commit(&error) : s->conn->Rollback(&error);
    return ok ? 0 : error.code;
}

}  // namespace
}  // namespace sqlbridge

using namespace sqlbridge;

// Every export runs its work through Guard (deleteP only frees).
extern "C" {

int SQLBRIDGE_API connectDb(const char* dbname, const char* user, const char* password, char* errbuf, int errsize) {
    return Guard({nullptr, errbuf, errsize, true}, [&] {
        auto s = std::make_shared<Session>();
        s->dbname = Str(dbname);
        s->user = Str(user);
        s->password = Str(password);
        // The password is left out of the trace line.
        Trace("-- connectDb user=" + s->user + " db=" + s->dbname);
        Error error;
        // Opened before the registry lock is taken, as connecting may last seconds. On failure the
        // Session goes away unregistered and uses up no handle.
        s->conn = Open(s->dbname, s->user, s->password, &error);
        if (!s->conn) {
            CopyToBuffer(error.text.c_str(), errbuf, errsize);
            return -1;
        }
        CopyToBuffer("", errbuf, errsize);
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Takes the lowest free slot: with 0, 1 and 2 open, closing 1 makes the next connectDb
        // answer 1. A handle kept after its close can therefore come to mean another connection.
        for (std::size_t i = 0; i < r.slots.size(); ++i)
            if (!r.slots[i]) {
                r.slots[i] = s;
                return static_cast<int>(i);
            }
        r.slots.push_back(s);
        return static_cast<int>(r.slots.size() - 1);
    });
}

// A maxRows of 0 asks for all rows.
int SQLBRIDGE_API fetchSql(int handle, const char* sql, char** result) { return TimedFetch(handle, sql, result, 0); }

// Pairs with the operator new in CopyText; changing the allocation there means changing it here.
void SQLBRIDGE_API deleteP(char* p) { ::operator delete(p); }

int SQLBRIDGE_API disConnectDb(int handle) {
    return Guard({}, [&]() -> int {
        // Declared before the session's lock_guard so that it is destroyed after it: this may be
        // the last owner, and the mutex must be unlocked before the Session holding it goes.
        std::shared_ptr<Session> s;
        {
            Registry& r = TheRegistry();
            std::lock_guard<std::mutex> lock(r.mutex);
            if (handle < 0 || static_cast<std::size_t>(handle) >= r.slots.size() || !r.slots[handle])
                return kOraNotConnected;
            // Emptying the slot under the registry lock makes a second disConnectDb on this handle
            // answer -3114 and frees the number at once.
            s.swap(r.slots[static_cast<std::size_t>(handle)]);
        }
        // Waits for a call still running on this handle, with the registry lock already released.
        std::lock_guard<std::mutex> lock(s->mutex);
        Trace("-- disConnectDb handle=" + std::to_string(handle));
        if (s->conn) {
            Error error;
            if (!s->conn->Commit(&error)) s->conn->Rollback(&error);
            // A call that found the Session before the swap and is waiting for its mutex then sees
            // a null conn and answers -3114.
            s->conn.reset();
        }
        return 0;
    });
}

// Replaces the connection inside the same Session, so the handle stays valid. The session's mutex
// is held during the reopening, and other calls on the handle wait for its outcome.
int SQLBRIDGE_API reLinkDb(int handle, char* errbuf, int errsize) {
    return Guard({nullptr, errbuf, errsize}, [&]() -> int {
        std::shared_ptr<Session> s = Find(handle);
        if (!s) {
            CopyToBuffer(OraError(kOraNotConnected).text.c_str(), errbuf, errsize);
            return kOraNotConnected;
        }
        std::lock_guard<std::mutex> lock(s->mutex);
        Trace("-- reLinkDb handle=" + std::to_string(handle));
        s->conn.reset();  // uncommitted work is lost, as with a broken connection
        Error error;
        s->conn = Open(s->dbname, s->user, s->password, &error);
        if (!s->conn) {
            CopyToBuffer(error.text.c_str(), errbuf, errsize);
            // Unlike connectDb, this returns the error's own code, as no handle has to be told
            // apart from it.
            return error.code;
        }
        CopyToBuffer("", errbuf, errsize);
        return 0;
    });
}

int SQLBRIDGE_API executeSql(int handle, const char* sql, char** result) {
    return Guard({result}, [&] { return Run(handle, sql, result, 0, false, false, nullptr); });
}

int SQLBRIDGE_API fetchSqlEx(int handle, const char* sql, char** result, int maxRows) {
    return TimedFetch(handle, sql, result, maxRows);
}

int SQLBRIDGE_API batchExecuteSql(int handle, const char* sqls, char** result) {
    return Guard({result}, [&] { return Run(handle, sqls, result, 0, false, true, nullptr); });
}

// Run sets *affected to 0 first, so a failed statement leaves 0 there.
int SQLBRIDGE_API executeSqlEx(int handle, const char* sql, char** result, int* affected) {
    return Guard({result}, [&] { return Run(handle, sql, result, 0, false, false, affected); });
}

int SQLBRIDGE_API commit(int handle) {
    return Guard({}, [&] { return EndTransaction(handle, true); });
}

int SQLBRIDGE_API rollback(int handle) {
    return Guard({}, [&] { return EndTransaction(handle, false); });
}

int SQLBRIDGE_API fetchSqlIF2(int handle, const char* sql, char** result) {
    return TimedFetch(handle, sql, result, 0);
}

int SQLBRIDGE_API fetchSqlExIF2(int handle, const char* sql, char** result, int maxRows) {
    return TimedFetch(handle, sql, result, maxRows);
}

// TheRegistry's first use allocates it: nothing else here can fail.
void SQLBRIDGE_API sqlbridgeFetchStats(unsigned long long* totalNanos, unsigned long long* calls) {
    // Zeroed outside the guarded part: if that fails, its handlers do nothing and the caller still
    // reads zeros.
    if (totalNanos) *totalNanos = 0;
    if (calls) *calls = 0;
    companion::Guarded(
        [&] {
            Registry& r = TheRegistry();
            if (totalNanos) *totalNanos = r.fetchNanos.load();
            if (calls) *calls = r.fetchCalls.load();
        },
        [] {}, [] {});
}

// A fetch running during the reset adds its full time and its count when it ends, so the totals
// can include time from before the reset.
void SQLBRIDGE_API sqlbridgeResetStats(void) {
    companion::Guarded(
        [] {
            Registry& r = TheRegistry();
            r.fetchNanos = 0;
            r.fetchCalls = 0;
        },
        [] {}, [] {});
}

}  // extern "C"
