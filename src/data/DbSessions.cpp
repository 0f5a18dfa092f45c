// The set of database sessions (see DbSessions.h).
#include "data/DbSessions.h"

#include "log/QZLog.h"

CDbSessions::CDbSessions(int32_t* piFirst) { m_dqSessions.push_back(Session{piFirst, -1, false}); }

void CDbSessions::Allow(int32_t iCap, Opener open) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_iCap = iCap < 1 ? 1 : iCap;
    m_fnOpen = std::move(open);
}

CDbSessions::CLease::CLease(CLease&& other) noexcept : m_pOwner(other.m_pOwner), m_pSession(other.m_pSession) {
    other.m_pSession = nullptr;
}

CDbSessions::CLease::~CLease() {
    if (m_pSession) m_pOwner->HandBack(m_pSession);
}

int32_t CDbSessions::CLease::Handle() const { return *m_pSession->piHandle; }

CDbSessions::CLease CDbSessions::Take() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        for (Session& s : m_dqSessions) {
            if (!s.bBusy) {
                s.bBusy = true;
                return CLease(this, &s);
            }
        }
        if (m_fnOpen && (int32_t)m_dqSessions.size() + m_iOpening < m_iCap) {
            // Opened outside the lock: the other sessions go on serving statements.
            ++m_iOpening;
            Opener open = m_fnOpen;
            lock.unlock();
            int32_t iHandle = open();
            lock.lock();
            --m_iOpening;
            if (iHandle >= 0) {
                m_dqSessions.push_back(Session{nullptr, iHandle, true});
                Session& s = m_dqSessions.back();
                s.piHandle = &s.iOwn;
                return CLease(this, &s);
            }
            // The server refused one more: the statements share the sessions open.
            m_iCap = (int32_t)m_dqSessions.size() + m_iOpening;
            m_fnOpen = nullptr;
            qzWriteWarn(CQZLog::GetInstance(), "[CDbSessions::Take]无法打开更多数据库会话，会话数上限降为%d", m_iCap);
            m_cvFree.notify_all();
            continue;
        }
        m_cvFree.wait(lock);
    }
}

void CDbSessions::HandBack(Session* pSession) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        pSession->bBusy = false;
    }
    m_cvFree.notify_one();
}

int32_t CDbSessions::OpenCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return (int32_t)m_dqSessions.size();
}

int32_t CDbSessions::Cap() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_iCap;
}
