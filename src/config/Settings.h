// The settings of if-config.xml: every key the library reads with its default, the
// rule each reader follows to find it, the password step and the one write-back of
// the encrypted password. The log service, the connection, the configuration record
// of the Tuxedo start-up and morel-host check all read the file through these.
// The file itself (reading rule, lock, rewrite) is config/ConfigFile.h.
// Every function may be called from any thread; those that take a path take the file's lock.
#ifndef MOREL_CONFIG_SETTINGS_H
#define MOREL_CONFIG_SETTINGS_H

#include <cstdint>
#include <string>

#include <rapidxml/rapidxml.hpp>

#include "config/ConfigFile.h"
#include "config/PasswordCipher.h"

// ---- keys and defaults ---------------------------------------------------------------

// The root element the file is written with. The log level and the configuration record
// read only below a top-level element of this name; the database account and the
// performance settings below the document's first element, whatever its name.
#define CONFIG_ROOT "if-config"

// A key: its section and name below the root, and its dotted path from the root.
struct ConfigKey {
    const char* szSection;
    const char* szName;
    const char* szPath;
};

extern const ConfigKey kCfgLogLevel;    // default CFG_DEFAULT_LOG_LEVEL
extern const ConfigKey kCfgPerOpen;     // the performance log's switch ("1": on); read, not acted upon
extern const ConfigKey kCfgPerFile;
extern const ConfigKey kCfgTestPath;
extern const ConfigKey kCfgDbName;      // default ""
extern const ConfigKey kCfgUserName;    // default ""
extern const ConfigKey kCfgPassword;    // default ""; plain or the 32-character encrypted form
extern const ConfigKey kCfgEncryptKey;  // default (and when empty) the built-in key
extern const ConfigKey kCfgDbSessions;  // default 1: the most database sessions the library opens
extern const ConfigKey kCfgTuxedoIp;    // default ""
extern const ConfigKey kCfgTuxedoPassword;
extern const ConfigKey kCfgOpenInstrInterval;   // default 1500
extern const ConfigKey kCfgCloseInstrInterval;  // default 3000
extern const ConfigKey kCfgTradeInstrInterval;  // default 1500

const int32_t CFG_DEFAULT_LOG_LEVEL = 3;
const int32_t CFG_DEFAULT_OPEN_INTERVAL = 1500;
const int32_t CFG_DEFAULT_CLOSE_INTERVAL = 3000;
const int32_t CFG_DEFAULT_TRADE_INTERVAL = 1500;
const int32_t CFG_MIN_INTERVAL = 500;  // smaller interval values are raised to it
const int32_t CFG_DEFAULT_DB_SESSIONS = 1;
const int32_t CFG_MAX_DB_SESSIONS = 256;  // larger values are lowered to it

// The built-in key of the password cipher, used whenever the file's encryptkey is empty.
const char* BuiltInEncryptKey();

// ---- finding a key -------------------------------------------------------------------

// The element of a dotted path ("if-config.db.dbname"): the first segment among the
// document's top-level elements, each next one among the children of the element found
// (the first of that name). null for an empty path, an empty segment or a missing element.
rapidxml::xml_node<>* FindConfigPath(rapidxml::xml_document<>& doc, const char* szPath);
// A key below the document's first element, whatever its name; null when absent.
rapidxml::xml_node<>* FindUnderFirstElement(const rapidxml::xml_document<>& doc, const ConfigKey& key);

// ---- values --------------------------------------------------------------------------

// The log level: loglevel's text below the root if-config by the atoi rule, the default
// when the element is absent. Without such a root the level stays as it was (false).
bool LogLevelOf(const rapidxml::xml_document<>& doc, int32_t& iLevel);
// LogLevelOf on the file; the default (and false) when it cannot be read or parsed.
bool ReadLogLevel(const std::string& szPath, int32_t& iLevel);
// One read of peropen and perfile: when peropen is "1", bOn and szFile take perfile's
// text (bOn false again when it is empty); else both stay. false when the file cannot be
// read or parsed.
bool ReadPerfSwitch(const std::string& szPath, bool& bOn, std::string& szFile);
// One read of testpath (false when the file cannot be read or parsed).
bool ReadTestPath(const std::string& szPath, std::string& szTestPath);

// The key in use: the file's text, or the built-in key when that is empty.
std::string KeyInUse(const std::string& szFileKey);
// The listener address the start-up uses: the TUXEDO back end takes the part before
// the first ";", ELMA the whole list.
std::string TuxedoAddressFor(const std::string& szText, bool bTuxedoBackEnd);
// An interval's text: empty keeps iValue (false); else the atoi rule, raised to
// CFG_MIN_INTERVAL (true).
bool IntervalOf(const std::string& szText, int32_t& iValue);

// The number of database sessions: the atoi rule, held to 1..CFG_MAX_DB_SESSIONS (an
// absent, empty or non-numeric text, or one below 1, gives the default 1).
int32_t DbSessionsOf(const std::string& szText);

// ---- the password ----------------------------------------------------------------------

enum PasswordForm {
    PASSWORD_ENCRYPTED,      // 32 characters or more: decrypted to its plain text
    PASSWORD_UNDECRYPTABLE,  // 32 or more that the cipher refuses: the plain text is empty
    PASSWORD_PLAIN,          // at most 31: kept, its encrypted form to be written in its place
    PASSWORD_PLAIN_KEPT,     // at most 31 that the cipher cannot encrypt: stays plain in the file
};
// The password step of both readers: szPassword becomes the plain password, szCipher
// holds the encrypted form when the result is PASSWORD_PLAIN.
PasswordForm PasswordStep(std::string& szPassword, const std::string& szKey, char (&szCipher)[CIPHER_TEXT_LEN + 1]);

// The database account as the connection reads it: below the first element's db.
struct DbSettings {
    std::string szDbName;
    std::string szUserName;
    std::string szPassword;    // the plain password after the step
    std::string szEncryptKey;  // the key in use
    bool bKeyWasEmpty = false; // the file's encryptkey is empty or absent
    PasswordForm ePassword = PASSWORD_PLAIN_KEPT;
    char szCipher[CIPHER_TEXT_LEN + 1] = {0};   // the encrypted form for the file (PASSWORD_PLAIN)
    rapidxml::xml_node<>* pPassword = nullptr;  // the password element read, null when absent
    int32_t iSessions = CFG_DEFAULT_DB_SESSIONS;  // DbSessionsOf the sessions element
};
// false when the document's first element has no db. Nothing is written.
bool ReadDbSettings(rapidxml::xml_document<>& doc, DbSettings& out);

// The one write-back of the password: the element pPassword is removed from its parent
// (db) and a new password element holding szValue appended as db's last child; when
// szKey is not null, db's encryptkey likewise after it, holding szKey. Then the file is
// rewritten (config/ConfigFile.h), in place of the very file cfg was read from. false
// when it was not, *fault (when not null) saying why. The caller holds ConfigFileLock()
// from its read of cfg on, so no other reader comes between.
bool WriteBackPassword(const std::string& szPath, ConfigDocument& cfg, rapidxml::xml_node<>* pPassword,
                       const char* szValue, const char* szKey, platform::FileFault* fault = nullptr);

#endif
