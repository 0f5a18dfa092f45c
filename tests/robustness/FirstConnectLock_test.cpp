// The first connection meets the sample database held under BEGIN EXCLUSIVE by another
// process: the host tries again and answers once the lock is given up within the
// connection limit, and ends by the exit rule when it is held past it. The holder gives
// the lock up when the host's log shows the line it waits for, so nothing here waits
// for a time of its own.
#include <gtest/gtest.h>

#include <string>

#include "support/Harness.h"

namespace {

// Takes the lock, says so in held.txt, and gives it up once the log holds the bytes given
// (GBK, as the test's texts are), or after 60 s at most.
const char kHolder[] =
    "import os, sqlite3, sys, time\n"
    "db, log, text = sys.argv[1], sys.argv[2], os.fsencode(sys.argv[3])\n"
    "c = sqlite3.connect(db, isolation_level=None)\n"
    "c.execute('BEGIN EXCLUSIVE')\n"
    "open('held.txt', 'w').write('held')\n"
    "for _ in range(1200):\n"
    "    try:\n"
    "        if text in open(log, 'rb').read(): break\n"
    "    except OSError:\n"
    "        pass\n"
    "    time.sleep(0.05)\n"
    "c.execute('COMMIT')\n";

// One call while the holder has the lock, the holder giving it up at `releaseOn`.
harness::RunResult CallWhileLocked(const std::string& dir, const std::string& releaseOn) {
    harness::WriteFile(dir + "/holder.py", kHolder);
    const std::string script =
        "python3 holder.py sample.db morel-host.log \"$1\" & "
        "for i in $(seq 400); do [ -s held.txt ] && break; sleep 0.05; done; "
        "\"$0\" --raw --workdir . call get_pcf_info '510050|1001'; rc=$?; wait; exit $rc";
    return harness::RunProgram({"/bin/sh", "-c", script, harness::BinDir() + "/morel-host", releaseOn}, dir,
                               {{"SQLBRIDGE_CONNECT_TIMEOUT_MS", "200"}}, 120);
}

}  // namespace

TEST(FirstConnectLock, ALockGivenUpWithinTheLimitIsWaitedFor) {
    const std::string dir = harness::SampleWorkdir("lock-short", 2);
    const std::string expected = harness::Call(harness::SampleWorkdir("lock-free", 2), "get_pcf_info", "510050|1001");
    harness::RunResult r = CallWhileLocked(dir, "数据库被其他会话锁定");
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(expected + "\n", r.out);
    const std::string log = harness::ReadFile(dir + "/morel-host.log");
    EXPECT_NE(std::string::npos, log.find("ORA-00054")) << harness::ToUtf8(log);
}

TEST(FirstConnectLock, ALockHeldPastTheLimitEndsTheHostByTheExitRule) {
    const std::string dir = harness::SampleWorkdir("lock-long", 2);
    harness::RunResult r = CallWhileLocked(dir, "terrible Error");
    EXPECT_EQ(255, r.exitCode) << r.err;
    EXPECT_EQ("", r.out);
    const std::string log = harness::ReadFile(dir + "/morel-host.log");
    EXPECT_NE(std::string::npos, log.find("已等待")) << harness::ToUtf8(log);
    EXPECT_NE(std::string::npos, log.find("terrible Error ORA-00054")) << harness::ToUtf8(log);
}
