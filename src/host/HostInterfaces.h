// The host server's objects as the plug-in sees them, and the records the two exchange.
// The host owns every object below; the plug-in only calls their operations. All texts
// are NUL-terminated GBK byte strings. The interfaces are pure virtual tables with no
// destructor slot, so a host built by the same compiler can implement them.
#ifndef MOREL_HOST_HOSTINTERFACES_H
#define MOREL_HOST_HOSTINTERFACES_H

#include <cstdint>

// Component registry handed over by SetIKnown; also the object found under "proc_c".
// Lookup stores the component through ppOut, or leaves it untouched when unknown.
struct IKnown {
    virtual int32_t Lookup(const char* szName, void** ppOut) = 0;
};

// Context object found under "proc_c" / "context".
struct IContext {
    virtual uint32_t GetContextValue() = 0;
};

// Request record of one business call.
struct IRequestRecord {
    virtual const char* GetStr(const char* szField) = 0;  // never null: "" when absent
    virtual int32_t GetInt(const char* szField) = 0;
    virtual int32_t IsEof() = 0;                           // non-zero: the request has no data
};

// Reply record of one business call.
struct IReplyRecord {
    virtual void BeginPack() = 0;
    virtual void AddField(const char* szName, char cType, int32_t iWidth, int32_t iScale) = 0;
    virtual void AddStr(const char* szValue) = 0;  // value of the field declared last
};

// One log record of the host's log component.
struct ILogRecord {
    virtual void SetText(const char* szText) = 0;
    virtual void SetContext(uint32_t dwContext) = 0;
    virtual void Release() = 0;  // the record is not used afterwards
};

// The host's log component, found under "cloud.dlog".
struct IDLog {
    virtual ILogRecord* NewRecord() = 0;  // null when no record can be had
    virtual void Write(int32_t iZero, int32_t iLevel, ILogRecord* pRecord) = 0;
};

// Business entry function: host call context (unused), request, reply; always 0.
typedef int32_t (*BizFunctionEntry)(void* pCallContext, IRequestRecord* pRequest, IReplyRecord* pReply);

// Filled by GetBizFunctionsInfo. Five 32-bit words in the 32-bit build.
struct BizFunctionInfo {
    int32_t iFunctionNo;
    uint32_t dwVersion;
    BizFunctionEntry pfnEntry;
    uint32_t dwReserved;
    const char* szName;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(BizFunctionInfo) == 5 * 4, "BizFunctionInfo must be five 32-bit words");
#endif

// Signatures of the seven exports, as the host resolves them by name.
extern "C" {
typedef void (*PFN_OnLoad)(void*);
typedef int32_t (*PFN_OnStart)();
typedef void (*PFN_OnStop)();
typedef void (*PFN_SetIKnown)(IKnown*);
typedef int32_t (*PFN_GetBizFunctionsInfo)(int32_t, BizFunctionInfo*);
typedef const char* (*PFN_GetLibVersion)();
}

#endif
