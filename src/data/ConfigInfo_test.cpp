// The configuration file: CConfigInfo's load and password step, FindConfigNode,
// WriteConfigNode, and CQrySQL::ReadDbConfig with its write-back of password and key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

#include <rapidxml/rapidxml.hpp>

#include "data/ConfigInfo.h"
#include "config/PasswordCipher.h"
#include "data/QrySQL.h"
#include "log/QZLog.h"
#include "data/ServerType.h"
#include "unit/FakeHost.h"
#include "log/TestSeams.h"

namespace {

namespace fs = std::filesystem;

// While it lives, files of this process cannot grow past a few bytes (as on a full
// disk, and for root too): every write of the configuration fails.
class FileSizeLimit {
public:
    // Saves the old limit and handler, then lowers the limit. The order matters: once the limit is
    // in force a write beyond it raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored the write fails with an error instead, which the code under test can report.
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = m_old;
        // Only the soft limit changes. The hard limit stays as read, so even a process without
        // privileges can raise the soft one again in the destructor.
        small.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler, so no write can meet the small limit while the
        // default action is in force again.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the limit and the handler a second time, at the end of its own life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_old;
    void (*m_oldHandler)(int);
};

// The key expected in use whenever the file's encryptkey is empty or absent. The tests also
// encrypt with it to build stored passwords for such files.
const std::string kBuiltInKey = MOREL_CIPHER_KEY;

// Binary mode keeps every byte, so the tests can compare whole files for equality. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the next call reads it.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Encrypt(const std::string& key, const std::string& plain) {
    // Room for the 32 characters of an encrypted password and the terminating zero.
    char out[33] = {0};
    EXPECT_EQ(EncryptPassword(key.c_str(), out, plain.c_str()), 0);
    return out;
}

std::string Decrypt(const std::string& cipher, const std::string& key) {
    // Room for 16 characters and the terminating zero. A failed decryption returns a text that no
    // case expects, so it shows up in the comparison instead of passing as an empty password.
    char out[17] = {0};
    if (DecryptPassword(cipher.c_str(), key.c_str(), out) != 0) return "<failed>";
    return out;
}

// Names and texts of the children of if-config/db in a file, in order.
std::vector<std::pair<std::string, std::string>> DbChildren(const std::string& path) {
    std::string text = ReadFile(path);
    // rapidxml parses in place: it needs a writable, zero-terminated buffer, and its nodes point
    // into that buffer. The buffer therefore has to live as long as doc is used, while the
    // returned pairs own their strings.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    rapidxml::xml_document<> doc;
    doc.parse<0>(buf.data());
    std::vector<std::pair<std::string, std::string>> out;
    // With flags 0 the parser makes no nodes for a declaration or comments, so the first node is
    // the root element. The file must have a root with a db child.
    rapidxml::xml_node<>* db = doc.first_node()->first_node("db");
    for (rapidxml::xml_node<>* n = db->first_node(); n; n = n->next_sibling())
        if (n->type() == rapidxml::node_element) out.emplace_back(n->name(), NodeText(n));
    return out;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& children) {
    std::vector<std::string> names;
    for (const auto& c : children) names.push_back(c.first);
    return names;
}

// The first element of that name wins. The marker for a missing element differs from an empty
// text, so a test can tell an absent encryptkey from an empty one.
std::string TextOf(const std::vector<std::pair<std::string, std::string>>& children, const std::string& name) {
    for (const auto& c : children)
        if (c.first == name) return c.second;
    return "<absent>";
}

// A db section; a null key leaves the encryptkey element out.
std::string DbSection(const std::string& password, const char* key) {
    // The values go in unescaped, so they must not contain markup characters. The password stands
    // before encryptkey here, which makes a move to the end of db visible in the order of the
    // children.
    std::string s = "<db><dbname>trade.db</dbname><username>morel_ro</username><password>" + password + "</password>";
    if (key) s += std::string("<encryptkey>") + key + "</encryptkey>";
    return s + "</db>";
}

