// The per-thread error record and its ErrorMsg element.
#include "error/ErrorInfo.h"

#include "text/WriteNumber.h"
#include "text/XmlEscape.h"

namespace {

// Keeps one code and message for each thread, created as 0 and "正常" when the thread first asks for
// it. SetErrorMsg replaces both, and MakeErrorMsgXml hands them out once.
struct ErrorInfo {
    int32_t iCode = 0;
    std::string szMessage = "正常";
};

ErrorInfo& Record() {
    thread_local ErrorInfo info;
    return info;
}

}  // namespace

void SetErrorMsg(const std::string& szMsg) {
    ErrorInfo& r = Record();
    r.iCode = -1;
    r.szMessage = szMsg;
}

void ResetErrorInfo() {
    ErrorInfo& r = Record();
    r.iCode = 0;
    r.szMessage = "正常";
}

std::string MakeErrorMsgXml() {
    ErrorInfo& r = Record();
    std::string xml = "<ErrorMsg code=\"" + text::FormatInt(r.iCode) + "\" msg=\"" + text::XmlEscape(r.szMessage) + "\"/>";
    // The element is already complete in xml, so the reset cannot change it; a second render gives
    // code 0.
    ResetErrorInfo();
    return xml;
}

int32_t GetErrorCode() { return Record().iCode; }
std::string GetErrorMessage() { return Record().szMessage; }
