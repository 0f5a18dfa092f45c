// The workstation client library against a real morel-wsl: the TPINIT record, joining
// and its refusals with Tuxedo's error numbers, leaving, running out of memory, and the
// listener's own rules.
#include "atmi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include "WsNet.h"
#include "support/AllocationFault.h"
#include "support/Harness.h"
#include "Listener.h"

namespace {

std::string WslPath() { return harness::BinDir() + "/morel-wsl"; }

// tuxputenv takes a char*, hence the local copy. An empty value still sets WSNADDR, to nothing;
// removing it takes the bare name without '=', as
// ProcessEnvironmentGivesWsnaddrWhenTheLibraryHasNone does.
void PutWsnaddr(const std::string& value) {
    std::string text = "WSNADDR=" + value;
    ASSERT_EQ(tuxputenv(&text[0]), 0);
}

// tpinit with a record of tpalloc holding the password; leaves the record freed.
int Join(const std::string& password) {
    char type[] = "TPINIT";
    TPINIT* rec = reinterpret_cast<TPINIT*>(tpalloc(type, nullptr, 256));
    // -2 keeps a failed allocation apart from the 0 and -1 that tpinit returns.
    if (!rec) return -2;
    // Copies 31 characters at most. The last byte stays zero because tpalloc hands out a zeroed
    // record, so the password is always terminated.
    strncpy(rec->passwd, password.c_str(), sizeof rec->passwd - 1);
    rec->flags = TPMULTICONTEXTS;
    int rc = tpinit(rec);
    // Callers read gettperrno() after Join(), so they rely on tpfree leaving the error of tpinit
    // in place.
    tpfree(reinterpret_cast<char*>(rec));
    return rc;
}

// A port nothing listens on: one the listener had, after it stopped.
int DeadPort() {
    tuxtest::Listener l;
    if (!l.Start(WslPath(), {})) return 1;
    int port = l.Port();
    // Stop() waits for the process to end, so its socket is closed before the port is handed out.
    l.Stop();
    return port;
}

class ClientTest : public ::testing::Test {
protected:
    // Some tests end while joined, and a tpinit in the next one would then fail with TPEPROTO.
    // When nothing is joined, tpterm just returns 0.
    void TearDown() override { tpterm(); }
};

TEST(TpallocTest, TpinitRecordHasThePublishedLayoutAndStartsZeroed) {
    // Four fields of 32 bytes end at 128, where the longs begin. With an 8-byte long, datalen is
    // at 136 and data at 144; with a 4-byte long, as on Windows, they are at 132 and 136.
    EXPECT_EQ(offsetof(TPINIT, usrname), 0u);
    EXPECT_EQ(offsetof(TPINIT, cltname), 32u);
    EXPECT_EQ(offsetof(TPINIT, passwd), 64u);
    EXPECT_EQ(offsetof(TPINIT, grpname), 96u);
    EXPECT_EQ(offsetof(TPINIT, flags), 128u);
    EXPECT_EQ(offsetof(TPINIT, datalen), 128u + sizeof(long));
    EXPECT_EQ(offsetof(TPINIT, data), 128u + 2 * sizeof(long));

    char type[] = "TPINIT";
    char* p = tpalloc(type, nullptr, 256);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 256), std::string(256, '\0'));
    tpfree(p);
    // A size below the record still gives a whole record.
    p = tpalloc(type, nullptr, 0);
    ASSERT_NE(p, nullptr);
    // Reads the full record although 0 bytes were asked for, which is valid only because tpalloc
    // raises the size.
    EXPECT_EQ(std::string(p, sizeof(TPINIT)), std::string(sizeof(TPINIT), '\0'));
    tpfree(p);
}

TEST(TpallocTest, RefusesUnknownTypesAndBadArguments) {
    char fml[] = "FML32";
    EXPECT_EQ(tpalloc(fml, nullptr, 64), nullptr);
    EXPECT_EQ(gettperrno(), TPENOENT);
    EXPECT_EQ(tpalloc(nullptr, nullptr, 64), nullptr);
    EXPECT_EQ(gettperrno(), TPEINVAL);
    char str[] = "STRING";
    EXPECT_EQ(tpalloc(str, nullptr, -1), nullptr);
    EXPECT_EQ(gettperrno(), TPEINVAL);
    // Freeing null or a pointer tpalloc did not hand out is ignored.
    char local[8];
    tpfree(nullptr);
    // This is stack memory, so tpfree has to recognise its own pointers before it releases
    // anything. Returning normally is the whole check.
    tpfree(local);
}

