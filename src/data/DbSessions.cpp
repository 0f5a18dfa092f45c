// The set of database sessions (see DbSessions.h).
#include "data/DbSessions.h"

#include "log/QZLog.h"
#include "platform/Platform.h"

// Hands out exclusive use of database sessions as leases: Take marks a slot busy under the mutex,
// and the lease's destructor clears the mark through HandBack, which wakes the waiters. When no
// slot is free, Take may grow the set with the opener given to Allow. Until Allow is called there
// is no opener, so callers share the first slot.
CDbSessions::CDbSessions(CDbSession* pFirst) { m_dqSlots.push_back(Slot{pFirst, CDbSession(), false}); }

void CDbSessions::Allow(int32_t iCap, Opener open) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_iCap = m_iLimit = iCap < 1 ? 1 : iCap;
        m_bLowered = false;
        m_dwRetryMs = 0;
        m_fnOpen = std::move(open);
    }
    m_cvFree.notify_all();  // a statement waiting may now open a session of its own
}

CDbSessions::CLease::CLease(CLease&& other) noexcept : m_pOwner(other.m_pOwner), m_pSlot(other.m_pSlot) {
    // Only the new lease may hand the slot back; two leases would mark it free while it is still
    // in use.
    other.m_pSlot = nullptr;
}

CDbSessions::CLease::~CLease() {
    if (m_pSlot) m_pOwner->HandBack(m_pSlot);
}

CDbSession& CDbSessions::CLease::Session() const { return *m_pSlot->pSession; }

CDbSessions::CLease CDbSessions::Take() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        LiftCapIfDue();
        for (Slot& s : m_dqSlots) {
            if (!s.bBusy) {
                s.bBusy = true;
                return CLease(this, &s);
            }
        }
        if (m_fnOpen && (int32_t)m_dqSlots.size() + m_iOpening < m_iCap) {
            // Opened outside the lock: the other sessions go on serving statements.
            ++m_iOpening;
            Opener open = m_fnOpen;
            lock.unlock();
            CDbSession session;
            const bool bOpened = open(session);
            lock.lock();
            --m_iOpening;
            if (bOpened) {
                m_dwRetryMs = 0;  // the next refusal waits the first time again
                m_dqSlots.push_back(Slot{nullptr, session, true});
                Slot& s = m_dqSlots.back();
                s.pSession = &s.own;
                return CLease(this, &s);
            }
            // The server refused one more: the statements share the sessions open for a
            // while, each refusal in a row waiting twice as long as the one before.
            m_iCap = (int32_t)m_dqSlots.size() + m_iOpening;
            m_bLowered = m_iCap < m_iLimit;
            m_dwRetryMs = m_dwRetryMs == 0 ? kRetryFirstMs
                          : m_dwRetryMs >= kRetryMostMs / 2 ? kRetryMostMs
                                                           : m_dwRetryMs * 2;
            m_dwRefusedAt = platform::GetTickCount();
            qzWriteWarn(CQZLog::GetInstance(),
                        "[CDbSessions::Take]无法打开更多数据库会话，会话数上限降为%d，%u毫秒后再试", m_iCap,
                        (unsigned)m_dwRetryMs);
            m_cvFree.notify_all();
            continue;
        }
        ++m_iWaiters;
        m_cvFree.wait(lock);
        --m_iWaiters;
    }
}

void CDbSessions::LiftCapIfDue() {
    if (!RetryDue()) return;
    m_bLowered = false;
    m_iCap = m_iLimit;
    qzWriteInfo(CQZLog::GetInstance(), "[CDbSessions::Take]数据库会话数上限恢复为%d，需要时再试打开会话", m_iCap);
}

CDbSessions::CLease CDbSessions::TakeFirst() {
    std::unique_lock<std::mutex> lock(m_mutex);
    Slot& first = m_dqSlots.front();
    ++m_iFirstWaiters;
    m_cvFirst.wait(lock, [&first] { return !first.bBusy; });
    --m_iFirstWaiters;
    first.bBusy = true;
    return CLease(this, &first);
}

void CDbSessions::HandBack(Slot* pSlot) {
    bool bFirstWanted;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        pSlot->bBusy = false;
        // Two conditions, so that notify_one on m_cvFree cannot be spent on a TakeFirst waiter
        // that has no use for this slot.
        bFirstWanted = pSlot == &m_dqSlots.front() && m_iFirstWaiters > 0;
    }
    m_cvFree.notify_one();
    if (bFirstWanted) m_cvFirst.notify_all();
}

int32_t CDbSessions::OpenCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return (int32_t)m_dqSlots.size();
}

int32_t CDbSessions::Waiting() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_iWaiters;
}

bool CDbSessions::RetryDue() const {
    // Unsigned subtraction: the elapsed time is right across the counter's wrap.
    return m_bLowered && (uint32_t)(platform::GetTickCount() - m_dwRefusedAt) >= m_dwRetryMs;
}

int32_t CDbSessions::Cap() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return RetryDue() ? m_iLimit : m_iCap;
}
