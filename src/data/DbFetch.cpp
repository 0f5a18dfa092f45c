// The fetch with its re-link: the statement, one re-link after a broken connection,
// and the statement once more.
#include "data/DbFetch.h"

#include <cstring>

#include "data/SqlBridge.h"
#include "log/QZLog.h"

int32_t FetchOnSession(CDbSession& session, const char* szSql, std::string& szResult) {
    const SqlBridgeApi* api = LoadedSqlBridge();
    if (!api || !szSql) return -1;
    char* pText = nullptr;
    int iCode = api->fetchSql(session.m_iContext, szSql, &pText);
    if (iCode != 0) {
        if (ReLinkSession(session, iCode) != 0) {
            if (pText) {
                szResult.assign(pText);
                api->deleteP(pText);
            } else {
                szResult = "数据库访问库返回错误号" + std::to_string(iCode) + "，无错误信息";
            }
            return -1;
        }
        // Re-linked: the first error is dropped and the statement runs once more.
        if (pText) api->deleteP(pText);
        pText = nullptr;
        iCode = api->fetchSql(session.m_iContext, szSql, &pText);
    }
    // A success without a dataset is no answer: read as an empty result it would turn
    // into no rows (no holdings, an absent column) that the call answers with code 0.
    if (iCode == 0 && !pText) {
        szResult = "数据库访问库返回成功但没有结果数据";
        return -1;
    }
    if (pText)
        szResult.assign(pText);
    else
        szResult = "数据库访问库返回错误号" + std::to_string(iCode) + "，无错误信息";
    if (pText) api->deleteP(pText);
    return iCode == 0 ? 0 : -1;
}

int32_t ReLinkSession(CDbSession& session, int32_t iErrorCode) {
    switch (iErrorCode) {
        case -28:     // the session was killed
        case -1012:   // not logged on
        case -3113:   // end-of-file on the communication channel
        case -3114:   // not connected
        case -28500:  // error from a non-Oracle system through a gateway
            break;
        default:
            return -1;
    }
    const SqlBridgeApi* api = LoadedSqlBridge();
    if (!api) return -1;
    qzWriteDebug(CQZLog::GetInstance(), "通讯错误，错误代码, 重新连接DB\n");
    char szErr[256];
    memset(szErr, 0, sizeof szErr);
    int iResult = api->reLinkDb(session.m_iContext, szErr, (int)sizeof szErr);
    if (iResult == 0) {
        qzWriteDebug(CQZLog::GetInstance(), "重新连接数据库已成功!");
        return 0;
    }
    szErr[sizeof szErr - 1] = '\0';
    qzWriteDebug(CQZLog::GetInstance(),
                 " 重试后仍然无法连接到数据库,错误信息：%s，请检查数据库连接配置、网络连接或数据库状态", szErr);
    return -1;
}