TEST_F(ClientTest, JoinsWithThePasswordTheListenerChecks) {
    // Blanks and '%' travel escaped.
    const std::string password = "s3 cr%et";
    tuxtest::Listener wsl;
    ASSERT_TRUE(wsl.Start(WslPath(), {"--password", password}));
    PutWsnaddr("//" + wsl.Address());

    // The refused join comes first and must leave no session behind, or the right password below
    // would fail with TPEPROTO.
    EXPECT_EQ(Join("wrong"), -1);
    EXPECT_EQ(gettperrno(), TPEPERM);
    EXPECT_STREQ(tpstrerror(TPEPERM), "TPEPERM - bad permissions");

    ASSERT_EQ(Join(password), 0);
    // Joined: a second tpinit without tpterm is out of order.
    EXPECT_EQ(Join(password), -1);
    EXPECT_EQ(gettperrno(), TPEPROTO);
    EXPECT_EQ(tpterm(), 0);
    EXPECT_EQ(tpterm(), 0);  // not joined any more: nothing to leave

    EXPECT_EQ(wsl.Stop(), 0);
    // One refusal and one acceptance for three calls of tpinit: the out-of-order one is turned
    // down in the client and never reaches the listener.
    EXPECT_EQ(wsl.Count("refused"), 1);
    EXPECT_EQ(wsl.Count("accepted"), 1);
    EXPECT_NE(wsl.Output().find("stopped: accepted 1, refused 1"), std::string::npos) << wsl.Output();
}

TEST_F(ClientTest, UnreachableOrMalformedAddressesAreSystemErrors) {
    // The only well-formed address of the list. The others lack the "//", the host or the port,
    // have a port outside 1 to 65535, or join two addresses with ';' where a list is written
    // "//A,//B".
    const std::string dead = "//127.0.0.1:" + std::to_string(DeadPort());
    for (const std::string& addr : {dead, std::string(), std::string("//"), std::string("127.0.0.1:7000"),
                                   std::string("//127.0.0.1"), std::string("//127.0.0.1:0"),
                                   std::string("//127.0.0.1:70000"), std::string("//127.0.0.1:7000;127.0.0.1:7001")}) {
        SCOPED_TRACE(addr);
        PutWsnaddr(addr);
        EXPECT_EQ(Join("any"), -1);
        EXPECT_EQ(gettperrno(), TPESYSTEM);
    }
    EXPECT_STREQ(tpstrerror(TPESYSTEM), "TPESYSTEM - internal system error");
    EXPECT_STREQ(tpstrerror(99), "unknown error");
}

// A listener that takes connections (its queue does) and never answers: the join is
// given up at the exchange's time limit, and a later listener of the list is tried.
TEST_F(ClientTest, ASilentListenerIsGivenUpAtTheTimeLimit) {
    int port = 0;
    const int silent = harness::SilentListener(&port);
    ASSERT_GE(silent, 0);
    const std::string quiet = "//127.0.0.1:" + std::to_string(port);
    // Cuts the limit to 300 ms through the library's own environment, so that both rounds finish
    // quickly.
    char limit[] = "WTUXWS32_TIMEOUT_MS=300";
    ASSERT_EQ(tuxputenv(limit), 0);
    tuxtest::Listener wsl;
    ASSERT_TRUE(wsl.Start(WslPath(), {}));
    // The silent listener alone must give -1. Followed by a working one it must give 0, which
    // shows that the timeout moves on to the next address.
    for (const std::string& addr : {quiet, quiet + ",//" + wsl.Address()}) {
        SCOPED_TRACE(addr);
        PutWsnaddr(addr);
        const auto start = std::chrono::steady_clock::now();
        // tperrno is the joining thread's.
        auto join = std::async(std::launch::async, [] {
            int rc = Join("any");
            return std::make_pair(rc, gettperrno());
        });
        if (join.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "tpinit did not return";
            // Returning would not end a hung test: the destructor of a future from std::async
            // waits for its thread. _exit ends the process without running it.
            _exit(1);
        }
        const bool listed = addr != quiet;
        const std::pair<int, int> outcome = join.get();
        EXPECT_EQ(outcome.first, listed ? 0 : -1);
        // tperrno is checked only after the failure, since a successful join makes no promise
        // about its value.
        if (!listed) { EXPECT_EQ(outcome.second, TPESYSTEM); }
        // 300 ms, far below the seconds of any waiting without a limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        tpterm();
    }
    // The bare name removes the setting, so later tests run with the default limit again.
    char noLimit[] = "WTUXWS32_TIMEOUT_MS";
    tuxputenv(noLimit);
    close(silent);
}

