// CConfigInfo: loading the record, the password step, the dotted-path lookup and the
// rewrite of the encrypted password.
#include "data/ConfigInfo.h"

#include <cstring>

#include "text/ReadNumber.h"
#include "data/PasswordCipher.h"
#include "log/QZLog.h"
#include "data/ServerType.h"

namespace {

const int32_t kMinInterval = 500;

// The interval settings: the atoi rule, raised to the floor; absent or empty keeps the default.
void ReadInterval(CConfigInfo* pInfo, const char* szPath, int32_t& iValue) {
    rapidxml::xml_node<>* node = FindConfigNode(pInfo, szPath);
    if (!node) return;
    std::string szText = NodeText(node);
    if (szText.empty()) return;
    iValue = text::AtoiRule(szText.c_str());
    if (iValue < kMinInterval) iValue = kMinInterval;
}

const char kPasswordPath[] = "if-config.db.password";

// The rewrite of WriteConfigNode without its log line: 1 rewritten, 0 nothing to replace,
// -1 the file could not be replaced.
int ReplacePassword(CConfigInfo* pInfo, const char* szValue) {
    if (!pInfo || !szValue) return 0;
    std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
    rapidxml::xml_node<>* node = FindConfigNode(pInfo, kPasswordPath);
    if (!node) return 0;
    ReplaceWithLastChild(pInfo->m_docConfig.doc, node->parent(), node, strrchr(kPasswordPath, '.') + 1, szValue);
    return RewriteConfigDocument(pInfo->m_szConfigPath, pInfo->m_docConfig.doc) ? 1 : -1;
}

// Written once the file's lock is released.
void LogRewriteFailure(const CConfigInfo* pInfo) {
    qzWriteError(CQZLog::GetInstance(), "[WriteConfigNode]保存配置文件失败:[%s],[%s]", pInfo->m_szConfigPath.c_str(),
                 strrchr(kPasswordPath, '.') + 1);
}

}  // namespace

const char* BuiltInEncryptKey() { return MOREL_CIPHER_KEY; }

CConfigInfo* CConfigInfo::GetInstance() {
    // Built and loaded once, thread-safely; never destroyed.
    static CConfigInfo* instance = [] {
        CConfigInfo* p = new CConfigInfo(ConfigFilePath(), GetServerType());
        p->Load();
        return p;
    }();
    return instance;
}

CConfigInfo::CConfigInfo(const std::string& szConfigPath, int32_t iServerType)
    : m_iOpenInstrInterval(1500),
      m_iCloseInstrInterval(3000),
      m_iTradeInstrInterval(1500),
      m_iServerType(iServerType),
      m_szEncryptKey(BuiltInEncryptKey()),
      m_szConfigPath(szConfigPath) {}

int32_t CConfigInfo::Load() {
    bool bRead;
    int iRewrite = 0;
    {
        // One lock over the read and the rewrite, so no other reader sees the file between them.
        std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
        bRead = ReadConfigDocument(m_szConfigPath, m_docConfig);
        if (bRead) iRewrite = LoadMembers();
    }
    if (!bRead) {
        qzWriteError(CQZLog::GetInstance(), "[CConfigInfo::GetInstance]读取配置文件失败:[%s]", m_szConfigPath.c_str());
        return -1;
    }
    if (iRewrite == -1) LogRewriteFailure(this);
    return 0;
}

// The members from the parsed document; the result of the password's rewrite (see ReplacePassword).
int CConfigInfo::LoadMembers() {
    int iRewrite = 0;
    rapidxml::xml_node<>* node;
    if ((node = FindConfigNode(this, "if-config.db.dbname"))) m_szDbName = NodeText(node);
    if ((node = FindConfigNode(this, "if-config.db.username"))) m_szUserName = NodeText(node);
    if ((node = FindConfigNode(this, "if-config.db.encryptkey"))) {
        m_szEncryptKey = NodeText(node);
        if (m_szEncryptKey.empty()) m_szEncryptKey = BuiltInEncryptKey();
    }
    if ((node = FindConfigNode(this, "if-config.db.password"))) {
        m_szPassword = NodeText(node);
        iRewrite = PasswordStep();
    }
    if ((node = FindConfigNode(this, "if-config.Q9AppServer.TuxedoIp"))) {
        m_szTuxedoIp = NodeText(node);
        // The TUXEDO back end takes one listener; ELMA takes the whole list.
        size_t uCut = m_szTuxedoIp.find(';');
        if (m_iServerType == SERVER_TYPE_TUXEDO && uCut != std::string::npos) m_szTuxedoIp.resize(uCut);
    }
    if ((node = FindConfigNode(this, "if-config.Q9AppServer.TuxedoPassword"))) m_szTuxedoPassword = NodeText(node);
    ReadInterval(this, "if-config.AutoArbi.openInstrInterval", m_iOpenInstrInterval);
    ReadInterval(this, "if-config.AutoArbi.closeInstrInterval", m_iCloseInstrInterval);
    ReadInterval(this, "if-config.AutoArbi.tradeInstrInterval", m_iTradeInstrInterval);
    return iRewrite;
}

// 32 characters or more: the encrypted form, decrypted here. Shorter: plain text, kept in
// memory and replaced in the file by its encrypted form.
int CConfigInfo::PasswordStep() {
    char szCipher[CIPHER_TEXT_LEN + 1];
    if (!ConfigPasswordStep(m_szPassword, m_szEncryptKey, szCipher)) return 0;
    return ReplacePassword(this, szCipher);
}

rapidxml::xml_node<>* FindConfigNode(CConfigInfo* pInfo, const char* szPath) {
    if (!pInfo || !szPath || !*szPath) return nullptr;
    rapidxml::xml_node<>* node = &pInfo->m_docConfig.doc;
    const char* p = szPath;
    for (;;) {
        const char* dot = strchr(p, '.');
        size_t uLen = dot ? (size_t)(dot - p) : strlen(p);
        if (uLen == 0) return nullptr;  // an empty segment names no element
        node = node->first_node(p, uLen);
        if (!node) return nullptr;
        if (!dot) return node;
        p = dot + 1;
    }
}

bool WriteConfigNode(CConfigInfo* pInfo, const char* szValue) {
    int iRewrite = ReplacePassword(pInfo, szValue);
    if (iRewrite == -1) LogRewriteFailure(pInfo);
    return iRewrite == 1;
}
