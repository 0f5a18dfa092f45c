// check's configuration group: if-config.xml read once as the library reads it, every
// key, default and rule the library's own (config/Settings.h).
#include <sys/stat.h>

#include <cstring>

#include <rapidxml/rapidxml.hpp>

#include "CheckGroups.h"
#include "HostOs.h"
#include "StrictXml.h"
#include "config/PasswordCipher.h"
#include "text/Encoding.h"
#include "text/ReadNumber.h"

namespace morelhost {

namespace {

// The path ("db/dbname") of the first element or attribute whose text holds a byte from 0x80.
bool FirstNonAsciiValue(const rapidxml::xml_node<>* node, const std::string& path, std::string* where) {
    // Walks the siblings in document order and, for each element, looks at its own text, then its
    // attributes, then its children, so the first hit is the first in that order.
    for (; node; node = node->next_sibling()) {
        // Comments and other nodes that are not elements are passed over: characters beyond ASCII
        // in them change no setting.
        if (node->type() != rapidxml::node_element) continue;
        const std::string name(node->name(), node->name_size());
        const std::string here = path.empty() ? name : path + "/" + name;
        // The cast matters where char is signed: a byte such as 0xB0 would otherwise be negative
        // and fail the comparison with 0x80.
        auto beyond = [](const char* p, size_t n) {
            for (size_t i = 0; i < n; ++i)
                if ((unsigned char)p[i] >= 0x80) return true;
            return false;
        };
        const std::string value = NodeText(node);
        // The comma stores the path and then answers true. An attribute is written after an @, as
        // in "db@name".
        if (beyond(value.data(), value.size())) return *where = here, true;
        for (auto* a = node->first_attribute(); a; a = a->next_attribute())
            if (beyond(a->value(), a->value_size()))
                return *where = here + "@" + std::string(a->name(), a->name_size()), true;
        // The path grows with the depth: below "db", an element dbname is reported as "db/dbname".
        if (FirstNonAsciiValue(node->first_node(), here, where)) return true;
    }
    return false;
}

// The file must be GBK: what an editor saves as UTF-8 reads as other texts.
void CheckEncoding(CheckState& s, Group& g, const text::EncodingFound& e) {
    // With or without a byte-order mark the verdict is the same; only the advice differs. UTF-16
    // does not get this far, since CheckConfigGroup refuses it before parsing.
    const bool utf8 = e.encoding == text::Encoding::kUtf8 || e.encoding == text::Encoding::kUtf8Bom;
    const std::string name = text::EncodingName(e.encoding);
    const std::string convert = std::string("save it as GBK: ") +
                                (e.encoding == text::Encoding::kUtf8Bom
                                     ? "remove the byte-order mark, then iconv -f UTF-8 -t GBK"
                                     : "iconv -f UTF-8 -t GBK") +
                                ", or Notepad's Save As with the encoding ANSI on a Chinese Windows";
    // ASCII bytes mean the same in GBK and UTF-8, so a pure ASCII file needs no conversion.
    if (!utf8) {
        g.Add("config.encoding", CheckStatus::kOk,
            e.encoding == text::Encoding::kAscii ? "ASCII only (the same in GBK)" : "GBK");
        return;
    }
    std::string where;
    // A UTF-8 file fails only when a value or an attribute is affected. A Chinese character takes
    // three bytes in UTF-8 and two in GBK, so such a value turns into another text, while ASCII
    // values read alike and earn a warning only.
    if (e.bBeyondAscii && FirstNonAsciiValue(s.config.doc.first_node(), "", &where))
        g.Add("config.encoding", CheckStatus::kFail, name + ": " + where + " holds characters beyond ASCII, which the library reads as GBK",
            convert + ": the library reads every text as GBK, so the value it uses is not the one written");
    else
        g.Add("config.encoding", CheckStatus::kWarn,
            name + (e.bBeyondAscii ? ", characters beyond ASCII in comments only" : ", ASCII otherwise") +
                ": the library reads the settings alike",
            convert + " before a value with characters beyond ASCII is written in it");
}

// db/sessions as the library reads it; whether the server allows as many is db.sessions.
void CheckSessionsKey(CheckState& s, Group& g) {
    auto* n = FindUnderFirstElement(s.config.doc, kCfgDbSessions);
    const std::string t = NodeText(n);
    // v is the count the library will use, already settled by ReadDbSettings, so this must run
    // after it. The text is parsed again only to tell whether what was written is a valid count:
    // "0" parses but is below 1, so the warning quotes "0" and names v as the count in force.
    const int32_t v = s.settings.iSessions;
    int32_t written = 0;
    if (!n || t.empty()) {
        g.Add("config.db/sessions", CheckStatus::kOk, std::string(n ? "empty" : "absent") + ": 1 (one database session)");
    } else if (!text::ParseStrictInt(t, &written) || written < 1 || written > CFG_MAX_DB_SESSIONS) {
        g.Add("config.db/sessions", CheckStatus::kWarn,
            "\"" + U(t) + "\" is not a count of 1 to " + std::to_string(CFG_MAX_DB_SESSIONS),
            "the library opens at most " + std::to_string(v) + "; write the number of host threads that call at once");
    } else {
        g.Add("config.db/sessions", CheckStatus::kOk, v == 1 ? std::string("1 (one database session)")
                                               : std::to_string(v) + " database sessions at most, opened as calls need them");
    }
}

void CheckDbKeys(CheckState& s, Group& g) {
    // The connection's reading: the first element's <db>; an element missing in it counts as empty.
    if (!ReadDbSettings(s.config.doc, s.settings)) {
        // This name is not among those the group declared. The declared db checks are left to the
        // group's destructor to skip, and the caller goes on with the Tuxedo keys and the
        // intervals.
        g.Add("config.db", CheckStatus::kFail, "no <db> element",
            "write <db> with dbname, username, password and encryptkey: without it the library opens no "
            "connection and every call answers ORA-03114");
        return;
    }
    const std::string& name = s.settings.szDbName;
    const std::string& user = s.settings.szUserName;
    // An empty database name is a failure because the database group cannot go on without it. An
    // empty user name is a warning only: the connection is still tried with it.
    g.Add("config.db/dbname", name.empty() ? CheckStatus::kFail : CheckStatus::kOk, name.empty() ? "empty" : "\"" + U(name) + "\"",
        name.empty() ? "name the database (an SQLite file, or the server)" : "");
    g.Add("config.db/username", user.empty() ? CheckStatus::kWarn : CheckStatus::kOk, user.empty() ? "empty" : "\"" + U(user) + "\"",
        user.empty() ? "name the limited account" : "");
    // The length is judged first, since a key that is too long makes the other two cases
    // pointless. The report gives the length of the key, not the key itself.
    if (s.settings.szEncryptKey.size() > CIPHER_MAX_KEY)
        g.Add("config.db/encryptkey", CheckStatus::kFail, std::to_string(s.settings.szEncryptKey.size()) + " characters",
            "the cipher takes at most " + std::to_string(CIPHER_MAX_KEY) +
                ": passwords are neither encrypted nor decrypted with it");
    else if (s.settings.bKeyWasEmpty)
        g.Add("config.db/encryptkey", CheckStatus::kOk,
            FindUnderFirstElement(s.config.doc, kCfgEncryptKey) ? "built-in" : "absent: built-in");
    else
        g.Add("config.db/encryptkey", CheckStatus::kOk, "set, " + std::to_string(s.settings.szEncryptKey.size()) + " characters");

    // The password node may be null here, before the test below: NodeText must go on accepting a
    // null node, here and for the other keys that may be absent.
    const size_t stored = NodeText(s.settings.pPassword).size();
    // Starts out usable, also for an absent password, which is tried as an empty one. Only the two
    // cases that yield no password clear it, and CheckDatabaseGroup then makes no connection
    // attempt.
    s.passwordOk = true;
    if (!s.settings.pPassword) {
        g.Add("config.db/password", CheckStatus::kWarn, "absent: empty", "write the limited account's password");
    } else if (s.settings.ePassword == PASSWORD_UNDECRYPTABLE) {
        s.passwordOk = false;
        // The stored length picks the advice: at exactly 32 characters the form is right and the
        // key is to blame; at 30, say, the text was cut or is no encrypted form, whatever the key.
        g.Add("config.db/password", CheckStatus::kFail, "encrypted form of " + std::to_string(stored) + " characters",
            stored == CIPHER_TEXT_LEN ? "the key cannot decrypt it: the library connects with an empty password"
                                      : "it must be exactly 32: the library connects with an empty password; "
                                        "write the plain password");
    } else if (s.settings.ePassword == PASSWORD_ENCRYPTED) {
        // A right form does not prove the right key: decryption with another key can succeed and
        // yield garbage. The decrypted text is therefore also tested for being a plausible
        // password.
        if (DecryptsToPassword(NodeText(s.settings.pPassword), s.settings.szEncryptKey)) {
            g.Add("config.db/password", CheckStatus::kOk, "encrypted");
        } else {
            s.passwordOk = false;
            g.Add("config.db/password", CheckStatus::kFail,
                std::string("encrypted, but it decrypts to no password with the key in use (") +
                    (s.settings.bKeyWasEmpty ? "the built-in key" : "db/encryptkey") +
                    "): the text is not printable or runs past its end",
                "the key is the likely cause: write in db/encryptkey the key the password was encrypted with, or "
                "write the plain password in db/password (the library encrypts it); the database refuses the "
                "account and the library ends the server's process (exit -1)");
        }
    } else if (s.settings.ePassword == PASSWORD_PLAIN && !s.configWritable) {
        // This branch must come before the final one, which promises that the password is replaced
        // at the first start. It depends on configWritable, which CheckConfigGroup sets before it
        // calls this function. A password the library keeps plain anyway is not caught here,
        // because no rewrite of it is expected.
        g.Add("config.db/password", CheckStatus::kFail,
            "plain, " + std::to_string(stored) + " characters, and " + s.configPath + " cannot be written (" +
                s.configWriteError + ")",
            "make if-config.xml writable for the server's account, or write the encrypted form yourself "
            "('morel-host encrypt PASSWORD', with the key in use): the library replaces the plain password "
            "at the first start and cannot, so it stays plain on disk and the log names the failed write");
    } else if (s.settings.ePassword == PASSWORD_PLAIN_KEPT) {
        g.Add("config.db/password", CheckStatus::kWarn, "plain, " + std::to_string(stored) + " characters",
            "the library cannot encrypt it (at most " + std::to_string(CIPHER_MAX_PLAIN) +
                " characters, a key of at most " + std::to_string(CIPHER_MAX_KEY) + "): it stays plain in the file");
    } else {
        // What remains is a plain password that can be encrypted, in a file that can be written.
        // Only its length is shown.
        g.Add("config.db/password", CheckStatus::kOk, "plain, " + std::to_string(stored) +
                                            " characters (replaced by its encrypted form at the first start)");
    }
    // Comes last, as it reads the session count that ReadDbSettings put in the settings; without a
    // <db> element it is not reached.
    CheckSessionsKey(s, g);
}

void CheckTuxedoKeys(CheckState& s, Group& g) {
    // The configuration record's reading: below the root if-config.
    if (auto* ip = FindConfigPath(s.config.doc, kCfgTuxedoIp.szPath)) {
        const std::string text = NodeText(ip);
        // The address in use can differ from the text written, as it also depends on the server
        // type. It is the address in use that is judged below, and a failure shows both.
        std::string used = TuxedoAddressFor(text, ServerTypeIsTuxedo());
        size_t colon = used.rfind(':');
        // There must be a host before the last colon and nothing but digits after it: "host1:7110"
        // gives "host1" and "7110", while "host1:" and ":7110" fail. The npos test has to come
        // first, because npos + 1 wraps round to 0. The size of the port number is not judged.
        bool good = colon != std::string::npos && colon > 0 && colon + 1 < used.size() &&
                    used.find_first_not_of("0123456789", colon + 1) == std::string::npos;
        if (good) {
            s.tuxHost = used.substr(0, colon);
            s.tuxPort = used.substr(colon + 1);
            g.Add("config.Q9AppServer/TuxedoIp", CheckStatus::kOk, "\"" + U(text) + "\"");
        } else {
            g.Add("config.Q9AppServer/TuxedoIp", CheckStatus::kFail,
                "\"" + U(text) + "\"" + (used.empty() ? "" : " (used: \"" + U(used) + "\")") + " is not host:port",
                "write the workstation listener as HOST:PORT: OnStart cannot join the Tuxedo application and "
                "answers -1");
        }
        // Kept also when the address is not host:port, unlike tuxHost and tuxPort, which are set
        // only for a good one. Code that uses the parts must therefore not take a filled
        // tuxAddress as proof that they are there.
        s.tuxAddress = used;
    } else {
        g.Add("config.Q9AppServer/TuxedoIp", CheckStatus::kWarn, "absent",
            "write the workstation listener as HOST:PORT, or OnStart answers -1 (the business calls do not need it)");
    }
    if (auto* p = FindConfigPath(s.config.doc, kCfgTuxedoPassword.szPath)) {
        std::string t = NodeText(p);
        // The password itself goes into the state for the later groups; the report names only its
        // length.
        s.tuxPassword = t;
        g.Add("config.Q9AppServer/TuxedoPassword", CheckStatus::kOk, t.empty() ? "empty" : "plain, " + std::to_string(t.size()) + " characters");
    } else {
        g.Add("config.Q9AppServer/TuxedoPassword", CheckStatus::kOk, "absent: empty");
    }
}

void CheckIntervals(CheckState& s, Group& g) {
    // The struct holds references to the key constants, so each row ties a key to the default used
    // when it is absent or empty.
    const struct {
        const ConfigKey& key;
        int32_t dflt;
    } intervals[] = {{kCfgOpenInstrInterval, CFG_DEFAULT_OPEN_INTERVAL},
                     {kCfgCloseInstrInterval, CFG_DEFAULT_CLOSE_INTERVAL},
                     {kCfgTradeInstrInterval, CFG_DEFAULT_TRADE_INTERVAL}};
    for (const auto& iv : intervals) {
        // The label must come out exactly as the names declared in CheckConfigGroup. A difference
        // in spelling would report the check under a new name and leave the declared one as
        // skipped.
        std::string label = std::string("config.") + iv.key.szSection + "/" + iv.key.szName;
        auto* n = FindConfigPath(s.config.doc, iv.key.szPath);
        std::string t = NodeText(n);
        int32_t v = iv.dflt;
        // v holds the default until IntervalOf replaces it. The test of n comes first, so an
        // absent key does not depend on how an empty text is read.
        if (!n || !IntervalOf(t, v)) {
            g.Add(label, CheckStatus::kOk, std::string(n ? "empty" : "absent") + ": built-in " + std::to_string(iv.dflt));
            continue;
        }
        // v is already the raised value, so the raw text is read again to see whether raising took
        // place. With a minimum of 5, for example, a written 3 gives v = 5, and only the raw
        // reading still shows the 3.
        if (text::AtoiRule(t.c_str()) < CFG_MIN_INTERVAL)
            g.Add(label, CheckStatus::kWarn, "\"" + U(t) + "\" is below " + std::to_string(CFG_MIN_INTERVAL),
                "the library raises it to " + std::to_string(v));
        else
            g.Add(label, CheckStatus::kOk, std::to_string(v));
    }
}

// Finds the reason and line of a refusal that ReadConfigDocument reports only as a failure. The
// file is read and parsed afresh, so its contents may have changed in between, and a failed read
// is answered as such.
std::string ParseError(const std::string& path) {
    // Read as the library reads it: once, never waiting on what is not a regular file.
    std::vector<char> text;
    if (platform::ReadRegularFile(path, text, nullptr) != platform::FileFault::kNone)
        return "it changed while it was read";
    // rapidxml takes a zero-terminated text and has no length argument, so without this byte it
    // would run past the end of the buffer. It also writes into the text while parsing, which is
    // why it works on a buffer of its own.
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
    // Reached when the parse here raises no error although ReadConfigDocument refused the file, so
    // the cause is not one of syntax.
    return "nested too deeply";
}


}  // namespace

// ---- if-config.xml -------------------------------------------------------------
// Every key, default and rule below is the library's own (config/Settings.h).
void CheckConfigGroup(CheckState& s, CheckReport& r) {
    // The full list is declared up front: each return below for a missing, unreadable or malformed
    // file leaves the remaining names to be skipped with "config.file failed".
    Group g(r, "configuration",
            {"config.file", "config.encoding", "config.log/loglevel", "config.db/dbname", "config.db/username",
             "config.db/encryptkey", "config.db/password", "config.db/sessions", "config.Q9AppServer/TuxedoIp",
             "config.Q9AppServer/TuxedoPassword", "config.AutoArbi/openInstrInterval",
             "config.AutoArbi/closeInstrInterval", "config.AutoArbi/tradeInstrInterval"});
    s.configPath = ConfigFilePath();
    struct stat st;
    // An empty path is how ConfigFilePath tells that the working folder's path does not fit; it
    // must be caught before stat.
    if (s.configPath.empty()) {
        g.Add("config.file", CheckStatus::kFail, "the working folder: " + FaultText(platform::FileFault::kPathTooLong),
            "run the server in a folder of a shorter path");
        return;
    }
    if (stat(s.configPath.c_str(), &st) != 0) {
        g.Add("config.file", CheckStatus::kFail, s.configPath + ": no such file",
            "write if-config.xml in the server's working folder (see if-config.xml.example)");
        return;
    }
    // Read once, never waiting: a folder or a FIFO is refused below, never read.
    std::vector<char> bytes;
    // The fault is not looked at here. ReadConfigDocument reads the file again below, and the
    // fault it records is the one reported.
    platform::ReadRegularFile(s.configPath, bytes, nullptr);
    const text::EncodingFound encoding = text::DetectEncoding(bytes.data(), bytes.size());
    const bool utf16 = encoding.encoding == text::Encoding::kUtf16Le || encoding.encoding == text::Encoding::kUtf16Be;
    // Must come before the parse: in UTF-16 each ASCII character carries a zero byte, which a
    // parser of char text takes as the end, so the user would be told of a syntax error instead of
    // the encoding.
    if (utf16) {
        g.Add("config.file", CheckStatus::kFail,
            s.configPath + ": saved as " + text::EncodingName(encoding.encoding) + "; the library reads GBK only",
            std::string("save it as GBK (iconv -f ") + text::IconvName(encoding.encoding) +
                " -t GBK, or Notepad's Save As with the encoding ANSI on a Chinese Windows): the library reads "
                "no setting from it and the first call answers a database error");
        return;
    }
    // Two kinds of failure are kept apart: a fault means the file could not be read; no fault
    // means it was read but refused by the parser, and then ParseError supplies the reason.
    if (!ReadConfigDocument(s.configPath, s.config)) {
        if (s.config.fault != platform::FileFault::kNone)
            g.Add("config.file", CheckStatus::kFail, s.configPath + ": " + FaultText(s.config.fault),
                "make it a regular file the server may read: the library reads no setting from it and the first "
                "call answers a database error");
        else
            g.Add("config.file", CheckStatus::kFail, s.configPath + ": not well-formed XML (" + ParseError(s.configPath) + ")",
                "fix the file: the library reads no setting from it and the first call answers a database error");
        return;
    }
    // Runs on the bytes read above, which the parser has not touched, as it changes the text it
    // works on. The result is used only once an element is known to exist.
    const StrictXmlResult strict = CheckStrictXml(bytes.data(), bytes.size());
    const rapidxml::xml_node<>* root = s.config.doc.first_node();
    if (!root) {
        g.Add("config.file", CheckStatus::kFail, s.configPath + ": holds no element", "write the settings under <" CONFIG_ROOT ">");
        return;
    }
    // Set before the form of the file is judged: a file that draws only a warning is still read by
    // the library, so the database and log checks go on with it. The returns above leave it unset.
    s.configRead = true;
    std::string rootName(root->name(), root->name_size());
    // Faulty form takes precedence over a wrong root name, as one check gets one result. Neither
    // stops the checks of the keys below.
    if (!strict.ok)
        g.Add("config.file", CheckStatus::kWarn,
            s.configPath + ": the library reads it, but it is not well-formed XML: " + U(strict.reason) +
                " at line " + std::to_string(strict.line),
            "fix it: the library's parser passes over it, other programs that share the file may refuse it, "
            "and the library's first rewrite of the file prints it otherwise");
    else if (!s.config.doc.first_node(CONFIG_ROOT))
        g.Add("config.file", CheckStatus::kWarn, s.configPath + ": well-formed, but the root is <" + rootName + ">",
            "name the root element " CONFIG_ROOT ": the log level (" + std::to_string(CFG_DEFAULT_LOG_LEVEL) +
                " meanwhile), the Tuxedo address and password and the intervals are read only under it");
    else
        g.Add("config.file", CheckStatus::kOk, s.configPath + ": well-formed");
    CheckEncoding(s, g, encoding);
    // Must run before CheckDbKeys, which uses both the answer and the error text to judge a plain
    // password.
    s.configWritable = os::FileWritable(s.configPath, &s.configWriteError);

    if (auto* n = FindConfigPath(s.config.doc, kCfgLogLevel.szPath)) {
        std::string t = NodeText(n);
        size_t digits = t.find_first_of("0123456789");
        // The first digit may have only blanks and signs before it: " 3" passes, while "abc3" and
        // a text without digits warn. The size is not judged here: a written 9 passes, and
        // log.level then shows that it delivers no line.
        if (digits == std::string::npos || t.find_first_not_of(" \t+-") < digits)
            g.Add("config.log/loglevel", CheckStatus::kWarn, "\"" + U(t) + "\" is not a number",
                "the library reads it as " + std::to_string(text::AtoiRule(t.c_str())) +
                    " and delivers every line, debug included: write 0 to 4");
        else
            g.Add("config.log/loglevel", CheckStatus::kOk, "\"" + U(t) + "\"");
    } else {
        g.Add("config.log/loglevel", CheckStatus::kOk, "absent: built-in " + std::to_string(CFG_DEFAULT_LOG_LEVEL));
    }

    // The keys are independent of each other, so a failure in one group of them does not stop the
    // next. The database keys leave the settings and passwordOk behind for the database group.
    CheckDbKeys(s, g);
    CheckTuxedoKeys(s, g);
    CheckIntervals(s, g);
}


}  // namespace morelhost
