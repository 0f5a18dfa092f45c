// check's database group: the database library beside the plug-in, the limited
// account's connection and the statements of the connection's first stage as the
// library runs them (deploy/Deployment.h), the privileged account, the sessions the
// server allows, the dictionary probes. Then the Oracle client group.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CheckGroups.h"
#include "HostOs.h"
#include "config/PasswordCipher.h"
#include "deploy/CallReads.h"
#include "deploy/DbRefusal.h"
#include "deploy/Deployment.h"
#include "deploy/LibraryFile.h"
#include "text/ReadNumber.h"

namespace morelhost {

namespace {

// The sessions an account may hold at once, where the server tells: "UNLIMITED", a number.
const char kSessionsLimitSql[] = "select \"LIMIT\" from user_resource_limits where resource_name = 'SESSIONS_PER_USER'";

const char kProcessEnds[] = "the library ends the server's process (exit -1) here";

// A refusal of the database shown with its own cause, and its own fix where its code has
// one (else the fallback).
struct Refused {
    std::string message, fix;
};
// The code is taken from the raw error text, and only the shown message is converted to UTF-8. The
// caller's fix serves when the code is not a known refusal; a known one brings its own fix and the
// fallback is dropped.
Refused RefusalFor(const std::string& errorGbk, const std::string& fallbackFix) {
    const DbRefusal* r = RefusalOf(OracleCodeOf(errorGbk));
    if (!r) return {U(errorGbk), fallbackFix};
    return {U(errorGbk) + " (" + r->szCause + ")", r->szFix};
}

// The sessions the server allows the privileged account, where it tells (Oracle's
// profile limit SESSIONS_PER_USER; the PostgreSQL model's view of the role's limit).
void CheckSessionsAllowed(CheckState& s, Group& g, int h, const std::string& privUser) {
    // h must be the privileged account's own connection, because the view tells the limits of the
    // account that asks.
    const int32_t n = s.settings.iSessions;
    const std::string who = "\"" + U(privUser) + "\"";
    std::string text;
    Dataset rows;
    // A failed query and an empty answer are treated alike: many servers have no such view, so the
    // check passes with the configured count instead of warning.
    if (!s.sql.Query(h, kSessionsLimitSql, rows, &text) || rows.Rows() == 0) {
        g.Ok("db.sessions", std::to_string(n) + " at most; the server does not tell how many it allows " + who)
            .Value("sessions", n);
        return;
    }
    const std::string limit = rows.At(0, "limit");
    int32_t allowed = 0;
    // "UNLIMITED" is not a number and a negative value is no limit to compare with; both are
    // reported as they stand.
    if (!text::ParseStrictInt(limit, &allowed) || allowed < 0) {
        g.Ok("db.sessions", std::to_string(n) + " at most; the server allows " + who + " " + U(limit))
            .Value("sessions", n);
    } else if (n > allowed) {
        // The limit itself still passes: with 3 allowed, db/sessions 3 is fine and 4 warns. Both
        // numbers are attached, so a reader of the values need not parse the message.
        g.Warn("db.sessions",
               "db/sessions " + std::to_string(n) + " is above the " + std::to_string(allowed) +
                   " sessions the server allows " + who,
               "lower db/sessions to " + std::to_string(allowed) +
                   " or below (the host's other connections on the account count too), or raise the account's "
                   "limit: a session the server refuses is not opened, and the calls share those open")
            .Value("sessions", n)
            .Value("allowed", allowed);
    } else {
        g.Ok("db.sessions",
             std::to_string(n) + " at most, of the " + std::to_string(allowed) + " sessions the server allows " + who)
            .Value("sessions", n)
            .Value("allowed", allowed);
    }
}

// The privileged account of qzuserpassword: its password decrypted with the key in use
// and its connection, as the library opens it after the first stage.
void CheckPrivileged(CheckState& s, Group& g) {
    // The steps run in the order of a real start: read the row, decrypt, connect. Each return
    // before the end reports db.privileged and leaves callsUser at the limited account, so the
    // later checks of tables and columns still run and name the account they ran as.
    std::string text;
    Dataset rows;
    const bool read = s.sql.Query(s.handle, kPrivilegedAccountSql, rows, &text);
    if (!read) {
        const Refused r = RefusalFor(text,
                                     "fix the table qzuserpassword: meanwhile every call runs with the "
                                     "limited account");
        // Codes -1031 (no right) and -942 (no such table) both lead to the GRANT, because Oracle
        // also answers ORA-00942 for a table the account may not see. For other codes the fix of
        // the refusal stands.
        g.Fail("db.privileged", "qzuserpassword cannot be read by \"" + U(s.settings.szUserName) + "\": " + r.message,
               OracleCodeOf(text) == -1031 || OracleCodeOf(text) == -942
                   ? "GRANT SELECT ON qzuserpassword TO " + U(s.settings.szUserName) +
                         " (the limited account reads it at the first call): meanwhile every call runs with the "
                         "limited account"
                   : r.fix);
        return;
    }
    if (rows.Rows() == 0) {
        g.Fail("db.privileged", "qzuserpassword holds no row of l_user_type 5",
               "add the privileged account (type 5) with its password encrypted by 'morel-host encrypt'; "
               "meanwhile every call runs with the limited account");
        return;
    }
    // Only the first row is read, also when the query answers several.
    const std::string privUser = rows.At(0, "vc_user_name");
    const std::string stored = rows.At(0, "vc_password");
    // One byte more than the longest password, for the terminating zero.
    char plain[CIPHER_MAX_PLAIN + 1];
    // This catches a stored text that is not a valid encrypted form, for instance one of the wrong
    // length. The check after it is for a text that decrypts but to garbage, the usual sign of
    // another key.
    if (DecryptPassword(stored.c_str(), s.settings.szEncryptKey.c_str(), plain) != 0) {
        g.Fail("db.privileged",
               "\"" + U(privUser) + "\": the stored password (" + std::to_string(stored.size()) +
                   " characters) does not decrypt",
               "store the 32-digit form of 'morel-host encrypt PASSWORD' (with the key in use) in vc_password");
        return;
    }
    // Tested before connecting, so a garbled password is explained by its key and not by a bare
    // refusal from the database.
    if (!DecryptsToPassword(stored, s.settings.szEncryptKey)) {
        g.Fail("db.privileged",
               "\"" + U(privUser) +
                   "\" (type 5): the stored password decrypts to no password with the key in use "
                   "(the text is not printable or runs past its end)",
               "the key is the likely cause: it was encrypted with another key than db/encryptkey (or the "
               "built-in one); re-encrypt it with 'morel-host encrypt --key KEY PASSWORD'. The database refuses "
               "the account and the library ends the server's process (exit -1)");
        return;
    }
    std::string privError;
    const int ph = s.sql.Connect(s.settings.szDbName, privUser, plain, &privError);
    // A negative handle means the connection was refused. privError then goes through RefusalFor,
    // so a known code shows its own cause.
    if (ph < 0) {
        const Refused r = RefusalFor(privError,
                                     "the stored password was encrypted with another key or is wrong: "
                                     "re-encrypt it with 'morel-host encrypt'");
        g.Fail("db.privileged", "\"" + U(privUser) + "\" (type 5) refused with its decrypted password: " + r.message,
               r.fix + "; " + kProcessEnds);
        return;
    }
    g.Ok("db.privileged", "\"" + U(privUser) + "\" (type 5): password decrypts, connects");
    // The connection stays open, since the checks that follow run their statements as the calls
    // would. CheckServerSessions also needs this handle to know that check holds two sessions, not
    // one.
    s.privilegedHandle = ph;
    s.callsUser = privUser;
    // The only place that reports db.sessions, so it is missing after any earlier return, and
    // CheckDatabaseGroup then fills in the skip.
    CheckSessionsAllowed(s, g, ph, privUser);
}

// What the presence of an optional column changes in the replies.
const char* ColumnMeaning(const OptionalColumn& c, bool present) {
    // Only c_type has a meaning of its own here; any other column gets the text on creation and
    // redemption cash. A column of another purpose added to kOptionalColumns needs its own case.
    if (strcmp(c.szColumn, "c_type") == 0)
        return present ? "get_purchasing_info takes the ETFs of the types it serves"
                       : "get_purchasing_info takes every ETF, whatever its type";
    return present ? "creation and redemption cash read from their own columns"
                   : "en_total_balance serves as creation and redemption cash";
}

// Used both for declaring the names and for reporting them, so that the two agree and no column is
// shown as skipped beside its own result.
std::string ColumnCheckName(const OptionalColumn& c) {
    return std::string("db.column.") + c.szTable + "." + c.szColumn;
}

// The dictionary probes of the optional columns, as the calls run them.
void CheckOptionalColumns(CheckState& s, Group& g, bool* present) {
    for (size_t i = 0; i < OPTIONAL_COLUMN_COUNT; ++i) {
        const OptionalColumn& c = kOptionalColumns[i];
        std::string text;
        Dataset rows;
        // The caller's array is not initialised, so each entry must be set, also when the probe
        // fails and the loop goes on. A column whose probe failed therefore counts as absent in
        // ColumnsRead.
        present[i] = false;
        // Asked with the handle the calls use, since what the dictionary shows depends on the
        // rights of the account.
        if (!s.sql.Query(s.CallsHandle(), ColumnProbeSql(c.szTable, c.szColumn), rows, &text)) {
            g.Warn(ColumnCheckName(c), "the dictionary cannot be read: " + U(text),
                   "grant the account reading user_tab_cols: while the probe fails, the calls that read the "
                   "column fail with its error");
            continue;
        }
        // A probe that answered no row says the column is absent, as the calls read it.
        present[i] = rows.Rows() > 0 && ColumnPresent(rows.At(0, "isexist"));
        g.Ok(ColumnCheckName(c), std::string(present[i] ? "present: " : "absent: ") + ColumnMeaning(c, present[i]));
    }
}

// What one table lacks for the calls' statements, read by the calls' account: "" when
// every column reads; else the table (missing, or no right to read it) or the columns.
struct TableReading {
    bool ok = true;
    size_t columns = 0;
    std::string fault;  // "tstockinfo.en_uplimited_price: ORA-00904 ..."
    std::string fix;
};

// Narrows a fault down in steps: all columns in one statement, then the table without naming
// columns, then each column alone. A sound table costs one statement; one with 5 columns and a
// fault in one of them costs 1 + 1 + 5 = 7.
TableReading ReadTable(CheckState& s, const CallTable& t, const bool* present) {
    TableReading reading;
    const std::vector<std::string> columns = ColumnsRead(t, present);
    // present decides which optional columns are asked for, so a column known to be absent is not
    // reported as a fault.
    reading.columns = columns.size();
    std::string error;
    Dataset rows;
    if (s.sql.Query(s.CallsHandle(), ReadNothingSql(t.szTable, columns), rows, &error)) return reading;
    reading.ok = false;
    const std::string who = U(s.callsUser);
    std::string tableError;
    // An empty column list tests the table alone: if this fails too, the trouble is the table or
    // the right to it, and trying the columns would only repeat the same error.
    if (!s.sql.Query(s.CallsHandle(), ReadNothingSql(t.szTable, {}), rows, &tableError)) {
        const int code = OracleCodeOf(tableError);
        reading.fault = std::string(t.szTable) + ": " + U(tableError);
        reading.fix = code == -1031
                          ? "GRANT SELECT ON " + std::string(t.szTable) + " TO " + who
                          : "create the table " + std::string(t.szTable) + ", or GRANT SELECT ON it TO " + who +
                                " where it exists (a table the account may not read is named "
                                "missing by Oracle)";
        return reading;
    }
    // The table reads: the columns that do not, one by one.
    std::vector<std::string> missing;
    std::string columnError;
    for (const std::string& c : columns)
        if (!s.sql.Query(s.CallsHandle(), ReadNothingSql(t.szTable, {c}), rows, &columnError))
            missing.push_back(std::string(t.szTable) + "." + c);
    // Each column reads alone and yet the joint statement failed, so no column can be blamed and
    // the first error is shown as it was.
    if (missing.empty()) {
        reading.fault = std::string(t.szTable) + ": " + U(error);
        reading.fix = "read the statement's error above";
    } else {
        reading.fault = Joined(missing) + ": " + U(columnError);
        // The fix splits here: -1031 means the column exists but may not be read, so a GRANT
        // helps; other codes are taken as a missing column, which has to be added to the table.
        const bool rights = OracleCodeOf(columnError) == -1031;
        reading.fix = rights ? "GRANT SELECT (" + Joined(missing) + ") TO " + who
                             : std::string(missing.size() > 1 ? "add the missing columns (their types"
                                                              : "add the missing column (its type") +
                                   " as in the system's schema)";
    }
    return reading;
}

// Every table and column each call's statements read, once, selecting nothing.
void CheckCallReads(CheckState& s, Group& g, const bool* present) {
    // Each table is read once and the result shared by the calls that use it. The order must stay
    // that of kCallTables, because the loop below pairs the two by index.
    std::vector<TableReading> tables;
    for (const CallTable& t : kCallTables) tables.push_back(ReadTable(s, t, present));
    for (unsigned call : {CALL_INSTANCE_DETAIL, CALL_PCF_INFO, CALL_PURCHASING_INFO}) {
        const std::string name = "db.reads." + CallNames(call);
        size_t tableCount = 0, columnCount = 0;
        std::vector<std::string> faults, fixes;
        for (size_t i = 0; i < CALL_TABLE_COUNT; ++i) {
            // uCalls is a set of bits, one for each call. A table that serves two calls is counted
            // under both, and its fault is named in both checks, as both calls would fail on it.
            if (!(kCallTables[i].uCalls & call)) continue;
            ++tableCount;
            columnCount += tables[i].columns;
            if (!tables[i].ok) faults.push_back(tables[i].fault), fixes.push_back(tables[i].fix);
        }
        if (faults.empty()) {
            g.Ok(name, "\"" + U(s.callsUser) + "\" reads every column its statements read, of " +
                           std::to_string(tableCount) + " tables")
                .Value("tables", (double)tableCount)
                .Value("columns", (double)columnCount);
        } else {
            // Each call gets its own verdict, so one missing table does not fail a call that does
            // not read it.
            g.Fail(name, "as \"" + U(s.callsUser) + "\": " + Joined(faults, "; "),
                   Joined(fixes, "; ") + ": until then " + CallNames(call) + " answers that error")
                .Value("tables", (double)tableCount)
                .Value("columns", (double)columnCount)
                .Value("faults", (double)faults.size());
        }
    }
}

// The tables whose rows the calls need: one that is empty is answered with the message named.
void CheckNeededRows(CheckState& s, Group& g) {
    std::vector<std::string> empty, answers;
    // The result is entered first as passed with an empty message and completed at the end, so
    // that counts can be attached to it during the loop. No other check may be added before the
    // function ends, as that could move the element this reference points to.
    CheckResult& result = g.Ok("db.rows", "");
    for (const NeededRows& n : kNeededRows) {
        std::string error;
        Dataset rows;
        if (!s.sql.Query(s.CallsHandle(), RowCountSql(n.szTable), rows, &error)) continue;  // db.reads names it
        // The statement answers one number, read from the first value of the first row.
        const long count = text::AtoiRule(rows.First().c_str());
        result.Value(n.szTable, (double)count);
        if (count == 0) {
            empty.push_back(n.szTable);
            answers.push_back(CallNames(n.uCalls) + " answer \"" + U(n.szAnswer) + "\"");
        }
    }
    if (empty.empty()) {
        result.message = "the tables the calls need rows of hold rows";
        // The cast to a whole number keeps the message readable: to_string of a double would write
        // "12.000000" instead of "12".
        for (const Measure& m : result.values)
            result.message += ", " + m.name + " " + std::to_string((long long)m.value);
        return;
    }
    // Turns the result entered above into a warning. Since it is written directly and not through
    // the group, it does not become the reason for later skips.
    result.status = CheckStatus::kWarn;
    result.message = Joined(empty) + (empty.size() > 1 ? " hold" : " holds") + " no row";
    result.fix = "load the ETF data before the server takes calls: until then " + Joined(answers, "; ");
}

// The database file the library opens itself, judged before it reads as a missing
// table; false (reported) when there is no database in it.
bool CheckDatabaseFile(CheckState& s, Group& g) {
    // The return value tells the caller whether to go on, not whether the check passed: a server
    // name and a missing file both answer true, and only a file that surely holds no database
    // stops the group.
    const std::string& name = s.settings.szDbName;
    if (!NamesDatabaseFile(name)) {
        g.Skip("db.file", "db/dbname names a server");
        return true;
    }
    // A relative name is taken from the current folder, so "data/etf.db" is looked for below the
    // folder the check runs in.
    const std::string path = os::ResolvePath(os::CurrentDir(), name);
    std::string start;
    switch (DatabaseFileFault(path, &start)) {
        case DbFileFault::kNone: g.Ok("db.file", U(path) + ": an SQLite database"); return true;
        case DbFileFault::kMissing:
            // The connection attempt that follows gives the refusal the server itself would meet,
            // so a missing file is left to db.limited and not reported twice.
            g.Skip("db.file", U(path) + ": no such file (db.limited names the refusal)");
            return true;
        case DbFileFault::kEmpty:
            // Must be stopped here: SQLite opens an empty file as a valid database without tables,
            // so the connection would succeed and the checks after it would all complain of
            // missing tables.
            g.Fail("db.file", U(path) + ": empty (0 bytes): no database in it",
                   "restore the database file from its backup, or name the right one in db/dbname: opened empty, "
                   "every statement answers ORA-00942 (no such table)");
            return false;
        case DbFileFault::kForeign:
            g.Fail("db.file", U(path) + ": not an SQLite database (it starts \"" + start + "\")",
                   "name the database file in db/dbname (a copy that was cut, or another kind of file, reads as "
                   "no database): every call answers a database error");
            return false;
    }
    // Reached only for a value outside the enumeration; the connection then decides.
    return true;
}

// The server's own session budget, where it tells (PostgreSQL): max_connections less the
// reserved ones and the sessions others hold must leave room for db/sessions.
const char kServerSessionsSql[] =
    "select (select setting from pg_settings where name = 'max_connections') max_connections, "
    "(select setting from pg_settings where name = 'superuser_reserved_connections') reserved, "
    "(select count(*) from pg_stat_activity where backend_type = 'client backend') in_use";

// The statements each session of the reference database library keeps prepared, as it
// reads SQLBRIDGE_STATEMENT_CACHE: unset, empty or not a whole number: 100.
long StatementCacheSetting() {
    const char* v = getenv("SQLBRIDGE_STATEMENT_CACHE");
    if (!v || !*v) return 100;
    char* end = nullptr;
    const long n = strtol(v, &end, 10);
    // The whole text must be a number: "20x" leaves end at the x and gives 100, as does a negative
    // value or one of blanks only. "0" is a valid setting and stays 0, which turns the cache off.
    return *end != '\0' || n < 0 ? 100 : n;
}

void CheckServerSessions(CheckState& s, Group& g) {
    std::string error;
    Dataset rows;
    // Other databases have no pg_settings, so a failed query is a skip and not a fault of the
    // deployment.
    if (!s.sql.Query(s.handle, kServerSessionsSql, rows, &error) || rows.Rows() == 0)
        return g.Skip("db.server_sessions", "the server does not tell its session budget");
    const long max = text::AtoiRule(rows.At(0, "max_connections").c_str());
    const long reserved = text::AtoiRule(rows.At(0, "reserved").c_str());
    // check's own sessions are not the others'.
    const long own = 1 + (s.privilegedHandle >= 0 ? 1 : 0);
    const long others = std::max(0L, text::AtoiRule(rows.At(0, "in_use").c_str()) - own);
    // With max_connections 100, 3 reserved, 12 in use and 2 of them check's own, others is 10 and
    // room 87: db/sessions 87 fits and 88 warns. The room can turn out zero or negative on a
    // crowded server.
    const long room = max - reserved - others;
    const long want = s.settings.iSessions;
    const std::string found = "max_connections " + std::to_string(max) + ", " + std::to_string(reserved) +
                              " reserved, " + std::to_string(others) + " in use by others: room for " +
                              std::to_string(room) + ", db/sessions " + std::to_string(want);
    // The suggested count is held at 1 or more, because a room of zero or less would otherwise
    // advise a value that db/sessions does not accept. Both branches answer a reference to the
    // entry just added, which is completed below.
    CheckResult& c = want > room ? g.Warn("db.server_sessions", found + " does not fit",
                                          "lower db/sessions to " + std::to_string(std::max(1L, room)) +
                                              " or below, or raise max_connections: the server refuses a session "
                                              "beyond its budget (ORA-00018), and the sum of every server's "
                                              "db/sessions on this database, with the pools, must fit")
                                 : g.Ok("db.server_sessions", found + " fits");
    // Prepared statements live on one server session: behind a pooler in transaction
    // mode a client's statements reach others, so there the cache must be off.
    const long cache = StatementCacheSetting();
    // Added to the message whether or not the sessions fit, as the cache setting matters
    // independently of the budget.
    c.message += "; statements kept prepared a session: " + std::to_string(cache) +
                 " (SQLBRIDGE_STATEMENT_CACHE: 0 behind a pooler in transaction mode)";
    c.Value("max_connections", max)
        .Value("statement_cache", cache)
        .Value("reserved", reserved)
        .Value("in_use", others)
        .Value("room", room)
        .Value("sessions", want);
}

// Each host of a multi-host URI on its own: whether it answers and is a primary or a standby.
void CheckHosts(CheckState& s, Group& g) {
    std::vector<std::string> hosts, singles;
    // hosts and singles run in parallel: hosts[i] is the name shown and singles[i] the address
    // that reaches this one host. A name without several hosts is a skip.
    if (!UriHosts(s.settings.szDbName, &hosts, &singles)) return g.Skip("db.hosts", "db/dbname names one server");
    std::vector<std::string> said;
    long primaries = 0, standbys = 0, down = 0;
    for (size_t i = 0; i < hosts.size(); ++i) {
        std::string error;
        // Each host is tried with the limited account. The connection is one of its own, separate
        // from s.handle, so it has to be closed in this loop.
        const int h = s.sql.Connect(singles[i], s.settings.szUserName, s.settings.szPassword, &error);
        if (h < 0) {
            ++down;
            said.push_back(hosts[i] + " does not connect (" + U(error) + ")");
            // A host that does not answer is noted and the loop goes on, so the report names the
            // state of each host and not just the first one down.
            continue;
        }
        Dataset rows;
        std::string role = "of unknown role";
        if (s.sql.Query(h, "select pg_is_in_recovery() standby", rows, &error) && rows.Rows() > 0) {
            const std::string v = rows.First();
            // The truth value can arrive as "t", "true" or "1", depending on how the library
            // writes a boolean; anything else counts as a primary.
            const bool standby = v == "t" || v == "true" || v == "1";
            role = standby ? "a standby" : "a primary";
            // The conditional picks which of the two counters is increased. A host whose role
            // could not be asked raises neither.
            ++(standby ? standbys : primaries);
        }
        // Closed before the next host is tried, so at most one session beyond check's own is open
        // at a time.
        s.sql.Disconnect(h);
        said.push_back(hosts[i] + " " + role);
    }
    const std::string found = Joined(said);
    // A single host down is enough for the warning, even when the others answer: of three hosts
    // with one down, connections may still work but spend time on the dead one.
    CheckResult& c = down ? g.Warn("db.hosts", found,
                                   "start the hosts that do not connect, or take them out of db/dbname: the library "
                                   "tries the hosts in their order at every connection")
                          : g.Ok("db.hosts", found + (primaries ? ""
                                                                : ": no primary; the calls only read, so a standby "
                                                                  "serves them"));
    c.Value("hosts", (double)hosts.size())
        .Value("primaries", primaries)
        .Value("standbys", standbys)
        .Value("down", down);
}

// The library beside the plug-in with all its functions; false (reported) otherwise.
bool LoadDatabaseLibrary(CheckState& s, Group& g) {
    std::string where, error;
    void* lib = LoadBeside(s.options.pluginPath, SQLBRIDGE_MODULE_NAME, &where, &error);
    if (!lib) {
        // Must start as false: NotLoaded returns without writing it when the file does not exist,
        // and the advice below is chosen by it.
        bool wrong = false;
        const std::string found = NotLoaded(where, error, &wrong);
        g.Fail("db.library", found,
               wrong ? "put the server's own " + std::to_string(OwnMachine().iBits) +
                           "-bit database library beside the plug-in: every call answers a database error without it"
                     : "put the database library beside the plug-in: every call answers a database error without it");
        return false;
    }
    // All functions are looked up before any verdict, so the message names every missing one at
    // once.
    std::vector<std::string> missing;
    for (const char* name : kSqlBridgeFunctions)
        if (!os::FindSymbol(lib, name)) missing.push_back(name);
    // s.sql.Load runs only when nothing is missing. On success the library stays loaded, because
    // the database checks that follow call into it through s.sql.
    if (!missing.empty() || !s.sql.Load(lib)) {
        g.Fail("db.library", where + ": lacks " + Joined(missing),
               "the library needs all " + std::to_string(SQLBRIDGE_FUNCTION_COUNT) +
                   " functions: install the database library of the platform");
        return false;
    }
    g.Ok("db.library", where + ": loads, all " + std::to_string(SQLBRIDGE_FUNCTION_COUNT) + " functions");
    return true;
}

}  // namespace

void CheckDatabaseGroup(CheckState& s, CheckReport& r) {
    // The names are declared in the order the checks are made, and those for columns and calls are
    // built from the same tables as the checks themselves. After an early return below, the
    // group's destructor reports whatever is left as skipped.
    std::vector<std::string> names = {"db.library",    "db.file",     "db.limited",         "db.version",
                                      "db.privileged", "db.sessions", "db.server_sessions", "db.hosts"};
    for (const OptionalColumn& c : kOptionalColumns) names.push_back(ColumnCheckName(c));
    for (unsigned call : {CALL_INSTANCE_DETAIL, CALL_PCF_INFO, CALL_PURCHASING_INFO})
        names.push_back("db.reads." + CallNames(call));
    names.push_back("db.rows");
    Group g(r, "database", names);
    // Comes before the configuration is asked for, as the library's presence can be judged without
    // it. A false answer has already been reported.
    if (!LoadDatabaseLibrary(s, g)) return;
    // These gates go from one precondition to the next: a document, a database name, a usable
    // file, a usable password. Those that give their own reason do so because the cause was
    // reported in the configuration group, where this group's last failure does not reach.
    if (!s.configRead) return g.SkipRest("if-config.xml is not read (config.file)");
    if (s.settings.szDbName.empty()) return g.SkipRest("no database is named (config.db/dbname)");
    if (!CheckDatabaseFile(s, g)) return;
    if (!s.passwordOk) return g.SkipRest("the limited account's password is not usable (config.db/password)");

    std::string error;
    const int h = s.sql.Connect(s.settings.szDbName, s.settings.szUserName, s.settings.szPassword, &error);
    if (h < 0) {
        const Refused refused = RefusalFor(error, "check db/dbname, db/username and db/password");
        g.Fail("db.limited",
               "\"" + U(s.settings.szUserName) + "\" on \"" + U(s.settings.szDbName) + "\" refused: " + refused.message,
               refused.fix + "; " + kProcessEnds);
        return;
    }
    // callsUser starts as the limited account; CheckPrivileged replaces it only after the
    // privileged account has connected. Both must be set before that call, as it queries through
    // s.handle.
    s.handle = h;
    s.callsUser = s.settings.szUserName;
    g.Ok("db.limited", "\"" + U(s.settings.szUserName) + "\" connects to \"" + U(s.settings.szDbName) + "\"");

    // The connection's first stage, statement by statement as the library runs it.
    std::string text;
    Dataset rows;
    // A failed query and an empty answer are told apart, because only the failure has an error
    // text to explain.
    const bool queried = s.sql.Query(h, kServerVersionSql, rows, &text);
    if (!queried || rows.Rows() == 0) {
        const Refused refused = RefusalFor(queried ? std::string() : text,
                                           "the library stops here and keeps the limited account for every call");
        g.Fail("db.version",
               "the server version cannot be read: " + (queried ? std::string("no row") : refused.message),
               refused.fix);
        // The checks after this one are left out on purpose: the library goes no further than this
        // either, so the privileged account would not come into play.
        return;
    }
    s.serverVersion = ServerVersionOf(rows.First());
    // Kept for CheckOracleClientGroup, which can compare versions only when this is set.
    s.serverKnown = true;
    g.Ok("db.version", "server version \"" + U(s.serverVersion) + "\" (its first 8 characters)");

    CheckPrivileged(s, g);
    // Takes effect only when CheckPrivileged returned early; otherwise db.sessions has its result
    // and this call does nothing. It must therefore stay behind that call.
    g.Skip("db.sessions", "the privileged account does not connect (db.privileged)");
    CheckServerSessions(s, g);
    CheckHosts(s, g);
    // Filled in full by CheckOptionalColumns before CheckCallReads uses it to choose the columns;
    // the two calls cannot change places.
    bool present[OPTIONAL_COLUMN_COUNT];
    CheckOptionalColumns(s, g, present);
    CheckCallReads(s, g, present);
    CheckNeededRows(s, g);
}

// ---- the Oracle client ---------------------------------------------------------
void CheckOracleClientGroup(CheckState& s, CheckReport& r) {
    Group g(r, "oracle", {"oracle.home", "oracle.client"});
    bool opened = false, found = false;
    // Only found and the text are used below; a variable that exists but is empty is treated like
    // one that is not set.
    std::string home = ReadOracleHome(opened, found);
    const std::string sep(1, platform::PathSeparator());
#if defined(_WIN32)
    // The library reads the machine's environment in the registry, never the process's.
    const std::string from = "the registry (HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment)";
    // Looked at only to explain a common surprise: the variable is set for this process but not
    // where the library reads it. It does not affect the result.
    const char* env = getenv("ORACLE_HOME");
    const std::string elsewhere = env && *env ? std::string("; the process environment has ORACLE_HOME = \"") + env +
                                                    "\", which the library does not read"
                                              : std::string();
    const std::string setIt =
        "set ORACLE_HOME as a system variable (System Properties, Environment Variables, "
        "System variables) and restart the server";
#else
    const std::string from = "the environment", elsewhere;
    const std::string setIt = "set ORACLE_HOME in the server's environment";
#endif
    struct stat st;
    // The cases go from unset to relative to not a folder, and each test relies on the ones before
    // it: stat is asked only for an absolute path, and st is read only when stat succeeded. They
    // are warnings, so the client is still probed below.
    if (!found || home.empty()) {
        g.Warn("oracle.home", "ORACLE_HOME is not set in " + from + elsewhere,
               setIt + " where the Oracle client is installed; the library looks for BIN" + sep + "orasql10.dll there");
    } else if (!OracleHomeAbsolute(home)) {
        g.Warn("oracle.home",
               "ORACLE_HOME = \"" + U(home) + "\" (from " + from + ") is not an absolute path: the library does not use it",
               "set it to the full path of the Oracle client's folder");
    } else if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        g.Warn("oracle.home", "ORACLE_HOME = \"" + U(home) + "\" (from " + from + ") names no folder",
               "correct ORACLE_HOME to the folder the Oracle client is installed in: the library finds neither "
               "BIN" +
                   sep + "orasql10.dll nor sqlplus below it");
    } else {
        std::string note;
        // Tells what the library would do about a missing orasql10.dll: leave it when it is there,
        // copy it from a source it finds, or find none. Nothing is copied here.
        const std::string copied = OracleClientCopySource(home);
        if (platform::FileExists(OracleClientTarget(home)))
            note = "BIN" + sep + "orasql10.dll present";
        else if (copied.empty())
            note = "BIN" + sep + "orasql10.dll absent";
        else
            note = "BIN" + sep + "orasql10.dll absent; the library copies " + copied.substr(copied.rfind(sep) + 1) +
                   " to it";
        g.Ok("oracle.home", "ORACLE_HOME = \"" + U(home) + "\" (from " + from + "), " + note);
    }

