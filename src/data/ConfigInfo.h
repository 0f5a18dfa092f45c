// The configuration record: the database account, the Tuxedo address and password and
// the interval settings of if-config.xml, read once per process by the Tuxedo start-up
// (keys, defaults and rules: config/Settings.h). Loading encrypts a plain database
// password in the file. Not locked: built at start-up.
#ifndef MOREL_DATA_CONFIGINFO_H
#define MOREL_DATA_CONFIGINFO_H

#include <cstdint>
#include <string>

#include "config/ConfigFile.h"
#include "config/Settings.h"

class CConfigInfo {
public:
    // The record of the working directory's file; the first call builds and loads it.
    static CConfigInfo* GetInstance();

    // A record of the given file for the given server type (1 ELMA, 2 TUXEDO), with
    // every member at its initial value; Load reads the file.
    CConfigInfo(const std::string& szConfigPath, int32_t iServerType);
    // 0 when the file was read, -1 when it could not be read or parsed (the members
    // then keep their initial values).
    int32_t Load();

    std::string m_szDbName;
    std::string m_szUserName;
    std::string m_szPassword;  // always the plain password after Load
    std::string m_szTuxedoIp;
    std::string m_szTuxedoPassword;
    int32_t m_iOpenInstrInterval;
    int32_t m_iCloseInstrInterval;
    int32_t m_iTradeInstrInterval;
    int32_t m_iServerType;
    std::string m_szEncryptKey;
    std::string m_szConfigPath;
    ConfigDocument m_docConfig;  // the parsed file, kept for WriteConfigNode

    CConfigInfo(const CConfigInfo&) = delete;
    CConfigInfo& operator=(const CConfigInfo&) = delete;

private:
    int LoadMembers(platform::FileFault& eRewriteFault);
};

// The element of a dotted path ("if-config.db.dbname") in the record's document, or null.
rapidxml::xml_node<>* FindConfigNode(CConfigInfo* pInfo, const char* szPath);

// Replaces "if-config.db.password" by a new last child of db holding szValue and rewrites
// the file. false when szValue is null, the element is absent or the file was not
// rewritten (the old file then stays whole).
bool WriteConfigNode(CConfigInfo* pInfo, const char* szValue);

#endif
