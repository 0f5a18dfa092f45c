// The request controller.
#include "control/DataCtrl.h"

#include "error/ErrorInfo.h"
#include "data/QrySQL.h"
#include "instance/TradeInstanceFactory.h"
#include "etf/PCFInfo.h"
#include "etf/PurchasingInfo.h"
#include "etf/PurchasingRequest.h"
#include "log/QZLog.h"
#include "util/NoDestructor.h"

CDataCtrl::CDataCtrl() {}

CDataCtrl* CDataCtrl::GetInstance() {
    // Created once, never destroyed; its creation opens the database connection. The
    // outcome is not looked at: later fetches rely on the service's own handling.
    static util::NoDestructor<CDataCtrl> instance;
    static const bool connected = (CQrySQL::GetInstance()->Connect(), true);
    (void)connected;
    return instance.get();
}

namespace {

// <out>, the error element of what was recorded until now, the body, </out>.
std::string Reply(const std::string& szBody) {
    const std::string szError = MakeErrorMsgXml();
    std::string szReply;
    szReply.reserve(szError.size() + szBody.size() + 11);
    szReply += "<out>";
    szReply += szError;
    szReply += szBody;
    szReply += "</out>";
    return szReply;
}

}  // namespace

std::string CDataCtrl::GetInstanceDetail(const std::string& szInParam) {
    ResetErrorInfo();
    std::unique_ptr<CTradeInstance> pInstance = CTradeInstanceFactory::getTradeInstance(szInParam);
    if (!pInstance) return Reply(std::string());
    // The document first: the error element reports what was recorded until now.
    std::string szDetail;
    pInstance->appendXml(szDetail);
    return Reply(szDetail);
}

std::string CDataCtrl::GetPCFInfo(const std::string& szReportCode, const std::string& szOperator) {
    ResetErrorInfo();
    CPCFInfo pcf(szReportCode, szOperator);
    // The element first: errors recorded while it is built are reported in this reply.
    std::string szReply = Reply(pcf.GetPCFInfo());
    qzWriteDebug(CQZLog::GetInstance(), "[CDataCtrl::GetPCFInfo]end function! return=%s", szReply.c_str());
    return szReply;
}

std::string CDataCtrl::GetPurchasingInfo(const std::string& szInParam) {
    qzWriteDebug(CQZLog::GetInstance(), "[CDataCtrl::GetPurchasingInfo]szInsId：%s", szInParam.c_str());
    ResetErrorInfo();
    std::string szReturn = "<out>";
    std::string szStatus;
    std::string szInstances;
    bool bAnyFailed = false;
    // A malformed document throws out of here; the call wrapper answers it.
    for (const std::vector<std::string>& vecValues : ReadPurchasingRequest(szInParam)) {
        qzWriteDebug(CQZLog::GetInstance(), "[CDataCtrl::GetPurchasingInfo]sTemp：%s", PackValues(vecValues).c_str());
        // Built from the values themselves: one that holds '|' fails its instance instead of
        // shifting the fields after it.
        CPurchasingInfo info(vecValues);
        // The instance's status is its first failure: of init, or else one met while its
        // baskets are counted or its element is written (a fee query); later ones of the
        // same instance are dropped, so that none is left for another reply.
        std::string szFailure;
        if (info.init() != 0) szFailure = MakeErrorMsgXml();
        // A calculation out of the 32-bit range fails its instance as a failed read does
        // (Calculate records it).
        info.Calculate();
        // The fees first: the element's writer runs no query.
        const std::vector<double> vecFees = info.FetchFees();
        szInstances += info.MakeInstanceXml(vecFees);
        if (GetErrorCode() != 0) {
            if (szFailure.empty())
                szFailure = MakeErrorMsgXml();
            else
                ResetErrorInfo();
        }
        if (!szFailure.empty()) {
            szStatus += szFailure + "|";
            bAnyFailed = true;
        } else {
            szStatus += "正常|";
        }
        qzWriteDebug(CQZLog::GetInstance(), "[CDataCtrl::GetPurchasingInfo]szTempReturn：%s", szInstances.c_str());
    }
    // Any failure, not only one of the last instance, puts the status list outside an
    // ErrorMsg element: failed entries are elements themselves and would break its quotes.
    if (!bAnyFailed)
        szReturn += "<ErrorMsg code=\"0\" msg=\" " + szStatus + "\"/><instances>" + szInstances + "</instances></out>";
    else
        szReturn += szStatus + "<instances>" + szInstances + "</instances></out>";
    qzWriteDebug(CQZLog::GetInstance(), "[CDataCtrl::GetPurchasingInfo]szReturn：%s", szReturn.c_str());
    return szReturn;
}
