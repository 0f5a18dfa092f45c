// The workstation client library: typed buffers, the library's environment, and the one
// client context per process that tpinit opens on a listener and tpterm closes.
#include "atmi.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Guarded.h"
#include "WsNet.h"

namespace {

// The time limit of one exchange with a listener address (the connection and the whole
// reply line), WTUXWS32_TIMEOUT_MS in the library's or the process's environment; a
// listener that takes the connection and never answers costs a join no more.
const int kDefaultExchangeTimeoutMs = 1000;
// Limits the wait for the answer to TPTERM, so that a silent listener cannot hold up tpterm for
// ever.
const int kTermReplyTimeoutMs = 1000;

// A successful call does not reset it, so it keeps the thread's last failure.
thread_local int t_tperrno = 0;

// Returns -1 so that an int function can fail in one statement; functions with another result type
// use it on the left of a comma operator.
int Fail(int err) {
    t_tperrno = err;
    return -1;
}

// Runs the work of an export so that nothing thrown leaves the library: memory exhausted
// fails with TPEOS, anything else with TPESYSTEM, answering failed (the export's own
// failure: -1 or null).
template <typename Work, typename Result>
Result Guard(Result failed, Work&& work) {
    return companion::Guarded(
        work, [&] { return Fail(TPEOS), failed; }, [&] { return Fail(TPESYSTEM), failed; });
}

// A socket closed on every way out of a scope unless handed on, a throw included.
class OwnedSocket {
public:
    explicit OwnedSocket(wsnet::Socket s) : m_s(s) {}
    ~OwnedSocket() {
        if (m_s != wsnet::kNoSocket) wsnet::Close(m_s);
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    wsnet::Socket Get() const { return m_s; }
    wsnet::Socket Release() {
        wsnet::Socket s = m_s;
        m_s = wsnet::kNoSocket;
        return s;
    }

private:
    wsnet::Socket m_s;
};

// mutex guards env, buffers and session and is held only briefly, never during network traffic.
// joinMutex is held for a whole tpinit and is taken before mutex. Neither is recursive, so GetEnv
// and Joined, which lock mutex themselves, must not be called with it held.
struct State {
    std::mutex mutex;
    std::mutex joinMutex;                    // one tpinit at a time
    std::map<std::string, std::string> env;  // set by tuxputenv
    std::set<char*> buffers;                 // live tpalloc buffers
    wsnet::Socket session = wsnet::kNoSocket;
};

// Never destroyed: a client may still call in while the process exits.
State& S() {
    static State* s = new State;
    return *s;
}

std::string GetEnv(const std::string& name) {
    {
        std::lock_guard<std::mutex> g(S().mutex);
        auto it = S().env.find(name);
        // A variable set to empty text is still found here and hides the process's value; only
        // removing it uncovers that value.
        if (it != S().env.end()) return it->second;
    }
    const char* v = getenv(name.c_str());
    return v ? v : "";
}

struct Address {
    std::string host, port;
};

// "//host:port[,//host:port...]"; an IPv6 host is written in brackets. false when any
// entry is malformed.
bool ParseWsnaddr(const std::string& text, std::vector<Address>& out) {
    out.clear();
    size_t start = 0;
    // With <= a trailing comma gives one more, empty entry, which is rejected, as is an empty
    // text.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.size() < 3 || item.compare(0, 2, "//") != 0) return false;
        item = item.substr(2);
        Address a;
        size_t colon;
        // The brackets keep the colons of the address apart from the one before the port: in
        // "[::1]:7001" the bracket closes at 4, the host is "::1" and the port starts at 6.
        if (!item.empty() && item[0] == '[') {
            size_t close = item.find(']');
            if (close == std::string::npos || close + 1 >= item.size() || item[close + 1] != ':') return false;
            a.host = item.substr(1, close - 1);
            colon = close + 1;
        } else {
            colon = item.rfind(':');
            if (colon == std::string::npos) return false;
            a.host = item.substr(0, colon);
        }
        a.port = item.substr(colon + 1);
        // At most five characters, then digits only, keeps the number well within the range of
        // atol.
        if (a.host.empty() || a.port.empty() || a.port.size() > 5) return false;
        for (char c : a.port)
            if (c < '0' || c > '9') return false;
        long p = atol(a.port.c_str());
        if (p < 1 || p > 65535) return false;
        out.push_back(a);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !out.empty();
}

int ExchangeTimeoutMs() {
    const std::string v = GetEnv("WTUXWS32_TIMEOUT_MS");
    char* end = nullptr;
    // end stays null for an empty value, which the test below turns into the default.
    long ms = v.empty() ? 0 : strtol(v.c_str(), &end, 10);
    // The whole text must be a number from 1 to 3600000 (one hour); "250ms", "0" and "-5" all fall
    // back to the default.
    return (ms > 0 && ms <= 3600000 && end && *end == '\0') ? (int)ms : kDefaultExchangeTimeoutMs;
}

// strnlen stops at the field's size, so a field filled to its last byte without a NUL is not read
// past its end.
std::string FieldOf(const char* p, size_t cap) { return std::string(p, strnlen(p, cap)); }

// Sends one request on a fresh connection to the first address that answers and reads
// the reply line; the socket stays open (returned through sock) for the caller.
// false with tperrno TPESYSTEM when no listener of WSNADDR answered.
bool Exchange(const std::string& request, std::string& reply, wsnet::Socket& sock) {
    std::vector<Address> addrs;
    if (!ParseWsnaddr(GetEnv("WSNADDR"), addrs)) return Fail(TPESYSTEM), false;
    const int limitMs = ExchangeTimeoutMs();
    const std::string line = request + "\n";
    for (const Address& a : addrs) {
        const auto start = std::chrono::steady_clock::now();
        OwnedSocket s(wsnet::Connect(a.host, a.port, limitMs));
        if (s.Get() == wsnet::kNoSocket) continue;
        const int left = limitMs - (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
        if (left > 0 && wsnet::SendAll(s.Get(), line) && wsnet::ReadLineWithin(s.Get(), reply, left)) {
            sock = s.Release();
            return true;
        }
    }
    return Fail(TPESYSTEM), false;
}

// The tperrno of an "ERR n reason" reply; TPESYSTEM for any other text.
int ErrorOfReply(const std::string& reply) {
    std::vector<std::string> f;
    if (wsnet::SplitFields(reply, f) && f.size() >= 2 && f[0] == "ERR") {
        // "ERR 8 reason" gives 8, TPEPERM. Text that is no number gives 0 and, like "ERR 99
        // reason", falls outside the published range and becomes TPESYSTEM.
        int n = atoi(f[1].c_str());
        if (n >= TPEABORT && n <= TPEMIB) return n;
    }
    return TPESYSTEM;
}

bool Joined() {
    std::lock_guard<std::mutex> g(S().mutex);
    return S().session != wsnet::kNoSocket;
}

}  // namespace

// Every export that does any work runs it through Guard; gettperrno, tpstrerror and
// gettpurcode only read.
extern "C" {

WTUX_API int WTUX_CALL tpinit(TPINIT* tpinfo) {
    return Guard(-1, [&] {
        std::lock_guard<std::mutex> join(S().joinMutex);
        if (Joined()) return Fail(TPEPROTO);
        std::string usr, clt, grp, pwd;
        if (tpinfo) {
            usr = FieldOf(tpinfo->usrname, sizeof tpinfo->usrname);
            clt = FieldOf(tpinfo->cltname, sizeof tpinfo->cltname);
            grp = FieldOf(tpinfo->grpname, sizeof tpinfo->grpname);
            pwd = FieldOf(tpinfo->passwd, sizeof tpinfo->passwd);
        }
        std::string request = "TPINIT " + wsnet::EscapeField(usr) + " " + wsnet::EscapeField(clt) + " " +
                              wsnet::EscapeField(grp) + " " + wsnet::EscapeField(pwd);
        std::string reply;
        wsnet::Socket s = wsnet::kNoSocket;
        if (!Exchange(request, reply, s)) return -1;
        if (reply != "OK") {
            wsnet::Close(s);
            return Fail(ErrorOfReply(reply));
        }
        wsnet::SetReceiveTimeout(s, 0);
        std::lock_guard<std::mutex> g(S().mutex);
        S().session = s;
        return 0;
    });
}

WTUX_API int WTUX_CALL tpterm(void) {
    return Guard(-1, [] {
        wsnet::Socket taken;
        {
            std::lock_guard<std::mutex> g(S().mutex);
            taken = S().session;
            S().session = wsnet::kNoSocket;
        }
        OwnedSocket s(taken);
        if (s.Get() == wsnet::kNoSocket) return 0;
        wsnet::SetReceiveTimeout(s.Get(), kTermReplyTimeoutMs);
        std::string reply;
        if (wsnet::SendAll(s.Get(), "TPTERM\n")) wsnet::ReadLine(s.Get(), reply);
        return 0;
    });
}

WTUX_API int WTUX_CALL tpchkauth(void) {
    return Guard(-1, [] {
        std::string reply;
        wsnet::Socket s = wsnet::kNoSocket;
        if (!Exchange("CHKAUTH", reply, s)) return -1;
        wsnet::Close(s);
        std::vector<std::string> f;
        if (!wsnet::SplitFields(reply, f) || f.size() != 2 || f[0] != "AUTH") return Fail(TPESYSTEM);
        int level = atoi(f[1].c_str());
        if (level != TPNOAUTH && level != TPSYSAUTH && level != TPAPPAUTH) return Fail(TPESYSTEM);
        return level;
    });
}

WTUX_API void WTUX_CALL tpfree(char* ptr) {
    if (!ptr) return;
    companion::Guarded(
        [&] {
            std::lock_guard<std::mutex> g(S().mutex);
            if (S().buffers.erase(ptr)) free(ptr);
        },
        [] { Fail(TPEOS); }, [] { Fail(TPESYSTEM); });
}

WTUX_API char* WTUX_CALL tpalloc(char* type, char* subtype, long size) {
    return Guard(static_cast<char*>(nullptr), [&]() -> char* {
        if (!type || size < 0) return Fail(TPEINVAL), nullptr;
        size_t bytes;
        if (strcmp(type, "TPINIT") == 0)
            bytes = (size_t)size < sizeof(TPINIT) ? sizeof(TPINIT) : (size_t)size;
        else if (strcmp(type, "STRING") == 0 || strcmp(type, "CARRAY") == 0)
            bytes = size < 1 ? 1 : (size_t)size;
        else
            return Fail(TPENOENT), nullptr;
        // Freed again when it cannot be recorded.
        std::unique_ptr<char, void (*)(void*)> p(static_cast<char*>(calloc(1, bytes)), free);
        if (!p) return Fail(TPEOS), nullptr;
        std::lock_guard<std::mutex> g(S().mutex);
        S().buffers.insert(p.get());
        return p.release();
    });
}

WTUX_API int WTUX_CALL tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long flags) {
    return Guard(-1, [&] {
        if (!Joined()) return Fail(TPEPROTO);
        if (!svc || !*svc || !odata || !olen) return Fail(TPEINVAL);
        return Fail(TPENOENT);
    });
}

WTUX_API int WTUX_CALL tpacall(char* svc, char* data, long len, long flags) {
    return Guard(-1, [&] {
        if (!Joined()) return Fail(TPEPROTO);
        if (!svc || !*svc) return Fail(TPEINVAL);
        return Fail(TPENOENT);
    });
}

WTUX_API int WTUX_CALL tpgetrply(int* cd, char** data, long* len, long flags) {
    return Guard(-1, [&] {
        if (!Joined()) return Fail(TPEPROTO);
        if (!cd || !data || !len) return Fail(TPEINVAL);
        return Fail(TPEBADDESC);
    });
}

WTUX_API int WTUX_CALL gettperrno(void) { return t_tperrno; }

WTUX_API char* WTUX_CALL tpstrerror(int err) {
    // The index is the error number, so the order must follow the constants in atmi.h: entry 12 is
    // TPESYSTEM and the last, 25, is TPEMIB.
    static const char* const texts[] = {
        "TPMINVAL - no error",
        "TPEABORT - transaction cannot commit",
        "TPEBADDESC - bad call descriptor",
        "TPEBLOCK - blocking condition found",
        "TPEINVAL - invalid arguments given",
        "TPELIMIT - a system limit has been reached",
        "TPENOENT - no entry found",
        "TPEOS - operating system error",
        "TPEPERM - bad permissions",
        "TPEPROTO - protocol error",
        "TPESVCERR - server error while handling request",
        "TPESVCFAIL - application level service failure",
        "TPESYSTEM - internal system error",
        "TPETIME - timeout occurred",
        "TPETRAN - error starting transaction",
        "TPGOTSIG - signal received and TPSIGRSTRT not specified",
        "TPERMERR - resource manager error",
        "TPEITYPE - type and/or subtype do not match service's",
        "TPEOTYPE - type and/or subtype do not match buffer's",
        "TPERELEASE - invalid release",
        "TPEHAZARD - heuristic hazard",
        "TPEHEURISTIC - heuristic decision",
        "TPEEVENT - event occurred",
        "TPEMATCH - service name cannot be advertised due to matching conflict",
        "TPEDIAGNOSTIC - function failed - check diagnostic value",
        "TPEMIB - administrative request failed",
    };
    static const char unknown[] = "unknown error";
    if (err < 0 || err >= (int)(sizeof texts / sizeof texts[0])) return const_cast<char*>(unknown);
    // The cast only fits the published signature; the text is a shared constant that callers must
    // neither change nor free.
    return const_cast<char*>(texts[err]);
}

WTUX_API long WTUX_CALL gettpurcode(void) { return 0; }

WTUX_API int WTUX_CALL tuxputenv(char* string) {
    return Guard(-1, [&] {
        if (!string || !*string || *string == '=') return -1;
        const char* eq = strchr(string, '=');
        std::lock_guard<std::mutex> g(S().mutex);
        if (!eq)
            S().env.erase(string);
        else
            S().env[std::string(string, (size_t)(eq - string))] = eq + 1;
        return 0;
    });
}

}  // extern "C"
