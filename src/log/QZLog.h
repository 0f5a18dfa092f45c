// The process-wide logger: filters lines by the loglevel of if-config.xml (re-read at
// most every 10 seconds) and hands them to the host's "cloud.dlog" component.
// Every entry function may be called from any thread; none ever throws.
#ifndef MOREL_LOG_QZLOG_H
#define MOREL_LOG_QZLOG_H

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Platform.h"

#if defined(__GNUC__) && !defined(__clang__)
#define MOREL_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__clang__)
#define MOREL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define MOREL_PRINTF(f, a)
#endif

class CQZLog {
public:
    // The logger; the first call creates it (exactly once, also from two threads). Never
    // throws: null while it cannot be created (the entry functions then answer -1).
    static CQZLog* GetInstance();
    // A logger reading the given configuration file; the process uses GetInstance,
    // tests build their own.
    explicit CQZLog(const std::string& szConfigPath);
    virtual ~CQZLog();

    // Common write path of the entry functions: 0 when handed over or filtered out,
    // -1 when the line could not be handed to the host.
    int32_t Write(int32_t iLevel, const char* szFormat, va_list args);

    // Appends "first second  message\n" to a file (the fallback line).
    static void WriteFile(const char* szFirst, const char* szSecond, const char* szMsg, const char* szPath);

    int32_t GetLogLevel() const { return m_iLogLevel.load(std::memory_order_relaxed); }

private:
    bool LoadLogLevel();
    void GetPerfomConfig();

    // Written by LoadLogLevel outside m_csLock (it takes the file's lock only); read
    // without a lock by the check that lets a line below the level return at once.
    std::atomic<int32_t> m_iLogLevel;
    std::atomic<uint32_t> m_dwLastLoad;
    std::string m_szConfigPath;
    bool m_bPerfOn;
    std::string m_szPerfFile;
    std::string m_szTestPath;
    std::mutex m_csLock;
};

// "YYYY-MM-DD hh:mm:ss " of the local time.
std::string MakeTimeStamp();

int32_t qzWriteDebug(CQZLog* pLog, const char* szFormat, ...) MOREL_PRINTF(2, 3);
int32_t qzWriteInfo(CQZLog* pLog, const char* szFormat, ...) MOREL_PRINTF(2, 3);
int32_t qzWriteWarn(CQZLog* pLog, const char* szFormat, ...) MOREL_PRINTF(2, 3);
int32_t qzWriteError(CQZLog* pLog, const char* szFormat, ...) MOREL_PRINTF(2, 3);
int32_t qzWriteFatal(CQZLog* pLog, const char* szFormat, ...) MOREL_PRINTF(2, 3);

// Size of the shared formatting buffer; a line is cut to one byte less.
const uint32_t QZLOG_BUFFER_SIZE = 0x180000;

#endif
