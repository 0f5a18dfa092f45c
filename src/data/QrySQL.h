// The database connection service: one process-wide connection through the database
// access library (sqlbridge.dll), opened in two stages, and the fetch operation that
// every query of the library goes through. FetchSql may be called from any thread:
// fetches are serialised by one lock.
#ifndef MOREL_DATA_QRYSQL_H
#define MOREL_DATA_QRYSQL_H

#include <cstdint>
#include <string>

class CQrySQL {
public:
    // The service; the first call loads the database library (exactly once).
    static CQrySQL* GetInstance();

    // 0 when a connection exists afterwards, -1 on failure; ends the process when the
    // database refuses a connection.
    int32_t Connect();
    // 0: szResult holds the dataset text. -1: szResult holds the library's error text
    // when it gave one, otherwise it is left unchanged.
    int32_t FetchSql(const char* szSql, std::string& szResult);
    int32_t ReLink(int32_t iErrorCode);
    int32_t Open(const std::string& szDbName, const std::string& szUser, const std::string& szPassword,
                 std::string& szError);
    int32_t Close();
    int32_t GetClientVersion(char* szOut /* 256 bytes */);

    // Reads the database settings from the configuration file (once per process).
    static int32_t ReadDbConfig(const std::string& szPath);

    int32_t m_iContext;

private:
    CQrySQL();
};

#endif
