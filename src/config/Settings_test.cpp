// The settings of if-config.xml: the password step's four outcomes, and the two rules
// by which the readers find their keys (below a root named if-config, or below the
// first element whatever its name) held side by side on one document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "text/XmlDepth.h"

namespace {

TEST(SettingsTest, PasswordStepTellsEachForm) {
    char szCipher[CIPHER_TEXT_LEN + 1];
    char szStored[CIPHER_TEXT_LEN + 1];
    ASSERT_EQ(0, EncryptPassword("key", szStored, "ro_pass"));
    const struct {
        const char* name;
        std::string stored, key;
        PasswordForm form;
        std::string plain;  // the password in memory afterwards
    } cases[] = {
        {"plain", "ro_pass", "key", PASSWORD_PLAIN, "ro_pass"},
        {"plain of 16", std::string(16, 'p'), "key", PASSWORD_PLAIN, std::string(16, 'p')},
        {"plain of 17 stays plain", std::string(17, 'p'), "key", PASSWORD_PLAIN_KEPT, std::string(17, 'p')},
        {"plain with a key of 16", "ro_pass", std::string(16, 'k'), PASSWORD_PLAIN_KEPT, "ro_pass"},
        {"encrypted", szStored, "key", PASSWORD_ENCRYPTED, "ro_pass"},
        {"encrypted of 33", std::string(szStored) + "0", "key", PASSWORD_UNDECRYPTABLE, ""},
        {"encrypted with a key of 16", szStored, std::string(16, 'k'), PASSWORD_UNDECRYPTABLE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string password = c.stored;
        memset(szCipher, 0, sizeof szCipher);
        EXPECT_EQ(c.form, PasswordStep(password, c.key, szCipher));
        EXPECT_EQ(c.plain, password);
        if (c.form == PASSWORD_PLAIN) {
            char szBack[CIPHER_MAX_PLAIN + 1];
            ASSERT_EQ(CIPHER_TEXT_LEN, strlen(szCipher));
            ASSERT_EQ(0, DecryptPassword(szCipher, c.key.c_str(), szBack));
            EXPECT_EQ(c.plain, szBack);
        }
    }
}

struct Parsed {
    std::vector<char> text;
    rapidxml::xml_document<> doc;
    explicit Parsed(const std::string& xml) : text(xml.begin(), xml.end()) {
        text.push_back('\0');
        xmldepth::ParseXml(doc, text.data());
    }
};

// A root of another name: the database account is still read (the first element's db),
// the log level and the record's keys are not (they need the root if-config).
TEST(SettingsTest, TheTwoLookupRulesOnARootOfAnotherName) {
    Parsed p("<config><log><loglevel>1</loglevel></log><db><dbname>trade.db</dbname><password>pw</password>"
             "<encryptkey></encryptkey></db></config>");
    int32_t iLevel = 4;
    EXPECT_FALSE(LogLevelOf(p.doc, iLevel));
    EXPECT_EQ(4, iLevel);
    EXPECT_EQ(nullptr, FindConfigPath(p.doc, kCfgDbName.szPath));
    EXPECT_EQ("trade.db", NodeText(FindUnderFirstElement(p.doc, kCfgDbName)));

    DbSettings db;
    ASSERT_TRUE(ReadDbSettings(p.doc, db));
    EXPECT_EQ("trade.db", db.szDbName);
    EXPECT_EQ("", db.szUserName);
    EXPECT_EQ("pw", db.szPassword);
    EXPECT_TRUE(db.bKeyWasEmpty);
    EXPECT_EQ(BuiltInEncryptKey(), db.szEncryptKey);
    EXPECT_EQ(PASSWORD_PLAIN, db.ePassword);
    EXPECT_NE(nullptr, db.pPassword);

    Parsed named("<if-config><log><loglevel> 2x</loglevel></log><db/></if-config>");
    EXPECT_TRUE(LogLevelOf(named.doc, iLevel));
    EXPECT_EQ(2, iLevel);
    Parsed noLevel("<if-config><log/></if-config>");
    EXPECT_TRUE(LogLevelOf(noLevel.doc, iLevel));
    EXPECT_EQ(CFG_DEFAULT_LOG_LEVEL, iLevel);
    Parsed noDb("<if-config><log/></if-config>");
    EXPECT_FALSE(ReadDbSettings(noDb.doc, db));
}

TEST(SettingsTest, DbSessionsByTheAtoiRuleHeldToTheCap) {
    const struct {
        const char* text;
        int32_t sessions;
    } cases[] = {{"", 1}, {"abc", 1}, {"0", 1}, {"-3", 1}, {"1", 1}, {" 4", 4}, {"8x", 8},
                 {"256", 256}, {"257", 256}, {"99999999999999999999", 256}};
    for (const auto& c : cases) EXPECT_EQ(c.sessions, DbSessionsOf(c.text)) << "\"" << c.text << "\"";
}

}  // namespace
