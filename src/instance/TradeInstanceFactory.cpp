// The trade instance factory: validates the id, reads the combination type, builds
// and loads the matching instance.
#include "instance/TradeInstanceFactory.h"

#include "error/ErrorInfo.h"
#include "text/ReadNumber.h"
#include "text/WriteNumber.h"
#include "data/QrySQL.h"
#include "instance/ETFTradeInstance.h"
#include "instance/IFTradeInstance.h"
#include "log/QZLog.h"

namespace {

std::unique_ptr<CTradeInstance> NotFound(const std::string& szInstanceId) {
    qzWriteError(CQZLog::GetInstance(), "[CTradeInstanceFactory::getTradeInstance]交易实例(InstanceID=%s)不存在",
                 szInstanceId.c_str());
    SetErrorMsg("[CTradeInstanceFactory::getTradeInstance]交易实例不存在 ");
    return nullptr;
}

}  // namespace

bool CTradeInstanceFactory::IsEtfCombiType(const std::string& szCombiType) {
    return szCombiType == "A" || szCombiType == "B";
}

std::unique_ptr<CTradeInstance> CTradeInstanceFactory::getTradeInstance(const std::string& szInstanceId) {
    // A text that is not an integer names no instance; it never reaches a statement.
    int32_t iId = 0;
    if (!text::ParseStrictInt(szInstanceId, &iId)) return NotFound(szInstanceId);

    std::string szSql = "select c_combi_type from tcl_tradeinstance where l_instance_id = " + text::FormatInt(iId);
    std::string szResult;
    if (CQrySQL::GetInstance()->FetchSql(szSql.c_str(), szResult) != 0) {
        qzWriteError(CQZLog::GetInstance(),
                     "[CTradeInstanceFactory::getTradeInstance]Qry数据错误！\n ErrorMsg: %s \n InstanceID: %s",
                     szResult.c_str(), szInstanceId.c_str());
        SetErrorMsg("[CTradeInstanceFactory::getTradeInstance]: " + szResult);
        return nullptr;
    }
    qzWriteDebug(CQZLog::GetInstance(), "szResult = %s", szResult.c_str());

    CResultSet rs;
    rs.Load(std::move(szResult));
    if (rs.GetRowCount() == 0) return NotFound(szInstanceId);

    std::unique_ptr<CTradeInstance> pInstance;
    if (IsEtfCombiType(rs.GetString("c_combi_type")))
        pInstance.reset(new CETFTradeInstance);
    else
        pInstance.reset(new CIFTradeInstance);

    if (pInstance->init(szInstanceId) != 0) return nullptr;
    // A failed stock query is reported with the instance, not instead of it.
    pInstance->fetchAllStocks();
    return pInstance;
}
