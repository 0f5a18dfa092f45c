// The keys of if-config.xml and the rules of its readers.
#include "config/Settings.h"

#include <cstring>

#include "text/ReadNumber.h"

// Defines the configuration keys and turns the text of a parsed document into usable settings. The
// functions that take a path parse the file into a document of their own and copy the values out
// before it goes away. ReadDbSettings instead works on the caller's document: it settles the key,
// runs the password step and leaves the element and its encrypted form in DbSettings. The caller
// can pass these to WriteBackPassword while that same document is still alive.
#define KEY(section, name) {section, name, CONFIG_ROOT "." section "." name}

// One declaration a section.
const ConfigKey kCfgLogLevel = KEY("log", "loglevel"), kCfgPerOpen = KEY("log", "peropen"),
                kCfgPerFile = KEY("log", "perfile"), kCfgTestPath = KEY("log", "testpath");
// KEY joins adjacent string literals at compile time, so kCfgDbName.szPath is
// "if-config.db.dbname"; both of its arguments must be literals.
const ConfigKey kCfgDbName = KEY("db", "dbname"), kCfgUserName = KEY("db", "username"),
                kCfgPassword = KEY("db", "password"), kCfgEncryptKey = KEY("db", "encryptkey"),
                kCfgDbSessions = KEY("db", "sessions");
const ConfigKey kCfgTuxedoIp = KEY("Q9AppServer", "TuxedoIp"), kCfgTuxedoPassword = KEY("Q9AppServer", "TuxedoPassword");
const ConfigKey kCfgOpenInstrInterval = KEY("AutoArbi", "openInstrInterval"),
                kCfgCloseInstrInterval = KEY("AutoArbi", "closeInstrInterval"),
                kCfgTradeInstrInterval = KEY("AutoArbi", "tradeInstrInterval");

#undef KEY

const char* BuiltInEncryptKey() { return MOREL_CIPHER_KEY; }

rapidxml::xml_node<>* FindConfigPath(rapidxml::xml_document<>& doc, const char* szPath) {
    if (!szPath || !*szPath) return nullptr;
    rapidxml::xml_node<>* node = &doc;
    const char* p = szPath;
    for (;;) {
        const char* dot = strchr(p, '.');
        size_t uLen = dot ? (size_t)(dot - p) : strlen(p);
        // The check must come before the lookup: rapidxml takes a length of 0 as a request to
        // measure the name itself, so "if-config..db" would search for an element called ".db". A
        // trailing dot ends here too.
        if (uLen == 0) return nullptr;  // an empty segment names no element
        // The segment is not terminated inside the path, hence the explicit length. The document
        // is itself a node, so the first segment needs no special case.
        node = node->first_node(p, uLen);
        if (!node) return nullptr;
        if (!dot) return node;
        p = dot + 1;
    }
}

// Only the first section of the name is searched; a key that stands in a second section of that
// name is not found.
rapidxml::xml_node<>* FindUnderFirstElement(const rapidxml::xml_document<>& doc, const ConfigKey& key) {
    rapidxml::xml_node<>* root = doc.first_node();
    rapidxml::xml_node<>* section = root ? root->first_node(key.szSection) : nullptr;
    return section ? section->first_node(key.szName) : nullptr;
}

bool LogLevelOf(const rapidxml::xml_document<>& doc, int32_t& iLevel) {
    rapidxml::xml_node<>* root = doc.first_node(CONFIG_ROOT);
    if (!root) return false;
    rapidxml::xml_node<>* section = root->first_node(kCfgLogLevel.szSection);
    // An element that is present but empty still goes through the atoi rule; the default is for a
    // missing one.
    rapidxml::xml_node<>* level = section ? section->first_node(kCfgLogLevel.szName) : nullptr;
    // No log/loglevel element: the default.
    iLevel = level ? text::AtoiRule(NodeText(level).c_str()) : CFG_DEFAULT_LOG_LEVEL;
    return true;
}

// False has two meanings for iLevel: an unreadable file sets the default, while a parsed file
// without the root leaves the caller's value, which therefore has to be initialised.
bool ReadLogLevel(const std::string& szPath, int32_t& iLevel) {
    ConfigDocument cfg;
    if (!ReadConfigDocument(szPath, cfg)) {
        iLevel = CFG_DEFAULT_LOG_LEVEL;
        return false;
    }
    return LogLevelOf(cfg.doc, iLevel);
}

bool ReadPerfSwitch(const std::string& szPath, bool& bOn, std::string& szFile) {
    ConfigDocument cfg;
    if (!ReadConfigDocument(szPath, cfg)) return false;
    if (NodeText(FindUnderFirstElement(cfg.doc, kCfgPerOpen)) == "1") {
        szFile = NodeText(FindUnderFirstElement(cfg.doc, kCfgPerFile));
        bOn = !szFile.empty();
    }
    // True says that the file was parsed, not that the switch is on. With a peropen other than "1"
    // the caller's bOn and szFile stand, so they need values beforehand.
    return true;
}