TEST_F(ClientTest, TriesTheAddressesOfAListInOrder) {
    tuxtest::Listener wsl;
    ASSERT_TRUE(wsl.Start(WslPath(), {"--password", "pw"}));
    // The dead address stands first, so the join can succeed only by going on to the second.
    PutWsnaddr("//127.0.0.1:" + std::to_string(DeadPort()) + ",//" + wsl.Address());
    EXPECT_EQ(Join("pw"), 0);
}

TEST_F(ClientTest, ProcessEnvironmentGivesWsnaddrWhenTheLibraryHasNone) {
    tuxtest::Listener wsl;
    ASSERT_TRUE(wsl.Start(WslPath(), {}));
    char remove[] = "WSNADDR";
    // Earlier tests may have left an address in the library's environment, and that one would be
    // used instead of the one set by setenv.
    ASSERT_EQ(tuxputenv(remove), 0);
    setenv("WSNADDR", ("//" + wsl.Address()).c_str(), 1);
    EXPECT_EQ(Join("anything"), 0);  // a listener without --password takes any
    unsetenv("WSNADDR");
}

TEST_F(ClientTest, ServiceCallsNeedAContextAndFindNoService) {
    char svc[] = "TOUPPER";
    char* out = nullptr;
    long len = 0;
    int cd = 0;
    // Nothing is joined yet, so each of the three calls must fail with TPEPROTO before it looks at
    // its arguments.
    EXPECT_EQ(tpcall(svc, nullptr, 0, &out, &len, 0), -1);
    EXPECT_EQ(gettperrno(), TPEPROTO);
    EXPECT_EQ(tpacall(svc, nullptr, 0, 0), -1);
    EXPECT_EQ(gettperrno(), TPEPROTO);
    EXPECT_EQ(tpgetrply(&cd, &out, &len, 0), -1);
    EXPECT_EQ(gettperrno(), TPEPROTO);

    tuxtest::Listener wsl;
    ASSERT_TRUE(wsl.Start(WslPath(), {}));
    PutWsnaddr("//" + wsl.Address());
    ASSERT_EQ(Join(""), 0);
    EXPECT_EQ(tpcall(svc, nullptr, 0, &out, &len, 0), -1);
    // The same calls with a session get past the context check, and the error becomes that of a
    // service nobody offers.
    EXPECT_EQ(gettperrno(), TPENOENT);
    EXPECT_EQ(tpacall(svc, nullptr, 0, 0), -1);
    EXPECT_EQ(gettperrno(), TPENOENT);
    EXPECT_EQ(tpgetrply(&cd, &out, &len, 0), -1);
    // No tpacall succeeded, so 0 is not the descriptor of any pending reply.
    EXPECT_EQ(gettperrno(), TPEBADDESC);
    EXPECT_EQ(gettpurcode(), 0);
}

TEST_F(ClientTest, ChkauthReportsWhetherTheListenerWantsAPassword) {
    tuxtest::Listener open, guarded;
    ASSERT_TRUE(open.Start(WslPath(), {}));
    ASSERT_TRUE(guarded.Start(WslPath(), {"--password", "pw"}));
    // tpchkauth is called without joining: it asks the listener at the current WSNADDR, so
    // changing the address is enough to change the answer.
    PutWsnaddr("//" + open.Address());
    EXPECT_EQ(tpchkauth(), TPNOAUTH);
    PutWsnaddr("//" + guarded.Address());
    EXPECT_EQ(tpchkauth(), TPAPPAUTH);
    PutWsnaddr("//127.0.0.1:" + std::to_string(DeadPort()));
    EXPECT_EQ(tpchkauth(), -1);
    EXPECT_EQ(gettperrno(), TPESYSTEM);
}

