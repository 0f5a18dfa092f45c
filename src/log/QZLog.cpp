// The log service: level filter, timed re-read of loglevel, delivery to the host.
#include "log/QZLog.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <vector>

#include "config/ConfigFile.h"
#include "config/Settings.h"
#include "host/HostInterfaces.h"
#include "host/HostGlobals.h"
#include "log/TestSeams.h"
#include "util/NoDestructor.h"

namespace {

std::atomic<IDLog*> g_pDLog{nullptr};  // the host's log component once found; never released

// Part of the library's image, not of the heap: a host that unloads the library and
// loads it again gets it back with the image, instead of a new one each time.
char g_szLogBuf[QZLOG_BUFFER_SIZE];

char* LogBuffer() { return g_szLogBuf; }

}  // namespace

void qzForgetHostLog() { g_pDLog = nullptr; }

CQZLog* CQZLog::GetInstance() {
    // Created once, thread-safely; never destroyed. A creation that throws (no memory)
    // answers null, which every entry function takes as a line not handed over; the
    // static is then made again at the next call.
    try {
        static util::NoDestructor<CQZLog> instance(ConfigFilePath());
        return instance.get();
    } catch (...) {
        return nullptr;
    }
}

CQZLog::CQZLog(const std::string& szConfigPath)
    : m_iLogLevel(CFG_DEFAULT_LOG_LEVEL), m_dwLastLoad(0), m_bPerfOn(false) {
    m_szConfigPath = szConfigPath;
    m_iLogLevel = CFG_DEFAULT_LOG_LEVEL;
    m_bPerfOn = false;
    LoadLogLevel();
    GetPerfomConfig();
    m_dwLastLoad = platform::GetTickCount();
}

CQZLog::~CQZLog() {}

bool CQZLog::LoadLogLevel() {
    int32_t iLevel = m_iLogLevel;
    bool bRead = ReadLogLevel(m_szConfigPath, iLevel);
    m_iLogLevel = iLevel;
    return bRead;
}

// Two reads of the file, the switch and the test path; each that fails says so on
// standard output.
void CQZLog::GetPerfomConfig() {
    if (!ReadPerfSwitch(m_szConfigPath, m_bPerfOn, m_szPerfFile)) {
        fputs("[CQZLog::GetPerfomConfig]出现严重异常！", stdout);
        fflush(stdout);
    }
    if (!ReadTestPath(m_szConfigPath, m_szTestPath)) {
        fputs("[CQZLog::GetPerfomConfig]出现严重异常！", stdout);
        fflush(stdout);
    }
}

int32_t CQZLog::Write(int32_t iLevel, const char* szFormat, va_list args) {
    // A line below the level, while the level needs no re-reading and the host's log is
    // known, ends here as it would under the lock: most lines of a call are such debug
    // lines, and they take no lock.
    if (iLevel < m_iLogLevel.load(std::memory_order_relaxed) &&
        (uint32_t)(platform::GetTickCount() - m_dwLastLoad.load(std::memory_order_relaxed)) < 10000u &&
        g_pDLog.load(std::memory_order_acquire))
        return 0;

    // The level is re-read before the logger's lock is taken, so the file's lock is never
    // taken under the logger's: a line may be written while the file's lock is held.
    // Two threads at the ten seconds' end may both read the file; both store its level.
    if ((uint32_t)(platform::GetTickCount() - m_dwLastLoad.load(std::memory_order_relaxed)) >= 10000u) {
        LoadLogLevel();
        m_dwLastLoad = platform::GetTickCount();
    }
    std::lock_guard<std::mutex> guard(m_csLock);
    IDLog* pDLog = g_pDLog.load(std::memory_order_acquire);
    if (!pDLog) {
        IKnown* known = g_pKnown;
        if (!known) return -1;
        void* found = nullptr;
        known->Lookup("cloud.dlog", &found);
        pDLog = static_cast<IDLog*>(found);
        g_pDLog.store(pDLog, std::memory_order_release);
        if (!pDLog) return -1;
    }
    if (iLevel < m_iLogLevel) return 0;
    ILogRecord* rec = pDLog->NewRecord();
    if (!rec) return -1;
    IContext* ctx = nullptr;
    try {
        char* buf = LogBuffer();
        int n = vsnprintf(buf, QZLOG_BUFFER_SIZE, szFormat, args);
        if (n < 0) buf[0] = '\0';
        buf[QZLOG_BUFFER_SIZE - 1] = '\0';
        rec->SetText(buf);
        ctx = g_pContext;
        if (ctx) {
            rec->SetContext(ctx->GetContextValue());
            pDLog->Write(0, iLevel, rec);
        }
    } catch (...) {
        rec->Release();  // the record is ours to release, also when its delivery failed
        throw;
    }
    rec->Release();
    return ctx ? 0 : -1;
}

void CQZLog::WriteFile(const char* szFirst, const char* szSecond, const char* szMsg, const char* szPath) {
    try {
        FILE* f = fopen(szPath, "a");
        if (!f) throw std::runtime_error("open");
        fprintf(f, "%s%s  %s\n", szFirst, szSecond, szMsg);
        fclose(f);
    } catch (...) {
        fputs("[CQZLog::WriteFile]出现严重异常！", stdout);
        fflush(stdout);
    }
}

namespace {

// MakeTimeStamp's text in a buffer of the caller: the fallback line needs no memory.
void FormatTimeStamp(char (&buf)[64]) {
    struct tm tmv;
    platform::LocalTime(time(nullptr), tmv);
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
}

}  // namespace

std::string MakeTimeStamp() {
    char buf[64];
    FormatTimeStamp(buf);
    return buf;
}

#define MOREL_LOG_ENTRY(NAME, LEVEL)                                          \
    int32_t NAME(CQZLog* pLog, const char* szFormat, ...) {                  \
        if (!pLog) return -1;                                                \
        int32_t r = -1;                                                      \
        try {                                                                \
            va_list args;                                                    \
            va_start(args, szFormat);                                        \
            r = pLog->Write(LEVEL, szFormat, args);                          \
            va_end(args);                                                    \
        } catch (...) {                                                      \
            qzWriteFatal(pLog, "%s", "[" #NAME "]发生错误！");             \
            r = -1;                                                          \
        }                                                                    \
        return r;                                                            \
    }

MOREL_LOG_ENTRY(qzWriteDebug, 0)
MOREL_LOG_ENTRY(qzWriteInfo, 1)
MOREL_LOG_ENTRY(qzWriteWarn, 2)
MOREL_LOG_ENTRY(qzWriteError, 3)

int32_t qzWriteFatal(CQZLog* pLog, const char* szFormat, ...) {
    if (!pLog) return -1;
    int32_t r = -1;
    try {
        va_list args;
        va_start(args, szFormat);
        r = pLog->Write(4, szFormat, args);
        va_end(args);
    } catch (...) {
        // Nothing here allocates: the delivery may have failed for want of memory.
        char szStamp[64];
        FormatTimeStamp(szStamp);
        CQZLog::WriteFile("0", szStamp, "写日志异常！", MOREL_FALLBACK_LOG);
        r = -1;
    }
    return r;
}
