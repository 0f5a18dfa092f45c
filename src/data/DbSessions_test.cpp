// The set of database sessions without a database: handles come from a counter, and
// the tests hold leases to make every session busy.
#include "data/DbSessions.h"

#include <gtest/gtest.h>

#include "platform/TestSeams.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>


namespace {

// Opens sessions 101, 102, ... and counts the attempts; refuses from the given attempt
// on, and while refusing is set.
struct Opener {
    std::atomic<int> opened{0};
    std::atomic<int> handles{100};
    std::atomic<bool> refusing{false};
    int refuseFrom = 1 << 30;
    CDbSessions::Opener Fn() {
        return [this](CDbSession& session) {
            int n = opened.fetch_add(1) + 1;
            if (n >= refuseFrom || refusing) return false;
            session.m_iContext = handles.fetch_add(1) + 1;
            return true;
        };
    }
};

// The first session (handle 7) and up to cap sessions in all.
struct Sessions {
    explicit Sessions(int cap, int refuseFrom = 1 << 30) {
        first.m_iContext = 7;
        opener.refuseFrom = refuseFrom;
        if (cap > 1) set.Allow(cap, opener.Fn());
    }
    CDbSession first;
    CDbSessions set{&first};
    Opener opener;
};

TEST(DbSessionsTest, OneStatementAtATimeOpensNoSecondSession) {
    Sessions s(4);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(7, s.set.Take().Handle());
    EXPECT_EQ(0, s.opener.opened.load());
    EXPECT_EQ(1, s.set.OpenCount());
}

// The connect's stages run on the first session alone: it waits for that one even while
// another is free.
TEST(DbSessionsTest, TakeFirstWaitsForTheFirstSession) {
    Sessions s(2);
    CDbSessions& sessions = s.set;
    CDbSessions::CLease held = sessions.Take();
    { CDbSessions::CLease other = sessions.Take(); EXPECT_EQ(101, other.Handle()); }
    std::atomic<int32_t> got{0};
    std::thread connect([&] { got = sessions.TakeFirst().Handle(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, got.load()) << "TakeFirst took another session";
    { CDbSessions::CLease handedBack = std::move(held); }
    connect.join();
    EXPECT_EQ(7, got.load());
}

// Twelve threads hold a session each for a while: never more than the cap are open, no
// session serves two statements at once, and every thread gets its turn.
TEST(DbSessionsTest, CapHoldsUnderManyThreads) {
    for (int cap : {1, 2, 4}) {
        Sessions s(cap);
        CDbSessions& sessions = s.set;
        Opener& opener = s.opener;
        std::mutex m;
        std::set<int32_t> inUse;
        int most = 0, overlaps = 0;
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 12; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    CDbSessions::CLease lease = sessions.Take();
                    {
                        std::lock_guard<std::mutex> g(m);
                        if (!inUse.insert(lease.Handle()).second) ++overlaps;
                        most = std::max(most, (int)inUse.size());
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    std::lock_guard<std::mutex> g(m);
                    inUse.erase(lease.Handle());
                }
                done.fetch_add(1);
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(12, done.load()) << "cap " << cap;
        EXPECT_EQ(0, overlaps) << "cap " << cap;
        EXPECT_LE(sessions.OpenCount(), cap);
        EXPECT_LE(most, cap);
        EXPECT_EQ(sessions.OpenCount() - 1, opener.opened.load()) << "cap " << cap;
    }
}

// A statement that finds every session busy waits for one to be handed back once the
// cap is reached, and is served by that session.
TEST(DbSessionsTest, StatementBeyondTheCapWaitsForAHandedBackSession) {
    Sessions s(2);
    CDbSessions& sessions = s.set;
    Opener& opener = s.opener;
    std::vector<CDbSessions::CLease> held;
    held.push_back(sessions.Take());
    held.push_back(sessions.Take());
    EXPECT_EQ(7, held[0].Handle());
    EXPECT_EQ(101, held[1].Handle());

    std::atomic<int32_t> got{0};
    std::thread waiter([&] { got = sessions.Take().Handle(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, got.load()) << "a third session was handed out";
    held.pop_back();  // session 101 back
    waiter.join();
    EXPECT_EQ(101, got.load());
    EXPECT_EQ(1, opener.opened.load());
}

// The tick counter driven by hand, started just before the 32-bit wrap so that the
// waits after a refusal run across it.
std::atomic<uint32_t> g_tick{0};
uint32_t ManualTick() { return g_tick.load(); }

struct ManualClock {
    ManualClock() {
        g_tick = 0xFFFFFFFFu - 1500;
        platform::SetTickCountHook(ManualTick);
    }
    ~ManualClock() { platform::SetTickCountHook(nullptr); }
};

// The server refusing one more session: the cap falls to the sessions open, nothing is
// tried again while the wait lasts (no tick passes here), and the statements share what
// is open.
TEST(DbSessionsTest, RefusedSessionLowersTheCap) {
    ManualClock clock;
    Sessions s(4, 2);
    CDbSessions& sessions = s.set;
    Opener& opener = s.opener;
    std::vector<CDbSessions::CLease> held;
    held.push_back(sessions.Take());
    held.push_back(sessions.Take());  // 101
    std::atomic<int32_t> got{0};
    std::thread waiter([&] { got = sessions.Take().Handle(); });  // refused, then waits
    while (sessions.Cap() != 2) std::this_thread::yield();
    EXPECT_EQ(0, got.load());
    held.clear();
    waiter.join();
    EXPECT_TRUE(got == 7 || got == 101) << got.load();
    for (int i = 0; i < 3; ++i) {
        CDbSessions::CLease a = sessions.Take(), b = sessions.Take();
        EXPECT_NE(a.Handle(), b.Handle());
    }
    EXPECT_EQ(2, opener.opened.load());
    EXPECT_EQ(2, sessions.OpenCount());
}

// Every session of the set held: a statement then finds each busy and needs one more.
// It is served by one opened for it, or (refused, or at the cap) waits; the held session
// handed back then serves it, and is held again. Answers whether an opening was tried.
bool StatementNeedingOneMore(Sessions& s, std::vector<CDbSessions::CLease>& held) {
    const int before = s.opener.opened.load();
    std::atomic<bool> served{false};
    std::thread statement([&] {
        CDbSessions::CLease lease = s.set.Take();
        served = true;
    });
    while (!served && s.set.Waiting() == 0) std::this_thread::yield();
    const bool attempted = s.opener.opened.load() != before;
    if (!served) {
        { CDbSessions::CLease handedBack = std::move(held.back()); }
        held.pop_back();
        statement.join();
        held.push_back(s.set.Take());
    } else {
        statement.join();
        EXPECT_TRUE(attempted) << "served while every session was held";
        held.push_back(s.set.Take());  // the one just opened
    }
    return attempted;
}

// A refused further session lowers the cap for a while, then the cap is back to the
// setting and a later statement tries again: each refusal in a row waits twice as long
// (up to the longest), an opened session makes the next refusal wait the first time
// again, and the set never opens more than the setting.
TEST(DbSessionsTest, RefusedSessionIsTriedAgainAfterAWait) {
    ManualClock clock;
    Sessions s(4);
    std::vector<CDbSessions::CLease> held;
    held.push_back(s.set.Take());  // 7
    held.push_back(s.set.Take());  // 101
    ASSERT_EQ(2, s.set.OpenCount());

    // Refusals in a row, then one accepted; the same again for the fourth.
    for (int open = 3; open <= 4; ++open) {
        SCOPED_TRACE(open);
        s.opener.refusing = true;
        uint32_t wait = CDbSessions::kRetryFirstMs;
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            EXPECT_EQ(4, s.set.Cap());
            EXPECT_TRUE(StatementNeedingOneMore(s, held));  // refused
            EXPECT_EQ(open - 1, s.set.Cap());
            g_tick += wait - 1;
            EXPECT_EQ(open - 1, s.set.Cap());
            EXPECT_FALSE(StatementNeedingOneMore(s, held)) << "tried before the wait had passed";
            g_tick += 1;
            wait = std::min(wait * 2, CDbSessions::kRetryMostMs);
        }
        EXPECT_EQ(CDbSessions::kRetryMostMs, wait) << "the waits reached the longest";
        s.opener.refusing = false;
        EXPECT_TRUE(StatementNeedingOneMore(s, held));  // opened
        EXPECT_EQ(open, s.set.OpenCount());
    }
    // All four held: nothing beyond the setting is tried, however long it has been.
    g_tick += 10 * CDbSessions::kRetryMostMs;
    EXPECT_FALSE(StatementNeedingOneMore(s, held));
    EXPECT_EQ(4, s.set.OpenCount());
    EXPECT_EQ(4, s.set.Cap());
}

}  // namespace
