// CConfigInfo: loading the record, the password step, the dotted-path lookup and the
// rewrite of the encrypted password.
#include "data/ConfigInfo.h"

#include "data/ServerType.h"
#include "log/QZLog.h"
#include "util/NoDestructor.h"

namespace {

// An interval key: absent or empty keeps the default.
void ReadInterval(CConfigInfo* pInfo, const ConfigKey& key, int32_t& iValue) {
    if (rapidxml::xml_node<>* node = FindConfigNode(pInfo, key.szPath)) IntervalOf(NodeText(node), iValue);
}

// The rewrite of WriteConfigNode without its log line: 1 rewritten, 0 nothing to replace,
// -1 the file could not be replaced (*fault says why).
int ReplacePassword(CConfigInfo* pInfo, const char* szValue, platform::FileFault* fault) {
    if (!pInfo || !szValue) return 0;
    std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
    rapidxml::xml_node<>* node = FindConfigNode(pInfo, kCfgPassword.szPath);
    if (!node) return 0;
    return WriteBackPassword(pInfo->m_szConfigPath, pInfo->m_docConfig, node, szValue, nullptr, fault) ? 1 : -1;
}

// Written once the file's lock is released.
void LogRewriteFailure(const CConfigInfo* pInfo, platform::FileFault fault) {
    qzWriteError(CQZLog::GetInstance(), "[WriteConfigNode]保存配置文件失败:[%s],[%s],%s", pInfo->m_szConfigPath.c_str(),
                 kCfgPassword.szName, FileFaultText(fault));
}

}  // namespace

CConfigInfo* CConfigInfo::GetInstance() {
    // Built and loaded once, thread-safely; never destroyed.
    static util::NoDestructor<CConfigInfo> instance(ConfigFilePath(), GetServerType());
    static const bool loaded = (instance->Load(), true);
    (void)loaded;
    return instance.get();
}

CConfigInfo::CConfigInfo(const std::string& szConfigPath, int32_t iServerType)
    : m_iOpenInstrInterval(CFG_DEFAULT_OPEN_INTERVAL),
      m_iCloseInstrInterval(CFG_DEFAULT_CLOSE_INTERVAL),
      m_iTradeInstrInterval(CFG_DEFAULT_TRADE_INTERVAL),
      m_iServerType(iServerType),
      m_szEncryptKey(BuiltInEncryptKey()),
      m_szConfigPath(szConfigPath) {}

int32_t CConfigInfo::Load() {
    bool bRead;
    int iRewrite = 0;
    platform::FileFault eRewriteFault = platform::FileFault::kNone;
    {
        // One lock over the read and the rewrite, so no other reader sees the file between them.
        std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
        bRead = ReadConfigDocument(m_szConfigPath, m_docConfig);
        if (bRead) iRewrite = LoadMembers(eRewriteFault);
    }
    if (!bRead) {
        qzWriteError(CQZLog::GetInstance(), "[CConfigInfo::GetInstance]读取配置文件失败:[%s],%s", m_szConfigPath.c_str(),
                     FileFaultText(m_docConfig.fault));
        return -1;
    }
    if (iRewrite == -1) LogRewriteFailure(this, eRewriteFault);
    return 0;
}

// The members from the parsed document, in the order of the keys; the result of the
// password's rewrite (see ReplacePassword).
int CConfigInfo::LoadMembers(platform::FileFault& eRewriteFault) {
    int iRewrite = 0;
    rapidxml::xml_node<>* node;
    if ((node = FindConfigNode(this, kCfgDbName.szPath))) m_szDbName = NodeText(node);
    if ((node = FindConfigNode(this, kCfgUserName.szPath))) m_szUserName = NodeText(node);
    if ((node = FindConfigNode(this, kCfgEncryptKey.szPath))) m_szEncryptKey = KeyInUse(NodeText(node));
    if ((node = FindConfigNode(this, kCfgPassword.szPath))) {
        m_szPassword = NodeText(node);
        char szCipher[CIPHER_TEXT_LEN + 1];
        if (PasswordStep(m_szPassword, m_szEncryptKey, szCipher) == PASSWORD_PLAIN)
            iRewrite = ReplacePassword(this, szCipher, &eRewriteFault);
    }
    if ((node = FindConfigNode(this, kCfgTuxedoIp.szPath)))
        m_szTuxedoIp = TuxedoAddressFor(NodeText(node), m_iServerType == SERVER_TYPE_TUXEDO);
    if ((node = FindConfigNode(this, kCfgTuxedoPassword.szPath))) m_szTuxedoPassword = NodeText(node);
    ReadInterval(this, kCfgOpenInstrInterval, m_iOpenInstrInterval);
    ReadInterval(this, kCfgCloseInstrInterval, m_iCloseInstrInterval);
    ReadInterval(this, kCfgTradeInstrInterval, m_iTradeInstrInterval);
    return iRewrite;
}

rapidxml::xml_node<>* FindConfigNode(CConfigInfo* pInfo, const char* szPath) {
    return pInfo ? FindConfigPath(pInfo->m_docConfig.doc, szPath) : nullptr;
}

bool WriteConfigNode(CConfigInfo* pInfo, const char* szValue) {
    platform::FileFault eFault = platform::FileFault::kNone;
    int iRewrite = ReplacePassword(pInfo, szValue, &eFault);
    if (iRewrite == -1) LogRewriteFailure(pInfo, eFault);
    return iRewrite == 1;
}
