// The per-thread error record and its ErrorMsg element.
#include "error/ErrorInfo.h"

#include "text/WriteNumber.h"
#include "text/XmlEscape.h"

namespace {

struct ErrorInfo {
    int32_t g_nErrCode = 0;
    std::string g_sErrMsg = "正常";
};

ErrorInfo& Record() {
    thread_local ErrorInfo info;
    return info;
}

}  // namespace

void SetErrorMsg(const std::string& szMsg) {
    ErrorInfo& r = Record();
    r.g_nErrCode = -1;
    r.g_sErrMsg = szMsg;
}

void ResetErrorInfo() {
    ErrorInfo& r = Record();
    r.g_nErrCode = 0;
    r.g_sErrMsg = "正常";
}

std::string MakeErrorMsgXml() {
    ErrorInfo& r = Record();
    std::string xml = "<ErrorMsg code=\"" + text::FormatInt(r.g_nErrCode) + "\" msg=\"" + text::XmlEscape(r.g_sErrMsg) + "\"/>";
    ResetErrorInfo();
    return xml;
}

int32_t GetErrorCode() { return Record().g_nErrCode; }
std::string GetErrorMessage() { return Record().g_sErrMsg; }