// With no memory left every call that needs some fails with TPEOS and leaves nothing
// behind; once memory is back the client joins as before.
TEST_F(ClientTest, RunningOutOfMemoryFailsWithTpeosAndTheNextJoinWorks) {
    const std::string password = "a password of thirty characters";
    tuxtest::Listener wsl;
    ASSERT_TRUE(wsl.Start(WslPath(), {"--password", password}));
    PutWsnaddr("//" + wsl.Address());
    char type[] = "TPINIT";
    TPINIT* rec = reinterpret_cast<TPINIT*>(tpalloc(type, nullptr, 0));
    ASSERT_NE(rec, nullptr);
    strncpy(rec->passwd, password.c_str(), sizeof rec->passwd - 1);
    char setting[] = "WTUXWS32_SCRATCH=a value longer than a short text";
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"tpinit", [&] { return tpinit(rec) == -1; }},
        {"tpchkauth", [] { return tpchkauth() == -1; }},
        {"tpalloc", [&] { return tpalloc(type, nullptr, 0) == nullptr; }},
        {"tuxputenv", [&] { return tuxputenv(setting) == -1; }},
    };
    for (const auto& call : calls) {
        bool failed = false;
        int err = 0;
        long refused = 0;
        {
            AllocationFault fault(0);
            failed = call.second();
            err = gettperrno();
            refused = fault.Failures();
        }
        EXPECT_TRUE(failed) << call.first;
        EXPECT_EQ(err, TPEOS) << call.first;
        EXPECT_GT(refused, 0) << call.first;
    }
    ASSERT_EQ(tpinit(rec), 0);
    tpfree(reinterpret_cast<char*>(rec));
    EXPECT_EQ(tpterm(), 0);
    EXPECT_EQ(wsl.Stop(), 0);
    EXPECT_EQ(wsl.Count("accepted"), 1);
    EXPECT_EQ(wsl.Count("refused"), 0);
}

TEST(ListenerTest, ServesSessionsConcurrentlyAndRejectsStrayLines) {
    tuxtest::Listener wsl;
    ASSERT_TRUE(wsl.Start(WslPath(), {"--password", "pw"}));
    // A first session stays open while a second client joins.
    wsnet::Socket first = wsnet::Connect("127.0.0.1", std::to_string(wsl.Port()), 3000);
    ASSERT_NE(first, wsnet::kNoSocket);
    // Bounds each ReadLine below, so a listener that serves one session at a time fails the test
    // instead of hanging it.
    wsnet::SetReceiveTimeout(first, 5000);
    std::string reply;
    // Each blank separates two fields, so the four blanks stand for three empty fields with the
    // password after them.
    ASSERT_TRUE(wsnet::SendAll(first, "TPINIT    pw\n"));
    ASSERT_TRUE(wsnet::ReadLine(first, reply));
    EXPECT_EQ(reply, "OK");

    wsnet::Socket second = wsnet::Connect("127.0.0.1", std::to_string(wsl.Port()), 3000);
    ASSERT_NE(second, wsnet::kNoSocket);
    wsnet::SetReceiveTimeout(second, 5000);
    ASSERT_TRUE(wsnet::SendAll(second, "HELLO\n"));
    ASSERT_TRUE(wsnet::ReadLine(second, reply));
    EXPECT_EQ(reply.compare(0, 6, "ERR 9 "), 0) << reply;
    EXPECT_FALSE(wsnet::ReadLine(second, reply));  // closed after the error
    wsnet::Close(second);

    // The first session must still be served after the second was opened, rejected and closed.
    ASSERT_TRUE(wsnet::SendAll(first, "TPTERM\n"));
    ASSERT_TRUE(wsnet::ReadLine(first, reply));
    EXPECT_EQ(reply, "OK");
    wsnet::Close(first);
    EXPECT_EQ(wsl.Stop(), 0);
    // The stray HELLO must not count as accepted, so only the first session is left.
    EXPECT_EQ(wsl.Count("accepted"), 1);
}

TEST(ProtocolTest, FieldsSurviveEscaping) {
    // "%41" must come back as it is and not as "A", so '%' itself has to be escaped. The explicit
    // length 4 takes in the control and high bytes.
    const std::string raw[] = {"", "plain", "a b", "100%", std::string("\x01\x7f\xb0\xa1", 4), "%41"};
    // The leading word is field 0, so the six values make 7 fields and raw[i] is found at i + 1.
    // The empty first value leaves two blanks in a row, which must still split into a field.
    std::string line = "TPINIT";
    for (const auto& r : raw) line += " " + wsnet::EscapeField(r);
    EXPECT_EQ(line.find_first_of(std::string("\x01\x7f", 2)), std::string::npos);
    std::vector<std::string> fields;
    ASSERT_TRUE(wsnet::SplitFields(line, fields));
    ASSERT_EQ(fields.size(), 7u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(fields[i + 1], raw[i]);
    // An escape needs two hex digits: "%4" ends too early and "%G1" has a letter that is no hex
    // digit. Both make the whole line invalid.
    EXPECT_FALSE(wsnet::SplitFields("bad %4", fields));
    EXPECT_FALSE(wsnet::SplitFields("bad %G1", fields));
}

}  // namespace
