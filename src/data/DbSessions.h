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

#include "data/DbSession.h"

class CDbSessions {
    struct Slot;

public:
    // Opens one more session (a session without a handle is handed to it): true when it
    // is open; false when it cannot be: the cap then falls to the sessions open (with a
    // warn line), and no further one is tried.
    typedef std::function<bool(CDbSession&)> Opener;

    // pFirst: the first session, kept by the caller (the service's connect opens it).
    explicit CDbSessions(CDbSession* pFirst);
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
        CDbSession& Session() const;
        int32_t Handle() const { return Session().m_iContext; }

    private:
        friend class CDbSessions;
        CLease(CDbSessions* pOwner, Slot* pSlot) : m_pOwner(pOwner), m_pSlot(pSlot) {}
        CDbSessions* m_pOwner;
        Slot* m_pSlot;
    };
    // Blocks until a session is free or one more could be opened.
    CLease Take();
    // The first session alone (the connect runs its stages on it), when it is free.
    CLease TakeFirst();

    int32_t OpenCount() const;  // sessions open, the first included
    int32_t Cap() const;

private:
    struct Slot {
        CDbSession* pSession;  // the first is the caller's; the others' is own
        CDbSession own;
        bool bBusy;
    };
    void HandBack(Slot* pSlot);

    mutable std::mutex m_mutex;
    std::condition_variable m_cvFree;   // a slot was handed back
    std::condition_variable m_cvFirst;  // the first slot was, and TakeFirst waits for it
    int32_t m_iFirstWaiters = 0;
    std::deque<Slot> m_dqSlots;  // a deque: a lease keeps its slot's address
    int32_t m_iCap = 1;
    int32_t m_iOpening = 0;  // sessions being opened, outside the lock
    Opener m_fnOpen;
};

#endif
