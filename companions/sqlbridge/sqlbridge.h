// sqlbridge: the database access library the plug-in runs its SQL through
// (sqlbridge.dll / libsqlbridge.so). It speaks Oracle's error numbers over an embedded
// SQLite database file or, in the Linux build, a PostgreSQL server; texts are bytes (GBK)
// and pass through unconverted.
//
// Handles. connectDb answers a small non-negative handle; each handle is its own
// connection and keeps its database name and account, so reLinkDb can reopen it.
// Every function may be called from any thread; calls on one handle are serialised.
// A handle that is unknown, closed, or whose reopening failed answers -3114.
//
// Results. A function that hands out a text through `char** result` first sets
// *result to null; the text (dataset or error) is allocated by the library and must be
// freed with deleteP. `result` itself may be null when the caller wants no text.
// Success is 0; a failure is a negative Oracle error number with an "ORA-nnnnn: ..." text:
//     -1     ORA-00001 unique constraint violated     -54    ORA-00054 resource busy (lock wait timed out)
//     -600   ORA-00600 internal error (the library's own work failed; nothing thrown leaves it)
//     -900   ORA-00900 invalid SQL statement (syntax error, empty statement)
//     -904   ORA-00904 invalid identifier (unknown column or function)
//     -909   ORA-00909 invalid number of arguments    -911   ORA-00911 invalid character (a second statement)
//     -918   ORA-00918 column ambiguously defined     -932   ORA-00932 inconsistent datatypes
//     -942   ORA-00942 table or view does not exist   -955   ORA-00955 name already used
//     -1013  ORA-01013 operation interrupted (a statement past its time limit, below)
//     -1017  ORA-01017 invalid username/password
//     -1400  ORA-01400 cannot insert NULL             -1578  ORA-01578 database file corrupt
//     -1653  ORA-01653 database or disk full          -1722  ORA-01722 invalid number (decode, greatest)
//     -1789  ORA-01789 incorrect number of result columns (compound select)
//     -2290  ORA-02290 check constraint violated      -2291  ORA-02291 foreign key violated
//     -3113  ORA-03113 input/output error on the database file
//     -3114  ORA-03114 not connected (bad handle)     -4030  ORA-04030 out of memory (the engine's or the library's)
//     -12154 ORA-12154 database cannot be opened (missing file, unsupported name)
// and on a PostgreSQL server besides:
//     -28    ORA-00028 the server ended the session (pg_terminate_backend, shutdown)
//     -3113  ORA-03113 the connection broke (end of file, server gone, no answer in time)
//     -3114  ORA-03114 the handle's connection broke earlier (until reLinkDb)
//     -60    ORA-00060 deadlock                      -1031  ORA-01031 insufficient privileges
//     -1033  ORA-01033 server starting or stopping   -1476  ORA-01476 division by zero
//     -12170 ORA-12170 the session did not start within the connection time limit
//     -16000 ORA-16000 database is read-only (also: read-write asked, no host is a primary)
//     -20000 ORA-20000 any other engine error (its message follows)
// and, when the server refuses a session (connectDb, reLinkDb), the cause by its Oracle
// name with the server's own message after it in brackets:
//     -2391  ORA-02391 exceeded simultaneous SESSIONS_PER_USER limit: the role's
//            connection limit ("too many connections for role")
//     -18    ORA-00018 maximum number of sessions exceeded: the server's max_connections
//            ("too many clients already", "remaining connection slots are reserved")
//            or the database's connection limit ("too many connections for database")
//     -28000 ORA-28000 the account is locked: a role without LOGIN
//     -28001 ORA-28001 the password has expired: only when the server says so; a
//            PostgreSQL server reports a role past its VALID UNTIL as a failed password
//            check, which answers -1017
//     -1045  ORA-01045 user lacks CREATE SESSION privilege; logon denied: pg_hba.conf
//            has no line for the client or rejects it, or CONNECT on the database is
//            not granted
//     -1017  ORA-01017 invalid username/password (wrong password, unknown role)
//     -12514 ORA-12514 TNS:listener does not currently know of service requested in
//            connect descriptor: the database does not exist
//     -12541 ORA-12541 TNS:no listener: nothing listens there (connection refused)
//     -12154 ORA-12154 any other refusal (a name libpq cannot read)
//
// Dataset text (fetchSql and its variants), on one line:
//     <DATAPACKET><METADATA><FIELD attrname="NAME" fieldtype="T" WIDTH="W"/>...</METADATA>
//     <ROWDATA><ROW NAME="value" .../>...</ROWDATA></DATAPACKET>
// attrname is the statement's result column name. A row has every column as an attribute,
// in column order; null is "". The row attribute is the column name when that is a valid
// XML name not used by an earlier column, otherwise "cN" (N the 1-based column number):
// readers should fill cells by position. Values are escaped (& < > " and bytes below
// 0x20 as references); integers are plain decimal, reals the shortest of %.15g / %.17g
// that reads back exactly, blobs upper-case hexadecimal. fieldtype is one of the
// SQLBRIDGE_FIELD_* codes below, taken from the values of the column (integers only:
// INTEGER; integers and reals: REAL; any text: TEXT; blobs only: BINARY) or, for a
// column without a value, from its declared type. WIDTH is the greatest byte length of
// the column's values as written (before escaping), 0 when it has none.
//
// Transactions follow Oracle: a data-changing statement (insert, update, delete,
// replace) opens a transaction that lasts until commit or rollback; a schema statement
// (create, drop, alter) commits pending work first and commits itself. disConnectDb
// commits pending work; reLinkDb, like a lost connection, loses it.
//
// Oracle functions on SQLite: nvl(a, b); decode(expr, search1, result1, ..., [default])
// (null matches null; expr and the searches compare as numbers when the first non-null
// search is a number, else as texts); greatest(...) (null when any argument is null;
// compares as the first argument's kind); upper/lower change ASCII letters only;
// sf_fee_total (13 arguments): 0 when argument 8 (the amount) is 0 or less, else
// round(balance * 0.00025, 2) with a floor of 5.00, plus round(balance * 0.00002, 2) when
// argument 3 (the market) is 1; balance is argument 10. Rounding to 2 decimals is half
// away from zero on the value's decimal form (15 significant digits), so 21.125 -> 21.13.
// On PostgreSQL the database itself defines them (db/pg/schema.sql) with the same results,
// except greatest, which is the server's own: it skips null arguments.
//
// Values from PostgreSQL read as from SQLite: integer types and whole numeric values as
// integers, float types and other numeric values as reals, booleans as 1/0, bytea as a
// blob, everything else as text. Result column names are the server's (lower case for
// unquoted names); a failing statement inside a transaction undoes only itself.
//
// Time limits (milliseconds, read from the environment by connectDb and reLinkDb for that
// session; a value that is not a positive number gives the default):
//     SQLBRIDGE_STATEMENT_TIMEOUT_MS  one statement, waits for another session's lock
//                                     included (default 30000): past it the statement
//                                     answers -1013 with the limit named in its text. On
//                                     SQLite a lock is waited for at most 5 s (-54) when
//                                     the limit is longer. On PostgreSQL the limit is
//                                     set with each statement, for its own transaction
//                                     only (never on the session), so a pooler in
//                                     transaction mode hands it to no other client.
//     SQLBRIDGE_SERVER_SILENCE_MS     PostgreSQL: a server that answers nothing to a
//                                     statement for this long (frozen, or its packets
//                                     dropped) is given up: -3113, then -3114 until
//                                     reLinkDb, which opens the first host of the name
//                                     that answers (default: the statement limit and
//                                     2000 more). The kernel gives up a connection whose
//                                     packets go unanswered as long (TCP keepalives and
//                                     tcp_user_timeout), also while it is idle.
//     SQLBRIDGE_CONNECT_TIMEOUT_MS    opening a session (default 10000; on PostgreSQL in
//                                     whole seconds, at least 2, for each host of the
//                                     name in turn): past it -12170.
//
// SQLBRIDGE_TRACE=FILE appends every statement run to FILE, one per line (line breaks
// inside a statement become spaces). Actions that are not statement texts are marked
// lines starting with "-- ": "-- connectDb user=U db=D", "-- reLinkDb handle=N",
// "-- disConnectDb handle=N", "-- commit handle=N", "-- rollback handle=N".
#ifndef SQLBRIDGE_SQLBRIDGE_H
#define SQLBRIDGE_SQLBRIDGE_H

