// The business call wrapper, the three handlers and the field splitter.
#include "plugin/CallWrapper.h"

#include <cstring>
#include <exception>
#include <new>

#include "control/DataCtrl.h"
#include "error/ErrorInfo.h"
#include "log/QZLog.h"
#include "platform/Platform.h"
#include "quote/HQReader.h"
#include "text/Field.h"

namespace {
// Held per thread, so two host threads never log each other's ids.
thread_local int32_t t_iCorporationId = 0;
thread_local int32_t t_iDepartmentId = 0;
}  // namespace

int32_t CurrentCorporationId() { return t_iCorporationId; }
int32_t CurrentDepartmentId() { return t_iDepartmentId; }

int32_t HandleInstanceDetail(const std::string& szInput, std::string& szOutput) {
    CDataCtrl::GetInstance();
    szOutput = CDataCtrl::GetInstanceDetail(szInput);
    return 0;
}

int32_t HandlePcfInfo(const std::string& szInput, std::string& szOutput) {
    // Position alone tells the two values apart: field 0 goes to GetPCFInfo as its first argument
    // and field 1 as its second, so the order in the input text matters.
    std::string code = text::SplitField(szInput.c_str(), 0, '|');
    std::string oper = text::SplitField(szInput.c_str(), 1, '|');
    CDataCtrl::GetInstance();
    szOutput = CDataCtrl::GetPCFInfo(code, oper);
    return 0;
}

int32_t HandlePurchasingInfo(const std::string& szInput, std::string& szOutput) {
    CDataCtrl::GetInstance();
    szOutput = CDataCtrl::GetPurchasingInfo(szInput);
    return 0;
}

// Turns a caught exception into reply text. The message must be set before MakeErrorMsgXml runs,
// because rendering reads this thread's error record and resets it for the next call.
static std::string ExceptionReply(const char* szName, const char* szWhat) {
    qzWriteFatal(CQZLog::GetInstance(), "[%s]处理请求发生异常：%s", szName, szWhat);
    SetErrorMsg(std::string("处理请求发生异常：") + szWhat);
    return "<out>" + MakeErrorMsgXml() + "</out>";
}

int32_t CallBusinessFunction(const char* szName, BusinessHandler pfnHandler, IRequestRecord* pRequest,
                             IReplyRecord* pReply) {
    // Cleared before the request is examined, so a call without data does not keep the ids of the
    // previous call on this thread.
    t_iCorporationId = 0;
    t_iDepartmentId = 0;
    std::string input, output;
    uint32_t start = platform::GetTickCount();
    try {
        // With a null request or one already at its end the handler is not run; output stays empty
        // and the reply is still written below.
        if (pRequest && pRequest->IsEof() == 0) {
            // A null pointer must not reach std::string, so an absent parameter becomes empty
            // text.
            const char* in = pRequest->GetStr("in_param");
            input = in ? in : "";
            t_iCorporationId = pRequest->GetInt("corporationId");
            t_iDepartmentId = pRequest->GetInt("departmentId");
            qzWriteDebug(CQZLog::GetInstance(), "[%s][公司id=%d][部门id=%d]输入参数(in_param): %s", szName,
                         t_iCorporationId, t_iDepartmentId, input.c_str());
            // The quote records the handler reads stay readable until it has written its text.
            CHQCallScope quotes;
            // The handler's return value is dropped; its outcome reaches the host only through the
            // output text or an exception.
            pfnHandler(input, output);
        }
    } catch (const std::exception& e) {
        // Replaces whatever the handler had already written to output.
        output = ExceptionReply(szName, e.what());
    } catch (...) {
        output = ExceptionReply(szName, "未知异常");
    }
    // A separate try, since output must be final, error envelope included, before packing starts.
    // A failure here is logged and the call still returns 0.
    try {
        if (pReply) {
            pReply->BeginPack();
            // The width counts bytes, not characters, plus one: ten bytes of text give 11 and an
            // empty output gives 1.
            pReply->AddField("out_param", 'S', (int32_t)output.size() + 1, 4);
            pReply->AddStr(output.c_str());
        }
        qzWriteDebug(CQZLog::GetInstance(), "[%s]输出参数(out_param): %s", szName, output.c_str());
        // Unsigned subtraction stays right across one wrap of the counter: 0x10 - 0xFFFFFFF0 is
        // 0x20, or 32.
        uint32_t elapsed = platform::GetTickCount() - start;
        qzWriteDebug(CQZLog::GetInstance(), "[%s]执行时间: %ld", szName, (long)elapsed);
    } catch (...) {
        qzWriteFatal(CQZLog::GetInstance(), "[%s]写应答发生异常", szName);
    }
    return 0;
}
