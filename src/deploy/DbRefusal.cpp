// The database's refusals, the database file, multi-host URIs.
#include "deploy/DbRefusal.h"

#include <cstdio>
#include <cstring>

// Turns what a database reports, and what db/dbname holds, into answers an operator can act on.
// OracleCodeOf reduces an error text to a negative code, and RefusalOf looks that code up in the
// constant table for its cause and fix. Apart from that path, NamesDatabaseFile tells a file from
// server settings, DatabaseFileFault judges such a file by its first bytes, and UriHosts splits a
// multi-host URI into URIs of one host. The functions share no changing state and need no order of
// calls.
int OracleCodeOf(const std::string& szText) {
    const size_t at = szText.find("ORA-");
    if (at == std::string::npos) return 0;
    int code = 0, digits = 0;
    // Stopping after five digits keeps the number far inside an int. Leading zeros count as
    // digits: "ORA-00054" uses all five and gives 54, and "ORA-123456" stops at 12345.
    for (size_t i = at + 4; i < szText.size() && digits < 5 && szText[i] >= '0' && szText[i] <= '9'; ++i, ++digits)
        code = code * 10 + (szText[i] - '0');
    return digits ? -code : 0;
}

namespace {

// Each code stands here once, in the negative form OracleCodeOf returns. The search takes the
// first match, so a second row with the same code would never be seen.
const DbRefusal kRefusals[] = {
    {-54,
     "the database is locked: another program holds a write lock on it, such as a transaction left open, a "
     "backup, or a sqlite3 shell after BEGIN EXCLUSIVE",
     "end that program's transaction, or the program (fuser or lsof on the file names it), then check again"},
    {-12541, "no database server answers at the host and port db/dbname names: it is stopped, or the port is wrong",
     "start the database server, or correct the host and port in db/dbname (pg_isready -h HOST -p PORT tells "
     "whether one answers there)"},
    {-1045,
     "the server's access rule refuses the account from this machine (PostgreSQL: no pg_hba.conf line admits it; "
     "Oracle: no CREATE SESSION)",
     "admit the account: a pg_hba.conf line for its database, user and this machine's address, then reload the "
     "server (Oracle: GRANT CREATE SESSION TO the account); the password is not the fault"},
    {-28001, "the account's password has expired",
     "set a new password on the server (PostgreSQL: ALTER ROLE ... PASSWORD ... VALID UNTIL; Oracle: ALTER USER "
     "... IDENTIFIED BY) and write it where the library reads it (db/password, or encrypted into qzuserpassword)"},
    {-28000, "the account is locked on the server",
     "unlock it (PostgreSQL: ALTER ROLE ... LOGIN; Oracle: ALTER USER ... ACCOUNT UNLOCK); the password is not "
     "the fault"},
    {-18, "the server has no session left for anyone: max_connections is reached",
     "end idle sessions or raise the server's max_connections: the db/sessions of every server on this database, "
     "with the pools and other users, must stay below it"},
    {-2391, "the account holds as many sessions as its own limit allows",
     "raise the account's limit (PostgreSQL: ALTER ROLE ... CONNECTION LIMIT; Oracle: the profile's "
     "SESSIONS_PER_USER), or lower db/sessions of the servers that share the account"},
    {-12514, "the server does not know the database db/dbname names",
     "correct the database name in db/dbname (psql -l lists those of a PostgreSQL server)"},
    {-1017, "the server refuses the user name or the password",
     "check db/username and db/password (for the privileged account: its row in qzuserpassword)"},
    {-12154, "db/dbname names nothing the database library can open",
     "correct db/dbname: the path of the database file, a postgresql:// URI, or host=... port=... dbname=..."},
    {-16000,
     "no host db/dbname names is a primary that takes writes (target_session_attrs=read-write while every host "
     "is a standby, as between a primary's loss and a standby's promotion)",
     "promote a standby or start the primary; the library only reads, so target_session_attrs=prefer-standby "
     "(or any) also serves it from a standby"},
    {-1031, "the account lacks a right the statement needs",
     "grant it on the server: GRANT SELECT ON the table TO the account"},
};

}  // namespace

