// The database sessions that the fetch operation runs its statements on: the service's
// first connection and, when the configuration allows more (db/sessions), up to that
// many in all, each used by one statement at a time. A statement takes a free session,
// has one more opened while every open one is busy and the cap allows it, or waits until
// one is handed back; sessions are opened only when the statements in flight need them
// and never more than the cap. A further session the server refuses lowers the cap to
// the sessions open for a while (kRetryFirstMs, doubled after each refusal in a row up to
// kRetryMostMs, timed by the platform tick counter); then the cap is back to the
// setting and the next statement that finds every session busy tries again. Any thread may take and hand back sessions; the lock of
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
    // warn line) until the wait after the refusal has passed.
    typedef std::function<bool(CDbSession&)> Opener;

    // The wait after a first refusal, and the longest after refusals in a row (ms).
    static constexpr uint32_t kRetryFirstMs = 1000;
    static constexpr uint32_t kRetryMostMs = 60000;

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
    int32_t Cap() const;        // the cap in force: the setting, or lower after a refusal
    int32_t Waiting() const;    // statements waiting for a session handed back

private:
    struct Slot {
        CDbSession* pSession;  // the first is the caller's; the others' is own
        CDbSession own;
        bool bBusy;
    };
    void HandBack(Slot* pSlot);
    // Under the lock: whether the wait after a refusal has passed, and the cap back to
    // the setting once it has (with its log line).
    bool RetryDue() const;
    void LiftCapIfDue();

    mutable std::mutex m_mutex;
    std::condition_variable m_cvFree;   // a slot was handed back
    std::condition_variable m_cvFirst;  // the first slot was, and TakeFirst waits for it
    int32_t m_iFirstWaiters = 0;
    int32_t m_iWaiters = 0;  // in Take
    std::deque<Slot> m_dqSlots;  // a deque: a lease keeps its slot's address
    int32_t m_iCap = 1;      // in force
    int32_t m_iLimit = 1;    // the setting; m_iCap never exceeds it
    int32_t m_iOpening = 0;  // sessions being opened, outside the lock
    bool m_bLowered = false;       // m_iCap is below m_iLimit after a refusal
    uint32_t m_dwRefusedAt = 0;    // tick of the last refusal
    uint32_t m_dwRetryMs = 0;      // the wait after it; 0 before any refusal
    Opener m_fnOpen;
};

#endif
