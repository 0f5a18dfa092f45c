// The seven exported entry points and the table of the three business functions.
#include <cstring>

#include "plugin/CallWrapper.h"
#include "host/HostInterfaces.h"
#include "host/HostGlobals.h"
#include "log/QZLog.h"
#include "tuxedo/TuxedoRuntime.h"

#if defined(_WIN32)
#define MOREL_EXPORT extern "C"
#else
// Default visibility keeps the symbol exported even when the library is built with hidden
// visibility, and C linkage keeps its name unmangled.
#define MOREL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Nothing thrown leaves an export: the wrapper answers every failure it can in the
// reply; what escapes even that (no memory left for the reply) ends the call here.
int32_t Entry(const char* szName, BusinessHandler pfnHandler, IRequestRecord* pRequest, IReplyRecord* pReply) {
    try {
        return CallBusinessFunction(szName, pfnHandler, pRequest, pReply);
    } catch (...) {
        return 0;
    }
}

int32_t EntryInstanceDetail(void*, IRequestRecord* pRequest, IReplyRecord* pReply) {
    return Entry("get_instance_detail2", HandleInstanceDetail, pRequest, pReply);
}

int32_t EntryPcfInfo(void*, IRequestRecord* pRequest, IReplyRecord* pReply) {
    return Entry("get_pcf_info", HandlePcfInfo, pRequest, pReply);
}

int32_t EntryPurchasingInfo(void*, IRequestRecord* pRequest, IReplyRecord* pReply) {
    return Entry("get_purchasing_info", HandlePurchasingInfo, pRequest, pReply);
}

struct FunctionRow {
    int32_t iFunctionNo;
    BizFunctionEntry pfnEntry;
    const char* szName;
};

// The row position is the index the host asks for in GetBizFunctionsInfo, whose upper bound of 2
// has to follow the size of this table.
const FunctionRow g_functionTable[3] = {
    {1202, EntryInstanceDetail, "get_instance_detail2"},
    {1204, EntryPcfInfo, "get_pcf_info"},
    {1205, EntryPurchasingInfo, "get_purchasing_info"},
};

const uint32_t kVersionWord = 20090806;

// A build setting pins the text; empty means the compiler's own build date.
const char* BuildDate() {
    // Both pointers refer to string literals, so the result needs no freeing and is the same
    // pointer on each call.
    static const char* const pinned = MOREL_BUILD_DATE;
    static const char* const compiled = __DATE__;
    return pinned[0] ? pinned : compiled;
}

}  // namespace

MOREL_EXPORT void OnLoad(void*) {}

MOREL_EXPORT void OnStop() {}

MOREL_EXPORT void SetIKnown(IKnown* pKnown) {
    if (!pKnown) return;
    g_pKnown = pKnown;
    try {
        void* pProc = nullptr;
        pKnown->Lookup("proc_c", &pProc);
        if (pProc) {
            void* pCtx = g_pContext;
            static_cast<IKnown*>(pProc)->Lookup("context", &pCtx);
            g_pContext = static_cast<IContext*>(pCtx);
        }
    } catch (...) {
        // The host's own lookup failed: the registry is kept, the context as it was.
    }
}

MOREL_EXPORT int32_t GetBizFunctionsInfo(int32_t iIndex, BizFunctionInfo* pInfo) {
    // The index is checked before the record: a valid index with a null record returns 1 but fills
    // and logs nothing.
    if (iIndex < 0 || iIndex > 2) return 0;
    if (!pInfo) return 1;
    const FunctionRow& row = g_functionTable[iIndex];
    pInfo->iFunctionNo = row.iFunctionNo;
    pInfo->dwVersion = kVersionWord;
    pInfo->pfnEntry = row.pfnEntry;
    pInfo->dwReserved = 0;
    // Points at the table's literal, not a copy, so it is valid only while this library stays
    // loaded.
    pInfo->szName = row.szName;
    // The logger's creation reads if-config.xml; it never throws (CQZLog::GetInstance).
    qzWriteDebug(CQZLog::GetInstance(), "功能函数%s注册成功", row.szName);
    return 1;
}

MOREL_EXPORT int32_t OnStart() {
    try {
        return initTuxedoRuntimeEnviroment();
    } catch (...) {
        qzWriteFatal(CQZLog::GetInstance(), "[initTuxedoRuntimeEnviroment]发生异常，Tuxedo未初始化");
        return -1;
    }
}

MOREL_EXPORT const char* GetLibVersion() { return BuildDate(); }

#if !defined(_WIN32)
// On Windows the .def file exports OnUnload as a second name of OnStop.
MOREL_EXPORT void OnUnload() { OnStop(); }
#endif