// The pointer leads into the constant table, so it stays valid while the program runs and the
// caller must not free it. The 0 of a text without a code matches no row and gives null.
const DbRefusal* RefusalOf(int iCode) {
    for (const DbRefusal& r : kRefusals)
        if (r.iCode == iCode) return &r;
    return nullptr;
}

bool NamesDatabaseFile(const std::string& szDbName) {
    // A name shorter than the prefix is compared as far as it goes and simply differs, so no
    // length check is needed.
    if (szDbName.compare(0, 13, "postgresql://") == 0 || szDbName.compare(0, 11, "postgres://") == 0) return false;
    return szDbName.find('=') == std::string::npos;
}

DbFileFault DatabaseFileFault(const std::string& szPath, std::string* szStart) {
    // Binary mode keeps Windows from translating line ends, which would change the bytes compared
    // below.
    FILE* f = fopen(szPath.c_str(), "rb");
    if (!f) return DbFileFault::kMissing;
    unsigned char head[16];
    const size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    if (n == 0) return DbFileFault::kEmpty;
    static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    // The length is tested first because a shorter file leaves the rest of head unset. The 16
    // bytes include the closing zero, so memcmp is used and not a string comparison.
    if (n == sizeof head && memcmp(head, kMagic, sizeof head) == 0) return DbFileFault::kNone;
    // szStart may be null, and for the other results it keeps whatever the caller had in it.
    if (szStart) {
        szStart->clear();
        for (size_t i = 0; i < n; ++i) *szStart += head[i] >= 0x20 && head[i] < 0x7f ? (char)head[i] : '.';
    }
    return DbFileFault::kForeign;
}

bool UriHosts(const std::string& szDbName, std::vector<std::string>* hosts, std::vector<std::string>* singles) {
    hosts->clear();
    singles->clear();
    // start is the length of the scheme, 13 or 11, and so the position where the accounts and
    // hosts begin.
    size_t start = szDbName.compare(0, 13, "postgresql://") == 0 ? 13
                   : szDbName.compare(0, 11, "postgres://") == 0 ? 11
                                                                 : std::string::npos;
    if (start == std::string::npos) return false;
    const size_t end = szDbName.find_first_of("/?", start);
    std::string authority = szDbName.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string user;
    // The last '@' ends the account part, so an earlier one stays in it. user keeps its '@' and
    // can be put before each host unchanged, or stays empty.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) user = authority.substr(0, at + 1), authority.erase(0, at + 1);
    if (authority.find(',') == std::string::npos) return false;
    // The rest without target_session_attrs: each host is asked alone what it is.
    std::string rest = end == std::string::npos ? std::string() : szDbName.substr(end);
    const size_t q = rest.find('?');
    if (q != std::string::npos) {
        std::string kept, params = rest.substr(q + 1);
        size_t i = 0;
        // The bound is inclusive so that the last parameter, which has no '&' after it, is still
        // handled; amp then equals the size and i steps past it.
        while (i <= params.size()) {
            size_t amp = params.find('&', i);
            if (amp == std::string::npos) amp = params.size();
            const std::string p = params.substr(i, amp - i);
            if (!p.empty() && p.compare(0, 21, "target_session_attrs=") != 0) kept += (kept.empty() ? "" : "&") + p;
            i = amp + 1;
        }
        // The '?' goes too when nothing is kept: "/db?target_session_attrs=any" becomes "/db".
        rest = rest.substr(0, q) + (kept.empty() ? "" : "?" + kept);
    }
    size_t i = 0;
    while (i <= authority.size()) {
        size_t comma = authority.find(',', i);
        if (comma == std::string::npos) comma = authority.size();
        std::string host = authority.substr(i, comma - i);
        if (!host.empty()) {
            // The colons inside a bracketed IPv6 address are not a port: "[::1]" ends in ']' and
            // becomes "[::1]:5432", while "[::1]:6000" stays as it is.
            if (host.find(':') == std::string::npos || host.back() == ']') host += ":5432";
            hosts->push_back(host);
            singles->push_back(szDbName.substr(0, start) + user + host + rest);
        }
        i = comma + 1;
    }
    // Empty pieces were skipped, so "a," passes the comma test above but counts one host and gives
    // false.
    return hosts->size() > 1;
}
