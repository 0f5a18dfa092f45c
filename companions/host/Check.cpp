// morel-host check. Each check reads what the plug-in will read by the plug-in's own
// rules: the settings of if-config.xml and the password step (config/Settings.h), the
// libraries' function tables, the server type, the connection's statements, the column
// probes and the Oracle client probe (deploy/Deployment.h), the database library's
// resolution (data/SqlBridge.h) and the reading of datasets (data/ResultSet.h). It
// calls the platform libraries beside the plug-in directly, so a refused account is
// reported here instead of ending the process, and nothing is logged.
#include "Check.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <rapidxml/rapidxml.hpp>

#include "HostLib.h"
#include "HostOs.h"
#include "StrictXml.h"
#include "WsNet.h"
#include "config/ConfigFile.h"
#include "config/PasswordCipher.h"
#include "config/Settings.h"
#include "data/ResultSet.h"
#include "data/SqlBridge.h"
#include "deploy/Deployment.h"
#include "deploy/LibraryFile.h"
#include "platform/Platform.h"
#include "text/Encoding.h"
#include "text/ReadNumber.h"
#include "tuxedo/TuxedoRuntime.h"
#include "text/SqlText.h"

namespace morelhost {

namespace {

typedef const void* (*PFN_tickFetch)(int, const char*);
typedef void (*PFN_init)(void*);

// The sessions an account may hold at once, where the server tells: "UNLIMITED", a number.
const char kSessionsLimitSql[] = "select \"LIMIT\" from user_resource_limits where resource_name = 'SESSIONS_PER_USER'";

std::string U(const std::string& gbk) { return GbkToUtf8(gbk); }

std::string Folder(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// A platform library beside the plug-in, loaded by its path.
void* LoadBeside(const std::string& pluginPath, const char* dllName, std::string* where, std::string* error) {
    *where = os::ResolvePath(Folder(pluginPath), platform::ModuleFileName(dllName));
    return os::OpenLibrary(*where, error);
}

// Why a library beside the plug-in did not load: no file, a library of another machine
// (its header read by the library's own rule), or the system's reason.
std::string NotLoaded(const std::string& where, const std::string& error, bool* wrongMachine = nullptr) {
    struct stat st;
    if (stat(where.c_str(), &st) != 0) return where + ": no such file";
    const ImageMachine found = MachineOfFile(where);
    const bool wrong = found.bKnown && !SameMachine(found, OwnMachine());
    if (wrongMachine) *wrongMachine = wrong;
    if (wrong)
        return where + ": " + MachineWord(found) + " library; the plug-in needs the " +
               std::to_string(OwnMachine().iBits) + "-bit one";
    return where + ": does not load (" + error + ")";
}

// The sessions of the exchanges, local time: Monday to Friday, 09:15 to 15:00.
const int kSessionOpen = 9 * 3600 + 15 * 60, kSessionClose = 15 * 3600;

// Seconds the quote file lags behind the feed it should follow: in a session, since it
// was written; outside, since the last session closed (a file written after that is
// not late). Negative: not late.
long QuoteLag(time_t now, time_t written) {
    struct tm t;
#if defined(_WIN32)
    localtime_s(&t, &now);
#else
    localtime_r(&now, &t);
#endif
    const int second = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    const bool weekday = t.tm_wday >= 1 && t.tm_wday <= 5;
    if (weekday && second >= kSessionOpen && second < kSessionClose) return (long)(now - written);
    // The last close: today's when it has passed, else the last weekday's before today.
    time_t close = now - second + kSessionClose;
    int wday = t.tm_wday;
    if (!weekday || second < kSessionClose) {
        do {
            close -= 24 * 3600;
            wday = (wday + 6) % 7;
        } while (wday == 0 || wday == 6);
    }
    return (long)(close - written);
}

std::string Joined(const std::vector<std::string>& parts, const char* sep = ", ") {
    std::string s;
    for (const auto& p : parts) s += (s.empty() ? "" : sep) + p;
    return s;
}

// A dataset text read as the library reads it; false (and no row) for a malformed text.
bool ReadDataset(std::string text, CResultSet& rs) {
    try {
        rs.Load(std::move(text));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The database library's functions, called directly: a refused account is reported
// here instead of ending the process, and nothing is logged.
class Database {
public:
    // The library's own resolution of all thirteen functions.
    bool Load(void* lib) { return ResolveSqlBridge(lib, m_api, nullptr) == 0; }
    // A handle >= 0, or -1 with the library's error text.
    int Connect(const std::string& db, const std::string& user, const std::string& password, std::string* error) {
        char buf[1024];
        memset(buf, 0, sizeof buf);
        int h = m_api.connectDb(db.c_str(), user.c_str(), password.c_str(), buf, (int)sizeof buf);
        if (h < 0) *error = buf;
        return h;
    }
    void Disconnect(int h) {
        if (h >= 0) m_api.disConnectDb(h);
    }
    // true with the dataset text, false with the error text (or the code).
    bool Fetch(int h, const std::string& sql, std::string* out) {
        char* p = nullptr;
        int rc = m_api.fetchSql(h, sql.c_str(), &p);
        if (rc == 0) {
            *out = p ? p : "";
        } else {
            *out = p ? std::string(p) : "error " + std::to_string(rc);
        }
        if (p) m_api.deleteP(p);
        return rc == 0;
    }
    // Fetch, and the answer read into rs; false with the error text in out when either fails.
    bool Query(int h, const std::string& sql, CResultSet& rs, std::string* out) {
        if (!Fetch(h, sql, out)) return false;
        if (ReadDataset(*out, rs)) return true;
        *out = "not a dataset: " + out->substr(0, 80);
        return false;
    }

private:
    SqlBridgeApi m_api;
};

class Checker {
public:
    explicit Checker(const CheckOptions& o) : m_o(o) {}

    std::vector<CheckItem> Run() {
        CheckPlugin();
        CheckWorkdir();
        CheckConfig();
        CheckDatabase();
        CheckOracleClient();
        CheckQuotes();
        CheckTuxedo();
        CheckLog();
        if (m_db >= 0) m_database.Disconnect(m_db);
        return m_items;
    }

private:
    void Add(const std::string& name, const char* status, const std::string& found, const std::string& todo = "") {
        m_items.push_back({name, status, found, todo});
    }

    // ---- the plug-in ---------------------------------------------------------------
    void CheckPlugin() {
        Plugin plugin;
        std::string error;
        if (!plugin.Load(m_o.pluginPath, &error)) {
            const ImageMachine found = MachineOfFile(m_o.pluginPath);
            if (found.bKnown && !SameMachine(found, OwnMachine()))
                Add("plugin", "fail",
                    m_o.pluginPath + ": " + MachineWord(found) + " library; the " + std::to_string(OwnMachine().iBits) +
                        "-bit server needs the " + std::to_string(OwnMachine().iBits) + "-bit plug-in",
                    "take morel_data.dll of the release package");
            else
                Add("plugin", "fail", m_o.pluginPath + ": " + error, "put the plug-in beside morel-host or name it with --lib");
            return;
        }
        Add("plugin", "ok", m_o.pluginPath + ": loads, seven entry points, GetLibVersion \"" + U(plugin.Version()) + "\"");
    }

    // ---- the working folder ----------------------------------------------------------
    // The host writes its log there, and the library replaces if-config.xml through a
    // new file beside it. One file is made and removed at once to tell.
    void CheckWorkdir() {
        const std::string dir = os::CurrentDir();
        std::string why;
        if (os::FolderTakesNewFile(dir, &why))
            Add("workdir", "ok", dir + ": files can be made in it");
        else
            Add("workdir", "fail", dir + ": no file can be made in it (" + why + ")",
                "give the server's account the right to write in its working folder: the host writes its log "
                "there (morel-host.log) and the library rewrites if-config.xml through a new file beside it");
    }

    // ---- if-config.xml -------------------------------------------------------------
    // Every key, default and rule below is the library's own (config/Settings.h).
    void CheckConfig() {
        m_configPath = ConfigFilePath();
        struct stat st;
        if (m_configPath.empty()) {
            Add("config.file", "fail", "the working folder: " + FaultText(platform::FileFault::kPathTooLong),
                "run the server in a folder of a shorter path");
            return;
        }
        if (stat(m_configPath.c_str(), &st) != 0) {
            Add("config.file", "fail", m_configPath + ": no such file",
                "write if-config.xml in the server's working folder (see if-config.xml.example)");
            return;
        }
        // Read once, never waiting: a folder or a FIFO is refused below, never read.
        std::vector<char> bytes;
        platform::ReadRegularFile(m_configPath, bytes, nullptr);
        const text::EncodingFound encoding = text::DetectEncoding(bytes.data(), bytes.size());
        const bool utf16 = encoding.encoding == text::Encoding::kUtf16Le || encoding.encoding == text::Encoding::kUtf16Be;
        if (utf16) {
            Add("config.file", "fail",
                m_configPath + ": saved as " + text::EncodingName(encoding.encoding) + "; the library reads GBK only",
                std::string("save it as GBK (iconv -f ") + text::IconvName(encoding.encoding) +
                    " -t GBK, or Notepad's Save As with the encoding ANSI on a Chinese Windows): the library reads "
                    "no setting from it and the first call answers a database error");
            return;
        }
        if (!ReadConfigDocument(m_configPath, m_config)) {
            if (m_config.fault != platform::FileFault::kNone)
                Add("config.file", "fail", m_configPath + ": " + FaultText(m_config.fault),
                    "make it a regular file the server may read: the library reads no setting from it and the first "
                    "call answers a database error");
            else
                Add("config.file", "fail", m_configPath + ": not well-formed XML (" + ParseError() + ")",
                    "fix the file: the library reads no setting from it and the first call answers a database error");
            return;
        }
        const StrictXmlResult strict = CheckStrictXml(bytes.data(), bytes.size());
        const rapidxml::xml_node<>* root = m_config.doc.first_node();
        if (!root) {
            Add("config.file", "fail", m_configPath + ": holds no element", "write the settings under <" CONFIG_ROOT ">");
            return;
        }
        m_configRead = true;
        std::string rootName(root->name(), root->name_size());
        if (!strict.ok)
            Add("config.file", "warn",
                m_configPath + ": the library reads it, but it is not well-formed XML: " + U(strict.reason) +
                    " at line " + std::to_string(strict.line),
                "fix it: the library's parser passes over it, other programs that share the file may refuse it, "
                "and the library's first rewrite of the file prints it otherwise");
        else if (!m_config.doc.first_node(CONFIG_ROOT))
            Add("config.file", "warn", m_configPath + ": well-formed, but the root is <" + rootName + ">",
                "name the root element " CONFIG_ROOT ": the log level (" + std::to_string(CFG_DEFAULT_LOG_LEVEL) +
                    " meanwhile), the Tuxedo address and password and the intervals are read only under it");
        else
            Add("config.file", "ok", m_configPath + ": well-formed");
        CheckEncoding(encoding);
        m_configWritable = os::FileWritable(m_configPath, &m_configWriteError);

        if (auto* n = FindConfigPath(m_config.doc, kCfgLogLevel.szPath)) {
            std::string t = NodeText(n);
            size_t digits = t.find_first_of("0123456789");
            if (digits == std::string::npos || t.find_first_not_of(" \t+-") < digits)
                Add("config.log/loglevel", "warn", "\"" + U(t) + "\" is not a number",
                    "the library reads it as " + std::to_string(text::AtoiRule(t.c_str())) +
                        " and delivers every line, debug included: write 0 to 4");
            else
                Add("config.log/loglevel", "ok", "\"" + U(t) + "\"");
        } else {
            Add("config.log/loglevel", "ok", "absent: built-in " + std::to_string(CFG_DEFAULT_LOG_LEVEL));
        }

        CheckDbKeys();
        CheckTuxedoKeys();
        CheckIntervals();
    }

    // The file must be GBK: what an editor saves as UTF-8 reads as other texts.
    void CheckEncoding(const text::EncodingFound& e) {
        const bool utf8 = e.encoding == text::Encoding::kUtf8 || e.encoding == text::Encoding::kUtf8Bom;
        const std::string name = text::EncodingName(e.encoding);
        const std::string convert = std::string("save it as GBK: ") +
                                    (e.encoding == text::Encoding::kUtf8Bom
                                         ? "remove the byte-order mark, then iconv -f UTF-8 -t GBK"
                                         : "iconv -f UTF-8 -t GBK") +
                                    ", or Notepad's Save As with the encoding ANSI on a Chinese Windows";
        if (!utf8) {
            Add("config.encoding", "ok",
                e.encoding == text::Encoding::kAscii ? "ASCII only (the same in GBK)" : "GBK");
            return;
        }
        std::string where;
        if (e.bBeyondAscii && FirstNonAsciiValue(m_config.doc.first_node(), "", &where))
            Add("config.encoding", "fail", name + ": " + where + " holds characters beyond ASCII, which the library reads as GBK",
                convert + ": the library reads every text as GBK, so the value it uses is not the one written");
        else
            Add("config.encoding", "warn",
                name + (e.bBeyondAscii ? ", characters beyond ASCII in comments only" : ", ASCII otherwise") +
                    ": the library reads the settings alike",
                convert + " before a value with characters beyond ASCII is written in it");
    }

    // The path ("db/dbname") of the first element or attribute whose text holds a byte from 0x80.
    static bool FirstNonAsciiValue(const rapidxml::xml_node<>* node, const std::string& path, std::string* where) {
        for (; node; node = node->next_sibling()) {
            if (node->type() != rapidxml::node_element) continue;
            const std::string name(node->name(), node->name_size());
            const std::string here = path.empty() ? name : path + "/" + name;
            auto beyond = [](const char* p, size_t n) {
                for (size_t i = 0; i < n; ++i)
                    if ((unsigned char)p[i] >= 0x80) return true;
                return false;
            };
            const std::string value = NodeText(node);
            if (beyond(value.data(), value.size())) return *where = here, true;
            for (auto* a = node->first_attribute(); a; a = a->next_attribute())
                if (beyond(a->value(), a->value_size()))
                    return *where = here + "@" + std::string(a->name(), a->name_size()), true;
            if (FirstNonAsciiValue(node->first_node(), here, where)) return true;
        }
        return false;
    }

    void CheckDbKeys() {
        // The connection's reading: the first element's <db>; an element missing in it counts as empty.
        if (!ReadDbSettings(m_config.doc, m_settings)) {
            Add("config.db", "fail", "no <db> element",
                "write <db> with dbname, username, password and encryptkey: without it the library opens no "
                "connection and every call answers ORA-03114");
            return;
        }
        const std::string& name = m_settings.szDbName;
        const std::string& user = m_settings.szUserName;
        Add("config.db/dbname", name.empty() ? "fail" : "ok", name.empty() ? "empty" : "\"" + U(name) + "\"",
            name.empty() ? "name the database (an SQLite file, or the server)" : "");
        Add("config.db/username", user.empty() ? "warn" : "ok", user.empty() ? "empty" : "\"" + U(user) + "\"",
            user.empty() ? "name the limited account" : "");
        if (m_settings.szEncryptKey.size() > CIPHER_MAX_KEY)
            Add("config.db/encryptkey", "fail", std::to_string(m_settings.szEncryptKey.size()) + " characters",
                "the cipher takes at most " + std::to_string(CIPHER_MAX_KEY) +
                    ": passwords are neither encrypted nor decrypted with it");
        else if (m_settings.bKeyWasEmpty)
            Add("config.db/encryptkey", "ok",
                FindUnderFirstElement(m_config.doc, kCfgEncryptKey) ? "built-in" : "absent: built-in");
        else
            Add("config.db/encryptkey", "ok", "set, " + std::to_string(m_settings.szEncryptKey.size()) + " characters");

        const size_t stored = NodeText(m_settings.pPassword).size();
        m_passwordOk = true;
        if (!m_settings.pPassword) {
            Add("config.db/password", "warn", "absent: empty", "write the limited account's password");
        } else if (m_settings.ePassword == PASSWORD_UNDECRYPTABLE) {
            m_passwordOk = false;
            Add("config.db/password", "fail", "encrypted form of " + std::to_string(stored) + " characters",
                stored == CIPHER_TEXT_LEN ? "the key cannot decrypt it: the library connects with an empty password"
                                          : "it must be exactly 32: the library connects with an empty password; "
                                            "write the plain password");
        } else if (m_settings.ePassword == PASSWORD_ENCRYPTED) {
            if (DecryptsToPassword(NodeText(m_settings.pPassword), m_settings.szEncryptKey)) {
                Add("config.db/password", "ok", "encrypted");
            } else {
                m_passwordOk = false;
                Add("config.db/password", "fail",
                    std::string("encrypted, but it decrypts to no password with the key in use (") +
                        (m_settings.bKeyWasEmpty ? "the built-in key" : "db/encryptkey") +
                        "): the text is not printable or runs past its end",
                    "the key is the likely cause: write in db/encryptkey the key the password was encrypted with, or "
                    "write the plain password in db/password (the library encrypts it); the database refuses the "
                    "account and the library ends the server's process (exit -1)");
            }
        } else if (m_settings.ePassword == PASSWORD_PLAIN && !m_configWritable) {
            Add("config.db/password", "fail",
                "plain, " + std::to_string(stored) + " characters, and " + m_configPath + " cannot be written (" +
                    m_configWriteError + ")",
                "make if-config.xml writable for the server's account, or write the encrypted form yourself "
                "('morel-host encrypt PASSWORD', with the key in use): the library replaces the plain password "
                "at the first start and cannot, so it stays plain on disk and the log names the failed write");
        } else if (m_settings.ePassword == PASSWORD_PLAIN_KEPT) {
            Add("config.db/password", "warn", "plain, " + std::to_string(stored) + " characters",
                "the library cannot encrypt it (at most " + std::to_string(CIPHER_MAX_PLAIN) +
                    " characters, a key of at most " + std::to_string(CIPHER_MAX_KEY) + "): it stays plain in the file");
        } else {
            Add("config.db/password", "ok", "plain, " + std::to_string(stored) +
                                                " characters (replaced by its encrypted form at the first start)");
        }
        CheckSessionsKey();
    }

    // db/sessions as the library reads it; whether the server allows as many is db.sessions.
    void CheckSessionsKey() {
        auto* n = FindUnderFirstElement(m_config.doc, kCfgDbSessions);
        const std::string t = NodeText(n);
        const int32_t v = m_settings.iSessions;
        int32_t written = 0;
        if (!n || t.empty()) {
            Add("config.db/sessions", "ok", std::string(n ? "empty" : "absent") + ": 1 (one database session)");
        } else if (!text::ParseStrictInt(t, &written) || written < 1 || written > CFG_MAX_DB_SESSIONS) {
            Add("config.db/sessions", "warn",
                "\"" + U(t) + "\" is not a count of 1 to " + std::to_string(CFG_MAX_DB_SESSIONS),
                "the library opens at most " + std::to_string(v) + "; write the number of host threads that call at once");
        } else {
            Add("config.db/sessions", "ok", v == 1 ? std::string("1 (one database session)")
                                                   : std::to_string(v) + " database sessions at most, opened as calls need them");
        }
    }

    // The sessions the server allows the privileged account, where it tells (Oracle's
    // profile limit SESSIONS_PER_USER; the PostgreSQL model's view of the role's limit).
    void CheckSessionsAllowed(int h, const std::string& privUser) {
        const int32_t n = m_settings.iSessions;
        const std::string who = "\"" + U(privUser) + "\"";
        std::string text;
        CResultSet rs;
        if (!m_database.Query(h, kSessionsLimitSql, rs, &text) || rs.GetRowCount() == 0) {
            Add("db.sessions", "ok", std::to_string(n) + " at most; the server does not tell how many it allows " + who);
            return;
        }
        const std::string limit = rs.GetString("limit");
        int32_t allowed = 0;
        if (!text::ParseStrictInt(limit, &allowed) || allowed < 0) {
            Add("db.sessions", "ok", std::to_string(n) + " at most; the server allows " + who + " " + U(limit));
        } else if (n > allowed) {
            Add("db.sessions", "warn",
                "db/sessions " + std::to_string(n) + " is above the " + std::to_string(allowed) +
                    " sessions the server allows " + who,
                "lower db/sessions to " + std::to_string(allowed) +
                    " or below (the host's other connections on the account count too), or raise the account's "
                    "limit: a session the server refuses is not opened, and the calls share those open");
        } else {
            Add("db.sessions", "ok", std::to_string(n) + " at most, of the " + std::to_string(allowed) +
                                         " sessions the server allows " + who);
        }
    }

    void CheckTuxedoKeys() {
        // The configuration record's reading: below the root if-config.
        if (auto* ip = FindConfigPath(m_config.doc, kCfgTuxedoIp.szPath)) {
            const std::string text = NodeText(ip);
            std::string used = TuxedoAddressFor(text, ServerTypeIsTuxedo());
            size_t colon = used.rfind(':');
            bool good = colon != std::string::npos && colon > 0 && colon + 1 < used.size() &&
                        used.find_first_not_of("0123456789", colon + 1) == std::string::npos;
            if (good) {
                m_tuxHost = used.substr(0, colon);
                m_tuxPort = used.substr(colon + 1);
                Add("config.Q9AppServer/TuxedoIp", "ok", "\"" + U(text) + "\"");
            } else {
                Add("config.Q9AppServer/TuxedoIp", "fail",
                    "\"" + U(text) + "\"" + (used.empty() ? "" : " (used: \"" + U(used) + "\")") + " is not host:port",
                    "write the workstation listener as HOST:PORT: OnStart cannot join the Tuxedo application and "
                    "answers -1");
            }
            m_tuxAddress = used;
        } else {
            Add("config.Q9AppServer/TuxedoIp", "warn", "absent",
                "write the workstation listener as HOST:PORT, or OnStart answers -1 (the business calls do not need it)");
        }
        if (auto* p = FindConfigPath(m_config.doc, kCfgTuxedoPassword.szPath)) {
            std::string t = NodeText(p);
            m_tuxPassword = t;
            Add("config.Q9AppServer/TuxedoPassword", "ok", t.empty() ? "empty" : "plain, " + std::to_string(t.size()) + " characters");
        } else {
            Add("config.Q9AppServer/TuxedoPassword", "ok", "absent: empty");
        }
    }

    void CheckIntervals() {
        const struct {
            const ConfigKey& key;
            int32_t dflt;
        } intervals[] = {{kCfgOpenInstrInterval, CFG_DEFAULT_OPEN_INTERVAL},
                         {kCfgCloseInstrInterval, CFG_DEFAULT_CLOSE_INTERVAL},
                         {kCfgTradeInstrInterval, CFG_DEFAULT_TRADE_INTERVAL}};
        for (const auto& iv : intervals) {
            std::string label = std::string("config.") + iv.key.szSection + "/" + iv.key.szName;
            auto* n = FindConfigPath(m_config.doc, iv.key.szPath);
            std::string t = NodeText(n);
            int32_t v = iv.dflt;
            if (!n || !IntervalOf(t, v)) {
                Add(label, "ok", std::string(n ? "empty" : "absent") + ": built-in " + std::to_string(iv.dflt));
                continue;
            }
            if (text::AtoiRule(t.c_str()) < CFG_MIN_INTERVAL)
                Add(label, "warn", "\"" + U(t) + "\" is below " + std::to_string(CFG_MIN_INTERVAL),
                    "the library raises it to " + std::to_string(v));
            else
                Add(label, "ok", std::to_string(v));
        }
    }

    // Why a file could not be read, as check says it.
    static std::string FaultText(platform::FileFault fault) {
        switch (fault) {
            case platform::FileFault::kNone: return "read";
            case platform::FileFault::kMissing: return "no such file";
            case platform::FileFault::kNotRegular: return "not a regular file (a folder, a FIFO or a device): not read";
            case platform::FileFault::kDenied: return "cannot be read: permission denied";
            case platform::FileFault::kPathTooLong: return "the path is too long for the system, or cannot be written";
            case platform::FileFault::kChanged: return "replaced while it was read";
            case platform::FileFault::kNoSpace: return "no room on its file system";
            case platform::FileFault::kIo: break;
        }
        return "cannot be read";
    }

    std::string ParseError() const {
        // Read as the library reads it: once, never waiting on what is not a regular file.
        std::vector<char> text;
        if (platform::ReadRegularFile(m_configPath, text, nullptr) != platform::FileFault::kNone)
            return "it changed while it was read";
        text.push_back('\0');
        rapidxml::xml_document<> doc;
        try {
            doc.parse<0>(text.data());
        } catch (const rapidxml::parse_error& e) {
            size_t at = (size_t)(e.where<char>() - text.data());
            int line = 1;
            for (size_t i = 0; i < at && i < text.size(); ++i)
                if (text[i] == '\n') ++line;
            return std::string(e.what()) + " at line " + std::to_string(line);
        }
        return "nested too deeply";
    }

    // The library's server type (the working folder's ../bin holds the Tuxedo library: ELMA).
    int32_t ServerType() const { return ServerTypeOf(platform::GetCurrentDir()); }
    bool ServerTypeIsTuxedo() const { return ServerType() == SERVER_TYPE_TUXEDO; }

    // ---- the database --------------------------------------------------------------
    void CheckDatabase() {
        std::string where, error;
        void* lib = LoadBeside(m_o.pluginPath, SQLBRIDGE_MODULE_NAME, &where, &error);
        if (!lib) {
            bool wrong = false;
            std::string found = NotLoaded(where, error, &wrong);
            Add("db.library", "fail", found,
                wrong ? "put the server's own " + std::to_string(OwnMachine().iBits) +
                            "-bit database library beside the plug-in: every call answers a database error without it"
                      : "put the database library beside the plug-in: every call answers a database error without it");
            return;
        }
        std::vector<std::string> missing;
        for (const char* name : kSqlBridgeFunctions)
            if (!os::FindSymbol(lib, name)) missing.push_back(name);
        if (!missing.empty() || !m_database.Load(lib)) {
            Add("db.library", "fail", where + ": lacks " + Joined(missing),
                "the library needs all " + std::to_string(SQLBRIDGE_FUNCTION_COUNT) +
                    " functions: install the database library of the platform");
            return;
        }
        Add("db.library", "ok", where + ": loads, all " + std::to_string(SQLBRIDGE_FUNCTION_COUNT) + " functions");
        if (!m_configRead || !m_passwordOk || m_settings.szDbName.empty()) return;

        int h = m_database.Connect(m_settings.szDbName, m_settings.szUserName, m_settings.szPassword, &error);
        if (h < 0) {
            Add("db.limited", "fail",
                "\"" + U(m_settings.szUserName) + "\" on \"" + U(m_settings.szDbName) + "\" refused: " + U(error),
                "check db/dbname, db/username and db/password; the library ends the server's process (exit -1) here");
            return;
        }
        m_db = h;
        Add("db.limited", "ok", "\"" + U(m_settings.szUserName) + "\" connects to \"" + U(m_settings.szDbName) + "\"");

        // The connection's first stage, statement by statement as the library runs it.
        std::string text;
        CResultSet rs;
        const ResultField* first = nullptr;
        bool queried = m_database.Query(h, kServerVersionSql, rs, &text);
        if (!queried || !(first = rs.GetFieldByIndex(0))) {
            Add("db.version", "fail", "the server version cannot be read: " + (queried ? "no row" : U(text)),
                "the library stops here and keeps the limited account for every call");
            return;
        }
        m_serverVersion = ServerVersionOf(first->szValue);
        m_serverKnown = true;
        Add("db.version", "ok", "server version \"" + U(m_serverVersion) + "\" (its first 8 characters)");

        bool read = m_database.Query(h, kPrivilegedAccountSql, rs, &text);
        if (!read || rs.GetRowCount() == 0) {
            Add("db.privileged", "fail",
                read ? "qzuserpassword holds no row of l_user_type 5" : "qzuserpassword cannot be read: " + U(text),
                "add the privileged account (type 5) with its password encrypted by 'morel-host encrypt'; "
                "meanwhile every call runs with the limited account");
        } else {
            std::string privUser = rs.GetString("vc_user_name");
            std::string stored = rs.GetString("vc_password");
            char plain[CIPHER_MAX_PLAIN + 1];
            if (DecryptPassword(stored.c_str(), m_settings.szEncryptKey.c_str(), plain) != 0) {
                Add("db.privileged", "fail",
                    "\"" + U(privUser) + "\": the stored password (" + std::to_string(stored.size()) +
                        " characters) does not decrypt",
                    "store the 32-digit form of 'morel-host encrypt PASSWORD' (with the key in use) in vc_password");
            } else if (!DecryptsToPassword(stored, m_settings.szEncryptKey)) {
                Add("db.privileged", "fail",
                    "\"" + U(privUser) + "\" (type 5): the stored password decrypts to no password with the key in use "
                    "(the text is not printable or runs past its end)",
                    "the key is the likely cause: it was encrypted with another key than db/encryptkey (or the "
                    "built-in one); re-encrypt it with 'morel-host encrypt --key KEY PASSWORD'. The database refuses "
                    "the account and the library ends the server's process (exit -1)");
            } else {
                std::string privError;
                int ph = m_database.Connect(m_settings.szDbName, privUser, plain, &privError);
                if (ph < 0) {
                    Add("db.privileged", "fail",
                        "\"" + U(privUser) + "\" (type 5) refused with its decrypted password: " + U(privError),
                        "the stored password was encrypted with another key or is wrong: the library ends the "
                        "server's process (exit -1) here; re-encrypt it with 'morel-host encrypt'");
                } else {
                    Add("db.privileged", "ok", "\"" + U(privUser) + "\" (type 5): password decrypts, connects");
                    CheckSessionsAllowed(ph, privUser);
                    m_database.Disconnect(ph);
                }
            }
        }

        // The dictionary probes of the optional columns, as the calls run them.
        for (const OptionalColumn& c : kOptionalColumns) {
            std::string label = std::string("db.column ") + c.szTable + "." + c.szColumn;
            if (!m_database.Query(h, ColumnProbeSql(c.szTable, c.szColumn), rs, &text) || rs.GetRowCount() == 0) {
                Add(label, "warn", "the dictionary cannot be read: " + U(text), "the library then takes the column as absent");
                continue;
            }
            bool present = ColumnPresent(rs.GetString("isexist"));
            Add(label, "ok", std::string(present ? "present: " : "absent: ") + ColumnMeaning(c, present));
        }
    }

    // What the presence of an optional column changes in the replies.
    static const char* ColumnMeaning(const OptionalColumn& c, bool present) {
        if (strcmp(c.szColumn, "c_type") == 0)
            return present ? "get_purchasing_info takes the ETFs of the types it serves"
                           : "get_purchasing_info takes every ETF, whatever its type";
        return present ? "creation and redemption cash read from their own columns"
                       : "en_total_balance serves as creation and redemption cash";
    }

    // ---- the Oracle client ---------------------------------------------------------
    void CheckOracleClient() {
        bool opened = false, found = false;
        std::string home = platform::GetOracleHome(opened, found);
        const std::string sep(1, platform::PathSeparator());
        if (!found || home.empty()) {
            Add("oracle.home", "warn", "ORACLE_HOME is not set",
                "set it where the Oracle client is installed; the library looks for BIN" + sep + "orasql10.dll there");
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
            Add("oracle.home", "ok", "ORACLE_HOME = \"" + U(home) + "\", " + note);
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
            Add("oracle.client", "warn", answered + ": no client version",
                "install the Oracle client (sqlplus in ORACLE_HOME" + sep + "BIN) or start the server as administrator; " +
                    mismatch);
        } else if (m_serverKnown && !VersionsAgree(m_serverVersion, client)) {
            Add("oracle.client", "warn",
                answered + ": client version \"" + U(client) + "\", server \"" + U(TrimBlanks(m_serverVersion)) + "\"",
                "use a client of the server's version; " + mismatch);
        } else if (!m_serverKnown) {
            Add("oracle.client", "warn",
                answered + ": client version \"" + U(client) + "\", but no server version to compare it with",
                "fix the database checks first: the library compares the two at the first call");
        } else {
            Add("oracle.client", "ok", "client version \"" + U(client) + "\", the same as the server's");
        }
    }

    // ---- quotes --------------------------------------------------------------------
    void CheckQuotes() {
        std::string where, error;
        void* lib = LoadBeside(m_o.pluginPath, "tickport.dll", &where, &error);
        if (!lib) {
            bool wrong = false;
            std::string found = NotLoaded(where, error, &wrong);
            Add("quotes.library", "fail", found,
                std::string("put the server's own ") + (wrong ? std::to_string(OwnMachine().iBits) + "-bit " : "") +
                    "market-data library beside the plug-in: without it every price is missing");
            return;
        }
        auto fetch = (PFN_tickFetch)os::FindSymbol(lib, "tickFetch");
        auto init = (PFN_init)os::FindSymbol(lib, "init");
        if (!fetch) {
            Add("quotes.library", "fail", where + ": lacks tickFetch", "install the market-data library of the platform");
            return;
        }
        std::vector<std::string> missing;
        for (const char* f : {"tickFetchGz", "init"})
            if (!os::FindSymbol(lib, f)) missing.push_back(f);
        if (!missing.empty())
            Add("quotes.library", "warn", where + ": lacks " + Joined(missing), "quotes are served; the library logs it once");
        else
            Add("quotes.library", "ok", where + ": loads, tickFetch, tickFetchGz, init");

        const char* env = getenv("TICKPORT_QUOTES");
        std::string file = (env && *env) ? env : "quotes.csv";
        std::string shown = os::ResolvePath(os::CurrentDir(), file);
        struct stat st;
        std::vector<char> bytes;
        // Read once, never waiting: a FIFO, a folder or a device is refused.
        const platform::FileFault fault = platform::ReadRegularFile(file, bytes, nullptr);
        if (fault != platform::FileFault::kNone || stat(file.c_str(), &st) != 0) {
            Add("quotes.file", "fail",
                shown + ": " + FaultText(fault == platform::FileFault::kNone ? platform::FileFault::kMissing : fault),
                "write the quote file (or point TICKPORT_QUOTES at it): without it every price is missing");
            return;
        }
        int securities = 0;
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        std::string line;
        while (std::getline(in, line))
            if (line.find(',') != std::string::npos && line[0] != '#') ++securities;
        const time_t now = time(nullptr);
        long age = (long)(now - st.st_mtime);
        const std::string described =
            shown + ": " + std::to_string(securities) + " securities, written " + std::to_string(age < 0 ? 0 : age) + " s ago";
        const long lag = QuoteLag(now, st.st_mtime);
        if (!securities)
            Add("quotes.file", "warn", described, "the file holds no quote");
        else if (m_o.quoteAge > 0 && lag > m_o.quoteAge)
            Add("quotes.file", "warn",
                described + ": " + std::to_string(lag) + " s behind the feed, more than " + std::to_string(m_o.quoteAge) +
                    " s (--quote-age)",
                "the calls answer code 0 with stale prices: check the quote feed that writes the file");
        else
            Add("quotes.file", "ok", described);

        if (m_o.etf.empty()) return;
        if (m_db < 0) {
            Add("quotes.etf", "fail", "ETF " + m_o.etf + ": the database is not open", "fix the database checks first");
            return;
        }
        std::string dataset;
        CResultSet rs;
        if (!m_database.Query(m_db,
                              "select c_market_no, vc_stock_code from tetfstocklistinfo where vc_report_code = " +
                                  text::SqlQuote(m_o.etf) + " order by c_market_no, vc_stock_code",
                              rs, &dataset) ||
            rs.GetRowCount() == 0) {
            Add("quotes.etf", "fail", "ETF " + m_o.etf + ": no constituent in tetfstocklistinfo", "check the report code");
            return;
        }
        if (init) init(nullptr);
        std::vector<std::string> unquoted;
        for (; rs.HasCurrentRow(); rs.Next()) {
            std::string market = rs.GetString("c_market_no");
            std::string code = rs.GetString("vc_stock_code");
            if (!fetch(market.empty() ? '1' : market[0], code.c_str())) unquoted.push_back(market + ":" + code);
        }
        std::string found = "ETF " + m_o.etf + ": " + std::to_string(rs.GetRowCount()) + " constituents, " +
                            std::to_string(unquoted.size()) + " without a quote";
        if (unquoted.empty())
            Add("quotes.etf", "ok", found);
        else
            Add("quotes.etf", "warn", found + " (" + Joined(unquoted, " ") + ")",
                "their replies go without a real-time price: check the quote feed for them");
    }

    // ---- Tuxedo --------------------------------------------------------------------
    void CheckTuxedo() {
        std::string where, error;
        void* lib = LoadBeside(m_o.pluginPath, TUXEDO_MODULE_NAME, &where, &error);
        if (!lib) {
            bool wrong = false;
            std::string found = NotLoaded(where, error, &wrong);
            Add("tuxedo.library", "fail", found,
                std::string("put the server's own ") + (wrong ? std::to_string(OwnMachine().iBits) + "-bit " : "") +
                    "Tuxedo workstation client beside the plug-in: OnStart answers -1 without it");
        } else {
            std::vector<std::string> missing;
            for (int i = 0; i < TUXEDO_FUNCTION_COUNT; ++i)
                if (TuxedoFunctionRequired(i) && !os::FindSymbol(lib, kTuxedoFunctions[i]))
                    missing.push_back(kTuxedoFunctions[i]);
            if (missing.empty())
                Add("tuxedo.library", "ok", where + ": loads, the functions OnStart needs");
            else
                Add("tuxedo.library", "fail", where + ": lacks " + Joined(missing), "install the Tuxedo workstation client");
        }
        // The back end the start-up reads the listener address for.
        const std::string type = ServerTypeWord(ServerType());
        const std::string probe = U(ServerTypeProbePath(platform::GetCurrentDir()));
        if (ServerTypeIsTuxedo())
            Add("tuxedo.servertype", "ok", type + ": " + probe + " is absent, TuxedoIp is used up to its first \";\"");
        else
            Add("tuxedo.servertype", "ok", type + ": " + probe + " is present, TuxedoIp is used whole");
        if (m_tuxPort.empty()) return;
        wsnet::Startup();
        wsnet::Socket s = wsnet::Connect(m_tuxHost, m_tuxPort, 3000);
        std::string at = "listener " + U(m_tuxHost) + ":" + m_tuxPort + " (server type " + type + ")";
        if (s == wsnet::kNoSocket) {
            Add("tuxedo.listener", "fail", at + ": no connection",
                "start the workstation listener or correct Q9AppServer/TuxedoIp: OnStart answers -1");
            return;
        }
        wsnet::Close(s);
        Add("tuxedo.listener", "ok", at + ": accepts a connection");
        if (m_o.join && lib) Join(lib, at);
    }

    // The one action check takes: it joins the application as OnStart does (the same
    // address and password, one attempt) and leaves it at once.
    void Join(void* lib, const std::string& at) {
        TuxedoApi api;
        if (ResolveTuxedoFunctions(lib, api) != 0) return;
        const TuxedoJoin join = JoinTuxedoApplication(api, m_tuxAddress, m_tuxPassword, 1);
        if (join.iResult == 0) {
            api.tpterm();
            Add("tuxedo.join", "ok", at + ": joined the application with Q9AppServer/TuxedoPassword, and left it");
            return;
        }
        const std::string why = "error " + std::to_string(join.iErrno) + " = " + U(join.szError);
        if (join.bAllocFailed)
            Add("tuxedo.join", "fail", at + ": no TPINIT record (" + why + ")", "check the Tuxedo workstation client");
        else if (join.iErrno == TUXEDO_TPEPERM)
            Add("tuxedo.join", "fail", at + ": the application refused the password (" + why + ")",
                "write the application's password in Q9AppServer/TuxedoPassword: OnStart answers -1");
        else
            Add("tuxedo.join", "fail", at + ": the join failed (" + why + ")",
                "check the listener and Q9AppServer/TuxedoIp: OnStart answers -1");
    }

    // ---- the log -------------------------------------------------------------------
    void CheckLog() {
        // The log service's reading: below the root if-config, the default otherwise.
        int32_t level = CFG_DEFAULT_LOG_LEVEL;
        std::string why = "built-in";
        if (m_configRead && LogLevelOf(m_config.doc, level))
            why = FindConfigPath(m_config.doc, kCfgLogLevel.szPath) ? "log/loglevel" : "built-in (no log/loglevel)";
        static const char* const words[] = {"debug", "info", "warn", "error", "fatal"};
        std::string delivered = level <= 0 ? "every line" : level > 4 ? "no line" : std::string(words[level]) + " and above";
        Add("log.level", "ok", std::to_string(level) + " from " + why + ": " + delivered + " delivered to the host's log");

        const std::string path = MOREL_FALLBACK_LOG;
        struct stat st;
        bool existed = stat(path.c_str(), &st) == 0;
        FILE* f = fopen(path.c_str(), "ab");
        if (!f) {
            Add("log.fallback", "warn", path + ": cannot be written",
                "the emergency line of a failed fatal delivery is then lost; make it writable");
            return;
        }
        fclose(f);
        if (!existed) remove(path.c_str());
        Add("log.fallback", "ok", path + ": can be written");
    }

    const CheckOptions& m_o;
    std::vector<CheckItem> m_items;
    std::string m_configPath;
    ConfigDocument m_config;
    bool m_configRead = false, m_passwordOk = false, m_configWritable = true;
    std::string m_configWriteError;
    DbSettings m_settings;
    std::string m_tuxHost, m_tuxPort, m_tuxAddress, m_tuxPassword, m_serverVersion;
    bool m_serverKnown = false;
    Database m_database;
    int m_db = -1;
};

}  // namespace

std::vector<CheckItem> RunChecks(const CheckOptions& options) { return Checker(options).Run(); }

int PrintChecks(const std::vector<CheckItem>& items, bool json, FILE* out) {
    int failed = 0, warned = 0;
    for (const auto& i : items) {
        if (i.status == "fail") ++failed;
        if (i.status == "warn") ++warned;
    }
    if (json) {
        std::string s = "{\"ok\": " + std::string(failed ? "false" : "true") + ", \"failed\": " + std::to_string(failed) +
                        ", \"warned\": " + std::to_string(warned) + ", \"checks\": [";
        for (size_t k = 0; k < items.size(); ++k) {
            const CheckItem& i = items[k];
            s += std::string(k ? ", " : "") + "{\"name\": " + JsonString(i.name) + ", \"status\": " +
                 JsonString(i.status) + ", \"found\": " + JsonString(i.found) + ", \"todo\": " + JsonString(i.todo) + "}";
        }
        s += "]}\n";
        fputs(s.c_str(), out);
    } else {
        for (const auto& i : items) {
            std::string line = i.status + std::string(6 - i.status.size(), ' ') + i.name + ": " + i.found;
            if (!i.todo.empty()) line += " -> " + i.todo;
            fprintf(out, "%s\n", TerminalText(line).c_str());
        }
        fprintf(out, "check: %d failed, %d warning%s, %zu checks\n", failed, warned, warned == 1 ? "" : "s",
                items.size());
    }
    fflush(out);
    return failed ? 1 : 0;
}

}  // namespace morelhost
