// The database sessions that the fetch operation runs its statements on: the service's
// first connection and, when the configuration allows more (db/sessions), up to that
// many in all, each used by one statement at a time. A statement takes a free session,
// has one more opened while every open one is busy and the cap allows it, or waits until
// one is handed back; sessions are opened only when the statements in flight need them
// and never more than the cap. Any thread may take and hand back sessions; the lock of
// the set is held only to pick or hand back a session, never while a statement runs or a
// session opens.
#ifndef MOREL_DATA_DBSESSIONS_H
#define MOREL_DATA_DBSESSIONS_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class CDbSessions {
    struct Session;

public:
    // Opens one more session and answers its handle, or -1 when it cannot: the cap then
    // falls to the sessions open (with a warn line), and no further one is tried.
    typedef std::function<int32_t()> Opener;

    // piFirst: the handle of the first session, kept by the caller, who may write it
    // while the session is not taken (the service's connect does).
    explicit CDbSessions(int32_t* piFirst);
    CDbSessions(const CDbSessions&) = delete;
    CDbSessions& operator=(const CDbSessions&) = delete;

    // From now on up to iCap sessions (below 1 counts as 1), the ones beyond the first
    // opened by open. Called once the first session is the privileged one.
    void Allow(int32_t iCap, Opener open);

    // A session taken for one statement; handed back when the lease ends.
    class CLease {
    public:
        CLease(CLease&& other) noexcept;
        ~CLease();
        CLease(const CLease&) = delete;
        CLease& operator=(const CLease&) = delete;
        CLease& operator=(CLease&&) = delete;
        // The session's handle; a re-link keeps it, so it is read, not changed.
        int32_t Handle() const;

    private:
        friend class CDbSessions;
        CLease(CDbSessions* pOwner, Session* pSession) : m_pOwner(pOwner), m_pSession(pSession) {}
        CDbSessions* m_pOwner;
        Session* m_pSession;
    };
    // Blocks until a session is free or one more could be opened.
    CLease Take();

    int32_t OpenCount() const;  // sessions open, the first included
    int32_t Cap() const;

private:
    struct Session {
        int32_t* piHandle;  // the first session's is the caller's; the others' is iOwn
        int32_t iOwn;
        bool bBusy;
    };
    void HandBack(Session* pSession);

    mutable std::mutex m_mutex;
    std::condition_variable m_cvFree;
    std::deque<Session> m_dqSessions;  // a deque: a lease keeps its session's address
    int32_t m_iCap = 1;
    int32_t m_iOpening = 0;  // sessions being opened, outside the lock
    Opener m_fnOpen;
};

#endif
