// The request controller.
#include "control/DataCtrl.h"

#include "control/ErrorInfo.h"
#include "log/QZLog.h"

CDataCtrl::CDataCtrl() {}

CDataCtrl* CDataCtrl::GetInstance() {
    static CDataCtrl* instance = new CDataCtrl;  // created once, never destroyed
    return instance;
}

std::string CDataCtrl::GetInstanceDetail(const std::string& szInParam) {
    ResetErrorInfo();
    return "<out>" + MakeErrorMsgXml() + "</out>";
}

std::string CDataCtrl::GetPCFInfo(const std::string& szReportCode, const std::string& szOperator) {
    std::string reply = "<out>" + MakeErrorMsgXml() + "</out>";
    qzWriteDebug(CQZLog::GetInstance(), "[CDataCtrl::GetPCFInfo]end function! return=%s", reply.c_str());
    return reply;
}

std::string CDataCtrl::GetPurchasingInfo(const std::string& szInParam) {
    qzWriteDebug(CQZLog::GetInstance(), "[CDataCtrl::GetPurchasingInfo]szInsId：%s", szInParam.c_str());
    return "<out><ErrorMsg code=\"0\" msg=\" \"/><instances></instances></out>";
}
