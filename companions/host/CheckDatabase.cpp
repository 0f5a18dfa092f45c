// check's database group: the database library beside the plug-in, the limited
// account's connection and the statements of the connection's first stage as the
// library runs them (deploy/Deployment.h), the privileged account, the sessions the
// server allows, the dictionary probes. Then the Oracle client group.
#include <cstring>

#include "CheckGroups.h"
#include "HostOs.h"
#include "config/PasswordCipher.h"
#include "deploy/Deployment.h"
#include "deploy/LibraryFile.h"
#include "text/ReadNumber.h"

namespace morelhost {

namespace {

// The sessions an account may hold at once, where the server tells: "UNLIMITED", a number.
const char kSessionsLimitSql[] = "select \"LIMIT\" from user_resource_limits where resource_name = 'SESSIONS_PER_USER'";

// The sessions the server allows the privileged account, where it tells (Oracle's
// profile limit SESSIONS_PER_USER; the PostgreSQL model's view of the role's limit).
void CheckSessionsAllowed(CheckState& s, Group& g, int h, const std::string& privUser) {
    const int32_t n = s.settings.iSessions;
    const std::string who = "\"" + U(privUser) + "\"";
    std::string text;
    Dataset rows;
    if (!s.sql.Query(h, kSessionsLimitSql, rows, &text) || rows.Rows() == 0) {
        g.Ok("db.sessions", std::to_string(n) + " at most; the server does not tell how many it allows " + who)
            .Value("sessions", n);
        return;
    }
    const std::string limit = rows.At(0, "limit");
    int32_t allowed = 0;
    if (!text::ParseStrictInt(limit, &allowed) || allowed < 0) {
        g.Ok("db.sessions", std::to_string(n) + " at most; the server allows " + who + " " + U(limit)).Value("sessions", n);
    } else if (n > allowed) {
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
    std::string text;
    Dataset rows;
    const bool read = s.sql.Query(s.handle, kPrivilegedAccountSql, rows, &text);
    if (!read || rows.Rows() == 0) {
        g.Fail("db.privileged",
               read ? "qzuserpassword holds no row of l_user_type 5" : "qzuserpassword cannot be read: " + U(text),
               "add the privileged account (type 5) with its password encrypted by 'morel-host encrypt'; "
               "meanwhile every call runs with the limited account");
        return;
    }
    const std::string privUser = rows.At(0, "vc_user_name");
    const std::string stored = rows.At(0, "vc_password");
    char plain[CIPHER_MAX_PLAIN + 1];
    if (DecryptPassword(stored.c_str(), s.settings.szEncryptKey.c_str(), plain) != 0) {
        g.Fail("db.privileged",
               "\"" + U(privUser) + "\": the stored password (" + std::to_string(stored.size()) +
                   " characters) does not decrypt",
               "store the 32-digit form of 'morel-host encrypt PASSWORD' (with the key in use) in vc_password");
        return;
    }
    if (!DecryptsToPassword(stored, s.settings.szEncryptKey)) {
        g.Fail("db.privileged",
               "\"" + U(privUser) + "\" (type 5): the stored password decrypts to no password with the key in use "
               "(the text is not printable or runs past its end)",
               "the key is the likely cause: it was encrypted with another key than db/encryptkey (or the "
               "built-in one); re-encrypt it with 'morel-host encrypt --key KEY PASSWORD'. The database refuses "
               "the account and the library ends the server's process (exit -1)");
        return;
    }
    std::string privError;
    const int ph = s.sql.Connect(s.settings.szDbName, privUser, plain, &privError);
    if (ph < 0) {
        g.Fail("db.privileged", "\"" + U(privUser) + "\" (type 5) refused with its decrypted password: " + U(privError),
               "the stored password was encrypted with another key or is wrong: the library ends the "
               "server's process (exit -1) here; re-encrypt it with 'morel-host encrypt'");
        return;
    }
    g.Ok("db.privileged", "\"" + U(privUser) + "\" (type 5): password decrypts, connects");
    CheckSessionsAllowed(s, g, ph, privUser);
    s.sql.Disconnect(ph);
}

// What the presence of an optional column changes in the replies.
const char* ColumnMeaning(const OptionalColumn& c, bool present) {
    if (strcmp(c.szColumn, "c_type") == 0)
        return present ? "get_purchasing_info takes the ETFs of the types it serves"
                       : "get_purchasing_info takes every ETF, whatever its type";
    return present ? "creation and redemption cash read from their own columns"
                   : "en_total_balance serves as creation and redemption cash";
}

std::string ColumnCheckName(const OptionalColumn& c) { return std::string("db.column.") + c.szTable + "." + c.szColumn; }

// The dictionary probes of the optional columns, as the calls run them.
void CheckOptionalColumns(CheckState& s, Group& g) {
    for (const OptionalColumn& c : kOptionalColumns) {
        std::string text;
        Dataset rows;
        if (!s.sql.Query(s.handle, ColumnProbeSql(c.szTable, c.szColumn), rows, &text) || rows.Rows() == 0) {
            g.Warn(ColumnCheckName(c), "the dictionary cannot be read: " + U(text),
                   "the library then takes the column as absent");
            continue;
        }
        const bool present = ColumnPresent(rows.At(0, "isexist"));
        g.Ok(ColumnCheckName(c), std::string(present ? "present: " : "absent: ") + ColumnMeaning(c, present));
    }
}

// The library beside the plug-in with all its functions; false (reported) otherwise.
bool LoadDatabaseLibrary(CheckState& s, Group& g) {
    std::string where, error;
    void* lib = LoadBeside(s.options.pluginPath, SQLBRIDGE_MODULE_NAME, &where, &error);
    if (!lib) {
        bool wrong = false;
        const std::string found = NotLoaded(where, error, &wrong);
        g.Fail("db.library", found,
               wrong ? "put the server's own " + std::to_string(OwnMachine().iBits) +
                           "-bit database library beside the plug-in: every call answers a database error without it"
                     : "put the database library beside the plug-in: every call answers a database error without it");
        return false;
    }
    std::vector<std::string> missing;
    for (const char* name : kSqlBridgeFunctions)
        if (!os::FindSymbol(lib, name)) missing.push_back(name);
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
    std::vector<std::string> names = {"db.library", "db.limited", "db.version", "db.privileged", "db.sessions"};
    for (const OptionalColumn& c : kOptionalColumns) names.push_back(ColumnCheckName(c));
    Group g(r, "database", names);
    if (!LoadDatabaseLibrary(s, g)) return;
    if (!s.configRead) return g.SkipRest("if-config.xml is not read (config.file)");
    if (s.settings.szDbName.empty()) return g.SkipRest("no database is named (config.db/dbname)");
    if (!s.passwordOk) return g.SkipRest("the limited account's password is not usable (config.db/password)");

    std::string error;
    const int h = s.sql.Connect(s.settings.szDbName, s.settings.szUserName, s.settings.szPassword, &error);
    if (h < 0) {
        g.Fail("db.limited",
               "\"" + U(s.settings.szUserName) + "\" on \"" + U(s.settings.szDbName) + "\" refused: " + U(error),
               "check db/dbname, db/username and db/password; the library ends the server's process (exit -1) here");
        return;
    }
    s.handle = h;
    g.Ok("db.limited", "\"" + U(s.settings.szUserName) + "\" connects to \"" + U(s.settings.szDbName) + "\"");

    // The connection's first stage, statement by statement as the library runs it.
    std::string text;
    Dataset rows;
    const bool queried = s.sql.Query(h, kServerVersionSql, rows, &text);
    if (!queried || rows.Rows() == 0) {
        g.Fail("db.version", "the server version cannot be read: " + (queried ? std::string("no row") : U(text)),
               "the library stops here and keeps the limited account for every call");
        return;
    }
    s.serverVersion = ServerVersionOf(rows.First());
    s.serverKnown = true;
    g.Ok("db.version", "server version \"" + U(s.serverVersion) + "\" (its first 8 characters)");

    CheckPrivileged(s, g);
    g.Skip("db.sessions", "the privileged account does not connect (db.privileged)");
    CheckOptionalColumns(s, g);
}

// ---- the Oracle client ---------------------------------------------------------
void CheckOracleClientGroup(CheckState& s, CheckReport& r) {
    Group g(r, "oracle", {"oracle.home", "oracle.client"});
    bool opened = false, found = false;
    std::string home = ReadOracleHome(opened, found);
    const std::string sep(1, platform::PathSeparator());
    if (!found || home.empty()) {
        g.Warn("oracle.home", "ORACLE_HOME is not set",
            "set it where the Oracle client is installed; the library looks for BIN" + sep + "orasql10.dll there");
    } else if (!OracleHomeAbsolute(home)) {
        g.Warn("oracle.home", "ORACLE_HOME = \"" + U(home) + "\" is not an absolute path: the library does not use it",
            "set it to the full path of the Oracle client's folder");
    } else {
        std::string note;
        std::string from = OracleClientCopySource(home);
        if (platform::FileExists(OracleClientTarget(home)))
            note = "BIN" + sep + "orasql10.dll present";
        else if (from.empty())
            note = "BIN" + sep + "orasql10.dll absent";
        else
            note = "BIN" + sep + "orasql10.dll absent; the library copies " + from.substr(from.rfind(sep) + 1) +
                   " to it";
        g.Ok("oracle.home", "ORACLE_HOME = \"" + U(home) + "\", " + note);
    }

    char probe[256];
    memset(probe, 0, sizeof probe);
    // The library runs sqlplus of the Oracle home only, by its full path.
    const std::string tool = ClientProbeProgram(home);
    bool ran = !tool.empty() && platform::FileExists(tool) && RunClientProbe(tool, probe);
    std::string client;
    bool got = ran && ClientVersionOf(probe, client);
    std::string shown = U(probe);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    for (char& c : shown)
        if (c == '\n' || c == '\r') c = ' ';
    const std::string mismatch = "at the first call the library logs the error line \"" +
                                 U("重要：数据库前后台版本不一致，继续运行会产生风险") +
                                 "\"; the calls still work";
    const std::string answered =
        std::string("\"sqlplus -v\" ") + (ran ? "answered \"" + shown + "\"" : "cannot be started");
    if (!got) {
        g.Warn("oracle.client", answered + ": no client version",
            "install the Oracle client (sqlplus in ORACLE_HOME" + sep + "BIN) or start the server as administrator; " +
                mismatch);
    } else if (s.serverKnown && !VersionsAgree(s.serverVersion, client)) {
        g.Warn("oracle.client",
            answered + ": client version \"" + U(client) + "\", server \"" + U(TrimBlanks(s.serverVersion)) + "\"",
            "use a client of the server's version; " + mismatch);
    } else if (!s.serverKnown) {
        g.Warn("oracle.client",
            answered + ": client version \"" + U(client) + "\", but no server version to compare it with",
            "fix the database checks first: the library compares the two at the first call");
    } else {
        g.Ok("oracle.client", "client version \"" + U(client) + "\", the same as the server's");
    }
}


}  // namespace morelhost