// Gives each test a directory of its own, named after the test, with the configuration path inside
// it. Some tests count the entries of that directory, so nothing else may be put there.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakehost::Install();
        qzForgetHostLog();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::current_path() / (std::string("cfg-") + info->name());
        // Clears what an interrupted earlier run may have left, since TearDown did not run then.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "if-config.xml").string();
        fakehost::Host().log.Take();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Takes the lines out of the fake host's log. A bare call, with the result dropped, discards
    // what earlier steps logged so that the next check sees its own lines only.
    std::vector<std::string> LogTexts() {
        std::vector<std::string> texts;
        for (const auto& l : fakehost::Host().log.Take()) texts.push_back(l.text);
        return texts;
    }
    // Compares the start only, because some messages end in a variable part such as the reason of
    // a file fault. A line shorter than the prefix simply does not match.
    bool Logged(const std::vector<std::string>& texts, const std::string& prefix) {
        for (const auto& t : texts)
            if (t.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }

    fs::path dir_;
    std::string path_;
};

// ---- CConfigInfo ----------------------------------------------------------

TEST_F(ConfigFileTest, ConfigInfoPasswordStep) {
    // Encrypted with the built-in key because the cases that use it leave encryptkey empty. Adding
    // one character gives 33, which is expected to yield an empty password, while 20 characters
    // are taken as they stand. Neither of these is written back.
    const std::string stored = Encrypt(kBuiltInKey, "Trade#2018");
    struct Case {
        const char* name;
        std::string password;
        const char* key;
        std::string member;    // m_szPassword after Load
        bool rewritten;        // the file holds a new password element at the end of db
    } cases[] = {
        {"plain, empty key", "abc", "", "abc", true},
        {"plain, own key", "abc", "mykey", "abc", true},
        {"encrypted", stored, "", "Trade#2018", false},
        {"33 characters", stored + "0", "", "", false},
        {"20 characters", "twenty-characters-20", "", "twenty-characters-20", false},
        {"key too long for the cipher", "abc", "sixteen-chars-16", "abc", false},
        {"no key element", "abc", nullptr, "abc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept whole, declaration included: a rewrite drops the declaration, so comparing with
        // this text also catches a rewrite that leaves the values unchanged.
        const std::string original = "<?xml version=\"1.0\"?>\n<if-config>" + DbSection(c.password, c.key) + "</if-config>";
        WriteFile(path_, original);
        CConfigInfo info(path_, SERVER_TYPE_TUXEDO);
        ASSERT_EQ(info.Load(), 0);
        EXPECT_EQ(info.m_szPassword, c.member);
        EXPECT_EQ(info.m_szDbName, "trade.db");
        EXPECT_EQ(info.m_szUserName, "morel_ro");
        // Null means no element and "" an empty one; both fall back to the built-in key. Null has
        // to be tested before the first character is read.
        std::string key = c.key && *c.key ? c.key : kBuiltInKey;
        EXPECT_EQ(info.m_szEncryptKey, key);
        if (!c.rewritten) {
            EXPECT_EQ(ReadFile(path_), original);
            continue;
        }
        // Read from the disk again and not from the record's document, so the check covers what
        // the next start would find.
        auto children = DbChildren(path_);
        // The password moves to the end of db; this reader never writes the key back.
        ASSERT_EQ(children.back().first, "password");
        EXPECT_EQ(children.back().second.size(), 32u);
        EXPECT_EQ(Decrypt(children.back().second, key), c.member);
        EXPECT_EQ(TextOf(children, "encryptkey"), c.key ? c.key : "<absent>");
    }
}

TEST_F(ConfigFileTest, ConfigInfoTuxedoIpIsCutForTheTuxedoBackEnd) {
    struct Case {
        int32_t serverType;
        const char* ip;
        const char* expected;
    } cases[] = {
        {SERVER_TYPE_TUXEDO, "10.0.0.1:7000;10.0.0.2:7000", "10.0.0.1:7000"},
        {SERVER_TYPE_ELMA, "10.0.0.1:7000;10.0.0.2:7000", "10.0.0.1:7000;10.0.0.2:7000"},
        {SERVER_TYPE_TUXEDO, "10.0.0.1:7000", "10.0.0.1:7000"},
        {SERVER_TYPE_TUXEDO, ";10.0.0.2:7000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.serverType) + " " + c.ip);
        WriteFile(path_, std::string("<if-config><Q9AppServer><TuxedoIp>") + c.ip +
                             "</TuxedoIp><TuxedoPassword> pw;x </TuxedoPassword></Q9AppServer></if-config>");
        CConfigInfo info(path_, c.serverType);
        ASSERT_EQ(info.Load(), 0);
        EXPECT_EQ(info.m_szTuxedoIp, c.expected);
        // Neither the cut at the semicolon nor any trimming applies to the password, hence the
        // semicolon and the outer blanks in the sample.
        EXPECT_EQ(info.m_szTuxedoPassword, " pw;x ");
    }
}

TEST_F(ConfigFileTest, ConfigInfoIntervalsHaveFloorsAndDefaults) {
    // The floor is 500. In the first case 100 is raised to 500, the absent close interval keeps
    // its default 3000, and 2000 stays. In the second the empty open interval keeps 1500, while
    // "abc" and " 499ms" both end at 500. In the third 500 stays as it is, -1 is raised, and the
    // absent trade interval keeps 1500.
    struct Case {
        const char* autoArbi;
        int32_t open, close, trade;
    } cases[] = {
        {"<openInstrInterval>100</openInstrInterval><tradeInstrInterval>2000</tradeInstrInterval>", 500, 3000, 2000},
        {"<openInstrInterval></openInstrInterval><closeInstrInterval>abc</closeInstrInterval>"
         "<tradeInstrInterval> 499ms</tradeInstrInterval>",
         1500, 500, 500},
        {"<openInstrInterval>500</openInstrInterval><closeInstrInterval>-1</closeInstrInterval>", 500, 500, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoArbi);
        WriteFile(path_, std::string("<if-config><AutoArbi>") + c.autoArbi + "</AutoArbi></if-config>");
        CConfigInfo info(path_, SERVER_TYPE_TUXEDO);
        ASSERT_EQ(info.Load(), 0);
        EXPECT_EQ(info.m_iOpenInstrInterval, c.open);
        EXPECT_EQ(info.m_iCloseInstrInterval, c.close);
        EXPECT_EQ(info.m_iTradeInstrInterval, c.trade);
    }
}

TEST_F(ConfigFileTest, RewriteDropsDeclarationAndCommentsButKeepsTheRest) {
    // The plain password makes Load itself rewrite the file, so no call of WriteConfigNode is
    // needed. It stands first in db, so its move to the end can be seen below.
    WriteFile(path_,
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GBK\"?>\n<!-- shared with the host -->\n"
              "<if-config version=\"2\">\n  <log><loglevel>1</loglevel><!-- debug --></log>\n"
              "  <db><password>abc</password><dbname>trade.db</dbname><encryptkey/></db>\n"
              "  <Q9AppServer><TuxedoIp kind=\"ws\">h:1</TuxedoIp></Q9AppServer>\n</if-config>\n");
    CConfigInfo info(path_, SERVER_TYPE_TUXEDO);
    ASSERT_EQ(info.Load(), 0);
    std::string after = ReadFile(path_);
    EXPECT_EQ(after.find("<?xml"), std::string::npos);
    EXPECT_EQ(after.find("<!--"), std::string::npos);
    EXPECT_EQ(after.find("\xEF\xBB\xBF"), std::string::npos);
    // Attributes and other sections survive, and the empty encryptkey stays empty, since this
    // reader stores the password only.
    for (const char* kept : {"<if-config version=\"2\">", "<loglevel>1</loglevel>", "<dbname>trade.db</dbname>",
                             "<encryptkey/>", "<TuxedoIp kind=\"ws\">h:1</TuxedoIp>"})
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
    EXPECT_EQ(Names(DbChildren(path_)), (std::vector<std::string>{"dbname", "encryptkey", "password"}));
    // No temporary file is left beside the configuration.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ConfigFileTest, FailedRewriteLeavesTheOldFileWhole) {
    const std::string original = "<if-config>" + DbSection("abc", "") + "</if-config>";
    WriteFile(path_, original);
    CConfigInfo info(path_, SERVER_TYPE_TUXEDO);
    ASSERT_EQ(info.Load(), 0);  // a good rewrite first, then one that cannot complete
    // Puts the plain password back on disk, so that the file differs from anything the first
    // rewrite produced. The record still holds its parsed document, and WriteConfigNode works from
    // that.
    WriteFile(path_, original);
    LogTexts();
    {
        // The inner block lifts the limit before the file is compared and the results are
        // reported.
        FileSizeLimit full;
        // Passed on as it stands: WriteConfigNode does not encrypt, so callers give it the
        // finished 32-character form.
        EXPECT_FALSE(WriteConfigNode(&info, "0123456789ABCDEF0123456789ABCDEF"));
    }
    EXPECT_EQ(ReadFile(path_), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_TRUE(Logged(LogTexts(), "[WriteConfigNode]保存配置文件失败:[" + path_ + "],[password]"));
    // WriteConfigNode works on the document and the file and leaves the password member alone.
    EXPECT_EQ(info.m_szPassword, "abc");
}

TEST_F(ConfigFileTest, UnreadableFileKeepsInitialValues) {
    // Two ways to fail: no file at all, and a file whose password element is never closed. The
    // cast gives the list one element type, as a bare nullptr would not be deduced as a character
    // pointer.
    for (const char* content : {static_cast<const char*>(nullptr), "<if-config><db><password>abc</db></if-config>"}) {
        SCOPED_TRACE(content ? content : "no file");
        fs::remove(path_);
        if (content) WriteFile(path_, content);
        CConfigInfo info(path_, SERVER_TYPE_ELMA);
        EXPECT_EQ(info.Load(), -1);
        EXPECT_EQ(info.m_szPassword, "");
        // The constructor sets the key, so it is the built-in one even when no file was read.
        EXPECT_EQ(info.m_szEncryptKey, kBuiltInKey);
        EXPECT_EQ(info.m_iOpenInstrInterval, 1500);
        EXPECT_EQ(info.m_iCloseInstrInterval, 3000);
        EXPECT_EQ(info.m_iTradeInstrInterval, 1500);
        EXPECT_EQ(info.m_iServerType, SERVER_TYPE_ELMA);
        if (content) {
            EXPECT_EQ(ReadFile(path_), content);
        }
    }
}

TEST_F(ConfigFileTest, FindConfigNodeAndWriteConfigNodeEdges) {
    // The password sits in a second db element. The lookup takes the first element of each name
    // and does not go back to try a sibling, so this password is out of reach, and Load still
    // returns 0 without it.
    WriteFile(path_, "<if-config><db><dbname>x</dbname></db><db><password>p</password></db></if-config>");
    CConfigInfo info(path_, SERVER_TYPE_TUXEDO);
    ASSERT_EQ(info.Load(), 0);
    // Paths start at the root's name, are case-sensitive and allow no empty part, so a double or
    // trailing dot finds nothing. An empty text here means that only the element's existence is
    // checked.
    struct Case {
        const char* path;
        const char* text;  // null: no element
    } cases[] = {
        {"if-config.db.dbname", "x"}, {"if-config.db", ""},      {"if-config", ""},
        {"", nullptr},                {"if-config.db.password", nullptr},  // first db only
        {"db.dbname", nullptr},       {"if-config..dbname", nullptr}, {"if-config.db.dbname.", nullptr},
        {"if-config.DB.dbname", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rapidxml::xml_node<>* n = FindConfigNode(&info, c.path);
        if (!c.text) {
            EXPECT_EQ(n, nullptr);
        } else {
            ASSERT_NE(n, nullptr);
            if (*c.text) {
                EXPECT_EQ(NodeText(n), c.text);
            }
        }
    }
    // Taken after Load, so the comparison at the end shows that neither refused call touched the
    // file.
    const std::string before = ReadFile(path_);
    EXPECT_FALSE(WriteConfigNode(&info, "0123456789ABCDEF0123456789ABCDEF"));  // no password in the first db
    EXPECT_FALSE(WriteConfigNode(&info, nullptr));
    EXPECT_EQ(ReadFile(path_), before);
}

// ---- CQrySQL::ReadDbConfig -----------------------------------------------

TEST_F(ConfigFileTest, ReadDbConfigWritesBackPasswordAndEmptyKey) {
    const std::string stored = Encrypt(kBuiltInKey, "Trade#2018");
    // Unlike CConfigInfo, this reader also stores the key when the file's one is empty or absent.
    // Each rewritten element moves to the end of db, password first: with an empty key the order
    // ends in password, encryptkey, as it began. With an own key only the password moves, so
    // encryptkey comes before it.
    struct Case {
        const char* name;
        std::string password;
        const char* key;
        std::string plain;                 // g_szDbPassword
        std::vector<std::string> order;    // db children afterwards; empty: file untouched
        bool keyWrittenBack;
    } cases[] = {
        {"plain, empty key", "abc", "", "abc", {"dbname", "username", "password", "encryptkey"}, true},
        {"plain, own key", "abc", "mykey", "abc", {"dbname", "username", "encryptkey", "password"}, false},
        {"plain, no key element", "abc", nullptr, "abc", {"dbname", "username", "password", "encryptkey"}, true},
        {"encrypted", stored, "", "Trade#2018", {}, false},
        {"33 characters", stored + "A", "", "", {}, false},
        {"20 characters", "twenty-characters-20", "", "twenty-characters-20", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = "<!-- c --><if-config>" + DbSection(c.password, c.key) + "</if-config>";
        WriteFile(path_, original);
        // Without this, a write-back line of an earlier case could satisfy or spoil the checks on
        // this one.
        LogTexts();
        ASSERT_EQ(CQrySQL::ReadDbConfig(path_), 0);
        std::vector<std::string> logs = LogTexts();
        EXPECT_EQ(g_szDbName, "trade.db");
        EXPECT_EQ(g_szDbUser, "morel_ro");
        EXPECT_EQ(g_szDbPassword, c.plain);
        std::string key = c.key && *c.key ? c.key : kBuiltInKey;
        EXPECT_EQ(g_szEncryptKey, key);
        // Both lines are checked in both directions: a case that leaves the file alone must not
        // log a write-back either.
        EXPECT_EQ(Logged(logs, "[CQrySQL::Connect]回填密文密码"), !c.order.empty());
        EXPECT_EQ(Logged(logs, "[CQrySQL::Connect]回填密钥"), c.keyWrittenBack);
        if (c.order.empty()) {
            EXPECT_EQ(ReadFile(path_), original);
            continue;
        }
        auto children = DbChildren(path_);
        EXPECT_EQ(Names(children), c.order);
        std::string cipher = TextOf(children, "password");
        EXPECT_EQ(cipher.size(), 32u);
        EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(Decrypt(cipher, key), c.plain);
        // An own key stays as it was; otherwise the file now names the built-in key explicitly.
        EXPECT_EQ(TextOf(children, "encryptkey"), c.key && *c.key ? c.key : kBuiltInKey);
        // A second read finds the encrypted form and leaves the file alone.
        const std::string rewritten = ReadFile(path_);
        ASSERT_EQ(CQrySQL::ReadDbConfig(path_), 0);
        EXPECT_EQ(g_szDbPassword, c.plain);
        EXPECT_EQ(ReadFile(path_), rewritten);
    }
}

TEST_F(ConfigFileTest, ReadDbConfigFailures) {
    const std::string fatal = "[CQrySQL::Connect]打开配置文件if-config.xml错误！";
    // A missing file, one that is not well formed, and a well-formed one without a db section all
    // count as the same failure.
    for (const char* content : {static_cast<const char*>(nullptr), "<if-config><db></if-config>",
                                "<if-config><log/></if-config>"}) {
        SCOPED_TRACE(content ? content : "no file");
        fs::remove(path_);
        if (content) WriteFile(path_, content);
        LogTexts();
        EXPECT_EQ(CQrySQL::ReadDbConfig(path_), -1);
        EXPECT_TRUE(Logged(LogTexts(), fatal));
    }

    // A write-back that cannot complete: its lines, the old file stays whole, and the
    // settings read are used all the same (the connection goes on with the password read).
    const std::string original = "<if-config>" + DbSection("abc", "") + "</if-config>";
    WriteFile(path_, original);
    {
        FileSizeLimit full;
        EXPECT_EQ(CQrySQL::ReadDbConfig(path_), 0);
    }
    const std::vector<std::string> logs = LogTexts();
    EXPECT_TRUE(Logged(logs, "[CQrySQL::Connect]打开文件流错误"));
    EXPECT_TRUE(Logged(logs, "[CQrySQL::Connect]回填密文密码失败，配置文件未改写:[" + path_ + "]"));
    // A failed write-back must not be reported as a failure to open the configuration, because the
    // return value above is 0.
    EXPECT_FALSE(Logged(logs, fatal));
    EXPECT_EQ(g_szDbPassword, "abc");
    EXPECT_EQ(ReadFile(path_), original);
}

}  // namespace