#ifdef _WIN32
#define SQLBRIDGE_API __declspec(dllexport) __cdecl
#else
#define SQLBRIDGE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SQLBRIDGE_FIELD_TEXT = 1,
    SQLBRIDGE_FIELD_INTEGER = 2,
    SQLBRIDGE_FIELD_REAL = 3,
    SQLBRIDGE_FIELD_BINARY = 4
};

// dbname: a PostgreSQL server as "postgresql://HOST:PORT/DB?..." or libpq's settings
// "host=... port=... dbname=..." (Linux build; the Windows build answers -12154). The
// server checks the account itself (user and password replace those of the name);
// the session's client encoding is GBK, whatever the server stores.
// Otherwise dbname is the path of an SQLite database file (opened read-write; it must exist). When the
// database has a table sqlbridge_users(username, password), the account must match a
// row (user name compared without regard to ASCII case, password exactly), otherwise
// "ORA-01017: invalid username/password; logon denied"; without that table any account
// is accepted. Answers the handle, or -1 with the error text in errbuf (cut to errsize).
int SQLBRIDGE_API connectDb(const char* dbname, const char* user, const char* password, char* errbuf, int errsize);
// Runs one statement and answers its rows as the dataset text.
int SQLBRIDGE_API fetchSql(int handle, const char* sql, char** result);
// Frees a text handed out by this library; null is allowed.
void SQLBRIDGE_API deleteP(char* p);
// Commits pending work, closes the connection and frees the handle. 0, or -3114.
int SQLBRIDGE_API disConnectDb(int handle);
// Closes and reopens the handle's database with the same account; the handle stays.
// 0, or a negative code with the error text in errbuf (the handle then answers -3114
// until a later reLinkDb succeeds).
int SQLBRIDGE_API reLinkDb(int handle, char* errbuf, int errsize);
// Runs one statement of any kind; rows of a query are discarded. *result stays null on success.
int SQLBRIDGE_API executeSql(int handle, const char* sql, char** result);
// fetchSql answering at most maxRows rows (maxRows <= 0: all).
int SQLBRIDGE_API fetchSqlEx(int handle, const char* sql, char** result, int maxRows);
// Runs statements separated by ';' (quotes, quoted names and comments respected) in
// order, stopping at the first failure; earlier statements keep their effect.
int SQLBRIDGE_API batchExecuteSql(int handle, const char* sqls, char** result);
// executeSql that also answers the number of rows a data-changing statement changed.
int SQLBRIDGE_API executeSqlEx(int handle, const char* sql, char** result, int* affected);
int SQLBRIDGE_API commit(int handle);
int SQLBRIDGE_API rollback(int handle);
// The same dataset text as fetchSql and fetchSqlEx.
int SQLBRIDGE_API fetchSqlIF2(int handle, const char* sql, char** result);
int SQLBRIDGE_API fetchSqlExIF2(int handle, const char* sql, char** result, int maxRows);

// Time spent inside the fetch functions (all four) since load or the last reset, in
// nanoseconds, and the number of calls; either pointer may be null.
void SQLBRIDGE_API sqlbridgeFetchStats(unsigned long long* totalNanos, unsigned long long* calls);
void SQLBRIDGE_API sqlbridgeResetStats(void);

#ifdef __cplusplus
}
#endif

#endif