    char probe[256];
    // The buffer must read as an empty text when the program is not started, because it is
    // converted and trimmed below in any case.
    memset(probe, 0, sizeof probe);
    // The library runs sqlplus of the Oracle home only, by its full path.
    const std::string tool = ClientProbeProgram(home);
    // The tests stop at the first that fails, so the program is started only when a path could be
    // formed and the file exists.
    bool ran = !tool.empty() && platform::FileExists(tool) && RunClientProbe(tool, probe);
    std::string client;
    // Running is not enough: the answer must also contain a version. The two are kept apart, so
    // the message can say whether sqlplus did not start or answered something else.
    bool got = ran && ClientVersionOf(probe, client);
    std::string shown = U(probe);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    // Line breaks inside the answer become blanks, after those at the end were removed, so that
    // the message stays on one line.
    for (char& c : shown)
        if (c == '\n' || c == '\r') c = ' ';
    const std::string mismatch = "at the first call the library logs the error line \"" +
                                 U("重要：数据库前后台版本不一致，继续运行会产生风险") + "\"; the calls still work";
    const std::string answered =
        std::string("\"sqlplus -v\" ") + (ran ? "answered \"" + shown + "\"" : "cannot be started");
    // The cases below depend on their order: without a client version nothing can be compared, a
    // mismatch needs a known server version, and the last branch is reached only when both
    // versions are known and agree.
    if (!got) {
        g.Warn("oracle.client", answered + ": no client version",
               "install the Oracle client (sqlplus in ORACLE_HOME" + sep +
                   "BIN) or start the server as administrator; " + mismatch);
    } else if (s.serverKnown && !VersionsAgree(s.serverVersion, client)) {
        g.Warn("oracle.client",
               answered + ": client version \"" + U(client) + "\", server \"" + U(TrimBlanks(s.serverVersion)) + "\"",
               "use a client of the server's version; " + mismatch);
    } else if (!s.serverKnown) {
        // Happens when the database group stopped before it read the server version, so the advice
        // points there and not at the client.
        g.Warn("oracle.client",
               answered + ": client version \"" + U(client) + "\", but no server version to compare it with",
               "fix the database checks first: the library compares the two at the first call");
    } else {
        g.Ok("oracle.client", "client version \"" + U(client) + "\", the same as the server's");
    }
}

}  // namespace morelhost
