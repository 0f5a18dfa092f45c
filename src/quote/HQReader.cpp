// The market quote reader: loads tickport.dll once per process and serves its quote
// function; the field accessors of the quote record.
#include "quote/HQReader.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "deploy/LibraryFile.h"
#include "log/QZLog.h"
#include "platform/Platform.h"
#include "host/HostGlobals.h"
#include "util/NoDestructor.h"

namespace {

// The call scope of this thread: open (a CHQCallScope exists), and begun with the
// library (the call has read a quote).
thread_local bool t_bInCall = false;
thread_local bool t_bCallBegun = false;

// Offsets in bytes from the start of a quote record.
const uint32_t OFF_LAST_PRICE = 182;
const uint32_t OFF_PRICE1 = 274;
const uint32_t OFF_PRICE2 = 354;
const uint32_t OFF_VOLUME1 = 434;
const uint32_t OFF_VOLUME2 = 474;

template <typename T>
T ReadAt(const HqRecord* pRec, uint32_t uOffset) {
    T v = T();
    if (pRec) std::memcpy(&v, reinterpret_cast<const unsigned char*>(pRec) + uOffset, sizeof v);
    return v;
}

bool ValidLevel(int iLevel) { return iLevel >= 1 && iLevel <= 10; }

// A ladder price that is not a finite number reads as a missing quote's 0.
double FinitePrice(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

namespace hq {

double LastPrice(const HqRecord* pRec) { return ReadAt<double>(pRec, OFF_LAST_PRICE); }

double Price1(const HqRecord* pRec, int iLevel) {
    return ValidLevel(iLevel) ? FinitePrice(ReadAt<double>(pRec, OFF_PRICE1 + 8 * (iLevel - 1))) : 0.0;
}

double Price2(const HqRecord* pRec, int iLevel) {
    return ValidLevel(iLevel) ? FinitePrice(ReadAt<double>(pRec, OFF_PRICE2 + 8 * (iLevel - 1))) : 0.0;
}

int32_t Volume1(const HqRecord* pRec, int iLevel) {
    return ValidLevel(iLevel) ? ReadAt<int32_t>(pRec, OFF_VOLUME1 + 4 * (iLevel - 1)) : 0;
}

int32_t Volume2(const HqRecord* pRec, int iLevel) {
    return ValidLevel(iLevel) ? ReadAt<int32_t>(pRec, OFF_VOLUME2 + 4 * (iLevel - 1)) : 0;
}

const HqRecord* ZeroRecord() {
    static const unsigned char s_zero[HQ_RECORD_SIZE] = {};
    return reinterpret_cast<const HqRecord*>(s_zero);
}

}  // namespace hq

CHQReader::CHQReader()
    : m_pfnQuote(nullptr),
      m_pfnQuoteGz(nullptr),
      m_pfnInit(nullptr),
      m_hModule(nullptr),
      m_pfnBeginCall(nullptr),
      m_pfnEndCall(nullptr) {
    // Each failed step stops here and leaves what was resolved before it in use.
    m_hModule = platform::LoadModule("tickport.dll");
    if (!m_hModule) {
        const LoadFailure failure = DiagnoseLoadFailure("tickport.dll");  // before anything overwrites the reason
        qzWriteError(CQZLog::GetInstance(), "Load TickFetch.dll ERROR!");
        qzWriteError(CQZLog::GetInstance(), "[CHQReader::CHQReader]tickport.dll无法加载:%s",
                     LoadFailureText("tickport.dll", failure).c_str());
        return;
    }
    m_pfnQuote = reinterpret_cast<PFN_TICKFETCH>(platform::GetSymbol(m_hModule, "tickFetch"));
    if (!m_pfnQuote) {
        qzWriteError(CQZLog::GetInstance(), "Get HQFUNC ERROR!");
        return;
    }
    // Both or neither: a call that began must be able to end.
    m_pfnBeginCall = reinterpret_cast<PFN_TICKCALLMARK>(platform::GetSymbol(m_hModule, "tickportBeginCall"));
    m_pfnEndCall = reinterpret_cast<PFN_TICKCALLMARK>(platform::GetSymbol(m_hModule, "tickportEndCall"));
    if (!m_pfnBeginCall || !m_pfnEndCall) m_pfnBeginCall = m_pfnEndCall = nullptr;
    m_pfnQuoteGz = reinterpret_cast<PFN_TICKFETCHGZ>(platform::GetSymbol(m_hModule, "tickFetchGz"));
    if (!m_pfnQuoteGz) {
        qzWriteError(CQZLog::GetInstance(), "Get HQGzFunc ERROR!");
        return;
    }
    m_pfnInit = reinterpret_cast<PFN_TICKINIT>(platform::GetSymbol(m_hModule, "init"));
    if (!m_pfnInit) {
        qzWriteError(CQZLog::GetInstance(), "Get init ERROR!");
        return;
    }
    m_pfnInit(g_pKnown);
}

CHQReader::~CHQReader() {}

CHQReader* CHQReader::GetInstance() {
    // Created by the first caller while any other waits (the static's guard is the
    // creation lock); a failed load is not retried.
    static util::NoDestructor<CHQReader> reader;
    return reader.get();
}

CHQCallScope::CHQCallScope() : m_bOuter(!t_bInCall) { t_bInCall = true; }

CHQCallScope::~CHQCallScope() {
    if (!m_bOuter) return;
    if (t_bCallBegun) {
        t_bCallBegun = false;
        // Begun only through a reader that has both functions.
        CHQReader::GetInstance()->m_pfnEndCall();
    }
    t_bInCall = false;
}

const HqRecord* ReadQuote(const std::string& szMarket, const std::string& szCode) {
    CHQReader* pReader = CHQReader::GetInstance();
    if (!pReader->m_pfnQuote) {
        qzWriteError(CQZLog::GetInstance(), "ReadHQ取行情函数为空!");
        return nullptr;
    }
    if (t_bInCall && !t_bCallBegun && pReader->m_pfnBeginCall) {
        pReader->m_pfnBeginCall();
        t_bCallBegun = true;
    }
    char cMarket = szMarket.empty() ? '1' : szMarket[0];
    const HqRecord* pRec = pReader->m_pfnQuote(static_cast<unsigned char>(cMarket), szCode.c_str());
    // A last price that is not a finite number (nan, inf) is no quote.
    return pRec && std::isfinite(hq::LastPrice(pRec)) ? pRec : nullptr;
}
