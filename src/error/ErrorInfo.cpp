// The per-thread error record and its ErrorMsg element.
#include "error/ErrorInfo.h"

#include <mutex>
#include <vector>

#include "text/WriteNumber.h"
#include "text/XmlEscape.h"

namespace {

// Keeps one code and message for each thread, created as 0 and "正常" when the thread first asks for
// it. SetErrorMsg replaces both, and MakeErrorMsgXml hands them out once.
struct ErrorInfo {
    int32_t iCode = 0;
    std::string szMessage = "正常";
};

// A thread holds a record only from the failure it records to the reset that ends its
// call; records not held wait here for the next failure on any thread. The thread's
// own pointer has no destructor: in the Windows build a thread-local object with one
// makes the runtime register a destructor key whose deletion, when the library is
// unloaded after threads ended at once, waited for good under Wine. A thread that ends
// holding a record (inside a failed call) leaves it behind, one at most: it stays in
// `made`, which keeps every record the pool ever made, never used again.
struct RecordPool {
    std::mutex lock;
    std::vector<ErrorInfo*> free;
    std::vector<ErrorInfo*> made;
};

RecordPool& ThePool() {
    static RecordPool* p = new RecordPool;  // never destroyed
    return *p;
}

thread_local ErrorInfo* t_pRecord = nullptr;

// The record of no error, for a thread that holds none.
const ErrorInfo& NoError() {
    static const ErrorInfo* p = new ErrorInfo;  // never destroyed
    return *p;
}

// The thread's record, taken from the pool (or made) when it holds none.
ErrorInfo& Held() {
    if (!t_pRecord) {
        RecordPool& pool = ThePool();
        {
            std::lock_guard<std::mutex> guard(pool.lock);
            if (!pool.free.empty()) {
                t_pRecord = pool.free.back();
                pool.free.pop_back();
            }
        }
        if (!t_pRecord) {
            t_pRecord = new ErrorInfo;
            try {
                std::lock_guard<std::mutex> guard(pool.lock);
                pool.made.push_back(t_pRecord);
            } catch (...) {
                // memory exhausted: the record serves its thread, unlisted
            }
        }
    }
    return *t_pRecord;
}

// What the thread's record says; the record of no error when it holds none.
const ErrorInfo& Current() { return t_pRecord ? *t_pRecord : NoError(); }

}  // namespace

void SetErrorMsg(const std::string& szMsg) {
    ErrorInfo& r = Held();
    r.iCode = -1;
    r.szMessage = szMsg;
}

void ResetErrorInfo() {
    ErrorInfo* r = t_pRecord;
    if (!r) return;
    r->iCode = 0;
    std::string(NoError().szMessage).swap(r->szMessage);  // a long message's memory goes too
    RecordPool& pool = ThePool();
    try {
        std::lock_guard<std::mutex> guard(pool.lock);
        pool.free.push_back(r);
        t_pRecord = nullptr;
    } catch (...) {
        // memory exhausted: the thread keeps its record, reset
    }
}

std::string MakeErrorMsgXml() {
    const ErrorInfo& r = Current();
    std::string xml = "<ErrorMsg code=\"" + text::FormatInt(r.iCode) + "\" msg=\"" + text::XmlEscape(r.szMessage) + "\"/>";
    ResetErrorInfo();
    return xml;
}

int32_t GetErrorCode() { return Current().iCode; }
std::string GetErrorMessage() { return Current().szMessage; }
