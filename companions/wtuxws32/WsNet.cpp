// Sockets (Winsock 2 on Windows, BSD sockets elsewhere) and the protocol's field escaping.
#include "WsNet.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// Gives the client library and the listener one socket layer over Winsock and BSD sockets, plus
// the text encoding of protocol fields. The helpers in the unnamed namespace hide the platform
// differences, so the public functions work on one integer handle and one "no socket" value.
// Connect and Listen start the library first and hand back blocking sockets; SendAll and the line
// readers rely on that blocking mode. Text for the wire goes through EscapeField and SendAll, and
// comes back through ReadLine or ReadLineWithin and then SplitFields. The caller owns a returned
// socket and ends it with Close.
typedef int socklen_t;
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace wsnet {

namespace {

#ifdef _WIN32
SOCKET Native(Socket s) { return (SOCKET)s; }
// Both platforms' failure values become kNoSocket here, so callers compare with one constant only.
Socket Wrap(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : (Socket)s; }
void SetBlocking(SOCKET s, bool blocking) {
    u_long nb = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &nb);
}
// Winsock reports no EINTR through errno, so the retry loops shared with POSIX never repeat on
// Windows.
bool Interrupted() { return false; }
#else
int Native(Socket s) { return (int)s; }
Socket Wrap(int s) { return s < 0 ? kNoSocket : (Socket)s; }
void SetBlocking(int s, bool blocking) {
    // The other status flags are read first and kept; only O_NONBLOCK changes.
    int fl = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}
bool Interrupted() { return errno == EINTR; }
#endif

// Waits until the socket is readable (forRead) or writable; false on time-out or error.
bool WaitReady(Socket s, bool forRead, int timeoutMs) {
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(Native(s), &set);
    // Winsock reports a failed non-blocking connect in the exception set, not the write set.
    // Watching it ends the wait at once, and the FD_ISSET test on the other set then yields false.
    fd_set err;
    FD_ZERO(&err);
    FD_SET(Native(s), &err);
    timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    // 1500 ms becomes 1 s and 500000 microseconds.
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    int n = select(0, forRead ? &set : nullptr, forRead ? nullptr : &set, &err, &tv);
    return n > 0 && FD_ISSET(Native(s), &set);
#else
    pollfd p;
    p.fd = Native(s);
    p.events = forRead ? POLLIN : POLLOUT;
    p.revents = 0;
    int n;
    do {
        n = poll(&p, 1, timeoutMs);
    } while (n < 0 && Interrupted());
    // An error or hang-up also counts as ready here; the accept, recv or SO_ERROR query that
    // follows tells the real outcome.
    return n > 0;
#endif
}

std::string PeerText(const sockaddr_storage& ss) {
    // The "?" stays for an address family that is neither IPv4 nor IPv6, which gives "?:0".
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, (void*)&a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, (void*)&a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

bool Startup() {
#ifdef _WIN32
    // The initialiser of a function-local static runs once even when several threads arrive
    // together, and later calls reuse the stored result, a failure included.
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
#else
    return true;
#endif
}

Socket Connect(const std::string& host, const std::string& port, int timeoutMs) {
    if (!Startup() || host.empty() || port.empty()) return kNoSocket;
    addrinfo hints;
    // getaddrinfo requires the unused hint fields to be zero or null.
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return kNoSocket;
    Socket result = kNoSocket;
    // Addresses are tried in the resolver's order, and the loop ends at the first one that
    // connects.
    for (addrinfo* ai = list; ai && result == kNoSocket; ai = ai->ai_next) {
        Socket s = Wrap(socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
        if (s == kNoSocket) continue;
        // A blocking connect would wait for the system's own time-out; non-blocking mode lets
        // WaitReady apply timeoutMs.
        SetBlocking(Native(s), false);
        int rc = connect(Native(s), ai->ai_addr, (socklen_t)ai->ai_addrlen);
        bool ok = rc == 0;
        if (!ok && WaitReady(s, false, timeoutMs)) {
            // Becoming writable only says that the attempt has ended. A refused connection can
            // also end the wait, so SO_ERROR decides whether it succeeded.
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(Native(s), SOL_SOCKET, SO_ERROR, (char*)&err, &len);
            ok = err == 0;
        }
        if (ok) {
            // SendAll and the line readers treat "would block" as a failure, so the socket must be
            // blocking again before it is handed out.
            SetBlocking(Native(s), true);
            result = s;
        } else {
            Close(s);
        }
    }
    freeaddrinfo(list);
    return result;
}

Socket Listen(const std::string& bindAddress, uint16_t port) {
    if (!Startup()) return kNoSocket;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST accepts numeric addresses only, so no name lookup takes place and a host name
    // makes Listen fail.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* list = nullptr;
    std::string portText = std::to_string(port);
    if (getaddrinfo(bindAddress.c_str(), portText.c_str(), &hints, &list) != 0) return kNoSocket;
    Socket result = kNoSocket;
    for (addrinfo* ai = list; ai && result == kNoSocket; ai = ai->ai_next) {
        Socket s = Wrap(socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
        if (s == kNoSocket) continue;
#ifndef _WIN32
        // On POSIX this allows a restart to bind while old connections linger in TIME_WAIT.
        // Windows is left out because there the option lets a second socket take a port already in
        // use.
        int on = 1;
        setsockopt(Native(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
        if (bind(Native(s), ai->ai_addr, (socklen_t)ai->ai_addrlen) == 0 && listen(Native(s), 64) == 0)
            result = s;
        else
            Close(s);
    }
    freeaddrinfo(list);
    return result;
}

// Reads the port back from the bound socket, which is how a caller of Listen with port 0 learns
// the one the system chose. 0 means failure or another address family.
uint16_t LocalPort(Socket s) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(Native(s), (sockaddr*)&ss, &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

Socket Accept(Socket listener, int timeoutMs, std::string* peer) {
    if (!WaitReady(listener, true, timeoutMs)) return kNoSocket;
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    Socket s = Wrap(accept(Native(listener), (sockaddr*)&ss, &len));
    // peer is left untouched when no connection was taken.
    if (s != kNoSocket && peer) *peer = PeerText(ss);
    return s;
}

void Close(Socket s) {
    if (s == kNoSocket) return;
#ifdef _WIN32
    closesocket(Native(s));
#else
    close(Native(s));
#endif
}

void SetReceiveTimeout(Socket s, int timeoutMs) {
#ifdef _WIN32
    // Winsock takes this option as milliseconds in a DWORD, POSIX as a timeval. An expired wait
    // makes recv fail, and ReadLine then returns false.
    DWORD ms = (DWORD)timeoutMs;
    setsockopt(Native(s), SOL_SOCKET, SO_RCVTIMEO, (const char*)&ms, sizeof ms);
#else
    timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    setsockopt(Native(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

bool SendAll(Socket s, const std::string& bytes) {
    size_t done = 0;
    // send may take only part of the data, so the loop goes on from the first unsent byte. An
    // empty text succeeds without a call.
    while (done < bytes.size()) {
#ifdef _WIN32
        int n = send(Native(s), bytes.data() + done, (int)(bytes.size() - done), 0);
#else
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process.
        ssize_t n = send(Native(s), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
#endif
        if (n < 0 && Interrupted()) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

namespace {

// One line, one byte at a time (a line never takes bytes of the next one from the socket);
// with a deadline, each byte is waited for only until then.
bool ReadLineBefore(Socket s, std::string& line, const std::chrono::steady_clock::time_point* deadline) {
    line.clear();
    for (;;) {
        if (deadline) {
            // The remaining time is worked out anew for each byte, so a peer that sends slowly
            // cannot extend the limit. Less than one millisecond rounds down to 0 and counts as
            // expired.
            const long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                  *deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !WaitReady(s, true, (int)left)) return false;
        }
        char c;
        int n = (int)recv(Native(s), &c, 1, 0);
        if (n < 0 && Interrupted()) continue;
        // 0 is the end of the stream: a last line without "\n" is reported as a failure, though
        // its bytes stay in line.
        if (n <= 0) return false;
        if (c == '\n') break;
        // The newline is tested first, so exactly kMaxLine bytes followed by "\n" still pass; one
        // byte more fails.
        if (line.size() >= kMaxLine) return false;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

bool ReadLine(Socket s, std::string& line) { return ReadLineBefore(s, line, nullptr); }

bool ReadLineWithin(Socket s, std::string& line, int timeoutMs) {
    // The steady clock keeps the deadline unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return ReadLineBefore(s, line, &deadline);
}

std::string EscapeField(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the <= 0x20 test. They go out unescaped.
    for (unsigned char c : raw) {
        if (c <= 0x20 || c == '%' || c == 0x7F) {
            // Three characters and the terminating NUL; a blank becomes "%20" and a percent sign
            // "%25".
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

bool SplitFields(const std::string& line, std::vector<std::string>& fields) {
    // There is one field from the start, so an empty line yields one empty field and fields.back()
    // is valid throughout.
    fields.assign(1, std::string());
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ') {
            fields.emplace_back();
        } else if (c == '%') {
            // Both digits must lie inside the line: "ab%2" has size 4 with the '%' at 2, and 4 >=
            // 4 rejects it. On false, fields holds what was decoded so far.
            if (i + 2 >= line.size()) return false;
            auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                return -1;
            };
            int hi = hex(line[i + 1]), lo = hex(line[i + 2]);
            if (hi < 0 || lo < 0) return false;
            // "%2F" gives 2 * 16 + 15 = 47, a slash. A decoded blank is added to the field and
            // does not split it, which is why the split and the decoding share one pass.
            fields.back() += (char)(hi * 16 + lo);
            i += 2;
        } else {
            fields.back() += c;
        }
    }
    return true;
}

}  // namespace wsnet
