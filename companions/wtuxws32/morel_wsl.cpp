// morel-wsl: a workstation listener. Accepts workstation clients (one thread each),
// checks the application password they present in TPINIT, and keeps the session of an
// accepted client open until it sends TPTERM or disconnects. Protocol: atmi.h.
//
// Output (standard output, one line per event, flushed):
//   "listening ADDRESS:PORT"               first, once the socket listens
//   "accepted PEER" / "refused PEER"        per TPINIT
//   "stopped: accepted N, refused M"        last, after SIGINT or SIGTERM
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WsNet.h"

namespace {

// Runs a small TCP server that answers the join protocol and keeps joined clients' connections
// open. main reads the options, opens the listening socket and polls it, handing each new
// connection to a detached thread running Serve. Serve reads requests line by line and closes its
// socket when the conversation ends. The threads share only the two counters and the output lock,
// while a signal handler sets the flag that ends main's loop.
const char kUsage[] =
    "usage: morel-wsl --port N [--password P] [--bind ADDRESS]\n"
    "  --port N         TCP port to listen on (0: a free one, printed on the first line)\n"
    "  --password P     application password clients must present (none: any is accepted)\n"
    "  --bind ADDRESS   address to listen on (default 127.0.0.1)\n";

// A signal handler may portably write only this type or a lock-free atomic, so the handler sets
// the flag and the accept loop does the rest.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Keeps event lines from client threads and main from mixing.
std::mutex g_outMutex;
void Say(const std::string& line) {
    std::lock_guard<std::mutex> g(g_outMutex);
    fputs((line + "\n").c_str(), stdout);
    fflush(stdout);
}

struct Settings {
    // Kept apart from the text, so that an empty password given on the command line is still
    // checked.
    bool checkPassword = false;
    std::string password;
};

std::atomic<long> g_accepted{0};
std::atomic<long> g_refused{0};

// Takes its arguments by value because the thread outlives the loop pass that started it. It owns
// the socket, and each way out of the loop reaches the Close at the end.
void Serve(wsnet::Socket s, std::string peer, Settings cfg) {
    std::string line;
    std::vector<std::string> f;
    bool joined = false;
    while (wsnet::ReadLine(s, line)) {
        // A malformed escape becomes one empty field, which matches no request and so ends in the
        // protocol error below. f[0] exists in either case.
        if (!wsnet::SplitFields(line, f)) f.assign(1, std::string());
        if (f[0] == "CHKAUTH" && f.size() == 1 && !joined) {
            wsnet::SendAll(s, cfg.checkPassword ? "AUTH 2\n" : "AUTH 0\n");
            break;
        }
        // Empty fields count too: "TPINIT" followed by four blanks splits into five fields and is
        // well formed.
        if (f[0] == "TPINIT" && f.size() == 5 && !joined) {
            if (cfg.checkPassword && f[4] != cfg.password) {
                ++g_refused;
                Say("refused " + peer);
                // The reason is escaped so that its blanks do not split it: the reply has three
                // fields, the last being "application%20password%20refused". 8 is TPEPERM.
                wsnet::SendAll(s, "ERR 8 " + wsnet::EscapeField("application password refused") + "\n");
                break;
            }
            ++g_accepted;
            Say("accepted " + peer);
            // From here on only TPTERM is valid; a second TPINIT or a CHKAUTH gets the protocol
            // error.
            joined = wsnet::SendAll(s, "OK\n");
            if (!joined) break;
            continue;
        }
        if (f[0] == "TPTERM" && f.size() == 1 && joined) {
            wsnet::SendAll(s, "OK\n");
            break;
        }
        wsnet::SendAll(s, "ERR 9 " + wsnet::EscapeField("protocol error") + "\n");
        break;
    }
    wsnet::Close(s);
}

}  // namespace

int main(int argc, char** argv) {
    Settings cfg;
    std::string bindAddress = "127.0.0.1";
    long port = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference, so taking the value also moves the option loop past it. A
        // missing value ends the program with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "morel-wsl: %s needs a value\n%s", a.c_str(), kUsage);
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--port") {
            std::string v = value();
            char* end = nullptr;
            port = strtol(v.c_str(), &end, 10);
            // *end rejects trailing text such as "80x". A number too large for long is clamped by
            // strtol and fails the range test.
            if (v.empty() || *end || port < 0 || port > 65535) {
                fprintf(stderr, "morel-wsl: bad port %s\n%s", v.c_str(), kUsage);
                return 2;
            }
        } else if (a == "--password") {
            cfg.password = value();
            cfg.checkPassword = true;
        } else if (a == "--bind") {
            bindAddress = value();
        } else {
            fprintf(stderr, "morel-wsl: unknown argument %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // -1 stands for "not given", because 0 is a valid request for a free port.
    if (port < 0) {
        fprintf(stderr, "morel-wsl: --port is required\n%s", kUsage);
        return 2;
    }

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
#ifdef SIGPIPE
    // Client sends already suppress the signal; this covers standard output, where a reader that
    // has gone away would otherwise end the listener.
    signal(SIGPIPE, SIG_IGN);
#endif

    wsnet::Socket listener = wsnet::Listen(bindAddress, (uint16_t)port);
    if (listener == wsnet::kNoSocket) {
        fprintf(stderr, "morel-wsl: cannot listen on %s:%ld\n", bindAddress.c_str(), port);
        return 1;
    }
    // The port is asked from the socket, since with --port 0 the number in port is not the real
    // one.
    Say("listening " + bindAddress + ":" + std::to_string(wsnet::LocalPort(listener)));

    // The short wait lets the loop notice a signal without a self-pipe.
    while (!g_stop) {
        std::string peer;
        wsnet::Socket s = wsnet::Accept(listener, 100, &peer);
        // Both an expired wait and a failed accept come here and lead back to the test of g_stop.
        if (s == wsnet::kNoSocket) continue;
        std::thread(Serve, s, peer, cfg).detach();
    }
    wsnet::Close(listener);
    Say("stopped: accepted " + std::to_string(g_accepted.load()) + ", refused " + std::to_string(g_refused.load()));
    return 0;
}