bool ReadTestPath(const std::string& szPath, std::string& szTestPath) {
    ConfigDocument cfg;
    if (!ReadConfigDocument(szPath, cfg)) return false;
    szTestPath = NodeText(FindUnderFirstElement(cfg.doc, kCfgTestPath));
    return true;
}

std::string KeyInUse(const std::string& szFileKey) { return szFileKey.empty() ? BuiltInEncryptKey() : szFileKey; }

std::string TuxedoAddressFor(const std::string& szText, bool bTuxedoBackEnd) {
    size_t uCut = szText.find(';');
    // "a;b" gives "a", and ";b" gives an empty address, not the second one.
    if (!bTuxedoBackEnd || uCut == std::string::npos) return szText;
    return szText.substr(0, uCut);
}

bool IntervalOf(const std::string& szText, int32_t& iValue) {
    if (szText.empty()) return false;
    iValue = text::AtoiRule(szText.c_str());
    // "200" becomes 500 and "1500" stays; negative numbers are raised as well, so a caller never
    // gets an interval below the minimum from a text.
    if (iValue < CFG_MIN_INTERVAL) iValue = CFG_MIN_INTERVAL;
    return true;
}

int32_t DbSessionsOf(const std::string& szText) {
    // The atoi rule; a count too long for 32 bits reads as its limit, so above the cap.
    int32_t iValue = 0;
    text::AtoiRuleFits(szText.c_str(), &iValue);
    if (iValue < 1) return CFG_DEFAULT_DB_SESSIONS;
    return iValue > CFG_MAX_DB_SESSIONS ? CFG_MAX_DB_SESSIONS : iValue;
}

// Length alone tells the forms apart: 32 characters or more count as cipher text. Plain texts of
// 17 to 31 are too long for the cipher and end as PASSWORD_PLAIN_KEPT. The array reference holds
// callers to the 33 bytes that EncryptPassword writes.
PasswordForm PasswordStep(std::string& szPassword, const std::string& szKey, char (&szCipher)[CIPHER_TEXT_LEN + 1]) {
    if (szPassword.size() >= CIPHER_TEXT_LEN) {
        // Refused: not exactly 32 characters, or a key longer than the cipher takes.
        char szPlain[CIPHER_MAX_PLAIN + 1];
        // This fails on lengths only. Cipher text made with another key is not refused but comes
        // back as noise, still reported as PASSWORD_ENCRYPTED.
        if (DecryptPassword(szPassword.c_str(), szKey.c_str(), szPlain) != 0) {
            szPassword.clear();
            return PASSWORD_UNDECRYPTABLE;
        }
        szPassword = szPlain;
        return PASSWORD_ENCRYPTED;
    }
    return EncryptPassword(szKey.c_str(), szCipher, szPassword.c_str()) == 0 ? PASSWORD_PLAIN : PASSWORD_PLAIN_KEPT;
}

bool ReadDbSettings(rapidxml::xml_document<>& doc, DbSettings& out) {
    rapidxml::xml_node<>* root = doc.first_node();
    rapidxml::xml_node<>* db = root ? root->first_node(kCfgDbName.szSection) : nullptr;
    if (!db) return false;
    // Points into doc, so it is valid only as long as the document lives and the element stays in
    // it.
    out.pPassword = db->first_node(kCfgPassword.szName);
    out.szDbName = NodeText(db->first_node(kCfgDbName.szName));
    out.szUserName = NodeText(db->first_node(kCfgUserName.szName));
    out.szPassword = NodeText(out.pPassword);
    const std::string szFileKey = NodeText(db->first_node(kCfgEncryptKey.szName));
    // Noted before KeyInUse puts the built-in key in place of an empty one, after which the
    // difference could no longer be seen.
    out.bKeyWasEmpty = szFileKey.empty();
    out.szEncryptKey = KeyInUse(szFileKey);
    // Needs the key settled above, and replaces the file's text in szPassword with the plain
    // password.
    out.ePassword = PasswordStep(out.szPassword, out.szEncryptKey, out.szCipher);
    out.iSessions = DbSessionsOf(NodeText(db->first_node(kCfgDbSessions.szName)));
    return true;
}

bool WriteBackPassword(const std::string& szPath, ConfigDocument& cfg, rapidxml::xml_node<>* pPassword,
                       const char* szValue, const char* szKey, platform::FileFault* fault) {
    rapidxml::xml_document<>& doc = cfg.doc;
    // The parent is fetched while the element is still attached, so pPassword must not be null: an
    // absent password element cannot be written back.
    rapidxml::xml_node<>* db = pPassword->parent();
    rapidxml::xml_node<>* pKey = szKey ? db->first_node(kCfgEncryptKey.szName) : nullptr;
    ReplaceWithLastChild(doc, db, pPassword, kCfgPassword.szName, szValue);
    if (szKey) ReplaceWithLastChild(doc, db, pKey, kCfgEncryptKey.szName, szKey);
    // The document in memory is already changed at this point, even when the rewrite fails and the
    // file keeps its old content.
    return RewriteConfigDocument(szPath, cfg, fault);
}
