// Why the database refused a connection or a statement, as pure rules: the Oracle code
// in the database library's error text, the cause and the fix that each refusal has of
// its own (a lock, no listener, an access rule, an expired or locked account, sessions
// exhausted, a wrong database name, a wrong password), and the database file the
// library opens itself judged before it reads as a missing table.
// Every function may be called from any thread.
// Folder rule: deploy/ includes platform/ and text/ only.
#ifndef MOREL_DEPLOY_DBREFUSAL_H
#define MOREL_DEPLOY_DBREFUSAL_H

#include <string>
#include <vector>

// The code of the first "ORA-NNNNN" in a text, negative (-12541); 0 when there is none.
int OracleCodeOf(const std::string& szText);

struct DbRefusal {
    int iCode;            // -54, -12541, ...
    const char* szCause;  // what the refusal means for this deployment
    const char* szFix;    // what the operator does about it
};
// The refusal of that code; null for a code without a rule of its own.
const DbRefusal* RefusalOf(int iCode);

// db/dbname names a file the database library opens itself, not a server (a
// "postgresql://" URI or libpq's "key=value" settings).
bool NamesDatabaseFile(const std::string& szDbName);

enum class DbFileFault { kNone, kMissing, kEmpty, kForeign };
// The file as the database library will find it: absent, empty (0 bytes), or not an
// SQLite database by its header. szStart receives its first bytes (up to 16) shown as
// printable ASCII, dots elsewhere, for a foreign one.
DbFileFault DatabaseFileFault(const std::string& szPath, std::string* szStart);

// The hosts of a multi-host PostgreSQL URI ("postgresql://h1:p1,h2:p2/db?..."), each
// "host:port" (the port "5432" where none is written); empty for a URI of one host or
// any other name. szSingle receives, for each host, the same URI naming it alone
// (target_session_attrs dropped).
bool UriHosts(const std::string& szDbName, std::vector<std::string>* hosts, std::vector<std::string>* singles);

#endif
