// A TCP relay on loopback that delays each direction: the network between the database
// library and its server in the benchmarks. Every byte read from one side is written to
// the other side DELAY after it was read, in order, so a round trip through the relay
// costs 2 x DELAY more than the relay's own forwarding.
//
//   morel_bench_relay --to PORT --delay-us US [--lifetime SECONDS]
//
// Listens on 127.0.0.1 on a free port, prints that port on one line of standard output
// once it accepts, and forwards each connection to 127.0.0.1:PORT. It connects nowhere
// else. It ends by itself after --lifetime seconds (default 3600), on SIGTERM or SIGINT,
// or when its standard input closes when that is a pipe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;  // empty: the source closed its side
};

// One direction of one connection: a reader that stamps what it reads and a writer
// that sends it when due.
struct Pipe {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> queue;
    bool broken = false;
};

struct Connection {
    int client = -1, server = -1;
    ~Connection() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

bool WriteAll(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Without a delay the reader writes itself: no hand-over between threads, so the relay
// adds only its own two hops.
void Forward(int from, int to) {
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t r = recv(from, buf.data(), buf.size(), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !WriteAll(to, buf.data(), (size_t)r)) {
            shutdown(to, SHUT_WR);
            if (r > 0) shutdown(from, SHUT_RDWR);
            return;
        }
    }
}

// Sleeps until shortly before the time, then spins: a wake-up is late by tens of
// microseconds, a good part of the delays wanted here.
void WaitUntil(Clock::time_point due) {
    const auto spin = std::chrono::microseconds(80);
    if (Clock::now() + spin < due) std::this_thread::sleep_until(due - spin);
    while (Clock::now() < due) {
    }
}

void Read(std::shared_ptr<Connection> c, int from, std::shared_ptr<Pipe> pipe, Clock::duration delay) {
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t r = recv(from, buf.data(), buf.size(), 0);
        if (r < 0 && errno == EINTR) continue;
        Chunk chunk;
        chunk.due = Clock::now() + delay;
        if (r > 0) chunk.bytes.assign(buf.data(), buf.data() + r);
        {
            std::lock_guard<std::mutex> lock(pipe->mutex);
            if (pipe->broken) return;
            pipe->queue.push_back(std::move(chunk));
        }
        pipe->ready.notify_one();
        if (r <= 0) return;
    }
}

void Write(std::shared_ptr<Connection> c, int from, int to, std::shared_ptr<Pipe> pipe) {
    for (;;) {
        Chunk chunk;
        {
            std::unique_lock<std::mutex> lock(pipe->mutex);
            pipe->ready.wait(lock, [&] { return !pipe->queue.empty(); });
            chunk = std::move(pipe->queue.front());
            pipe->queue.pop_front();
        }
        WaitUntil(chunk.due);
        if (chunk.bytes.empty() || !WriteAll(to, chunk.bytes.data(), chunk.bytes.size())) {
            // The source closed (or the destination broke): pass the end on; the other
            // direction ends with its own close.
            shutdown(to, SHUT_WR);
            if (!chunk.bytes.empty()) shutdown(from, SHUT_RDWR);
            std::lock_guard<std::mutex> lock(pipe->mutex);
            pipe->broken = true;
            return;
        }
    }
}

void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in Loopback(int port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: morel_bench_relay --to PORT --delay-us US [--lifetime SECONDS]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int to = 0;
    long delayUs = -1, lifetime = 3600;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::printf("usage: morel_bench_relay --to PORT --delay-us US [--lifetime SECONDS]\n");
            return 0;
        }
        if (i + 1 >= argc) Usage();
        if (a == "--to") to = std::atoi(argv[++i]);
        else if (a == "--delay-us") delayUs = std::atol(argv[++i]);
        else if (a == "--lifetime") lifetime = std::atol(argv[++i]);
        else Usage();
    }
    if (to <= 0 || to > 65535 || delayUs < 0 || lifetime <= 0) Usage();
    prctl(PR_SET_TIMERSLACK, 1UL);  // wake-ups on time, not 50 us late
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any = Loopback(0);
    if (listener < 0 || bind(listener, (sockaddr*)&any, sizeof any) != 0 || listen(listener, 64) != 0) {
        std::perror("morel_bench_relay: listen");
        return 1;
    }
    socklen_t len = sizeof any;
    getsockname(listener, (sockaddr*)&any, &len);
    std::printf("%d\n", ntohs(any.sin_port));
    std::fflush(stdout);

    struct stat in;
    const bool watchStdin = fstat(0, &in) == 0 && S_ISFIFO(in.st_mode);
    const auto delay = std::chrono::microseconds(delayUs);
    const auto end = Clock::now() + std::chrono::seconds(lifetime);
    while (!g_stop && Clock::now() < end) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {0, POLLIN, 0}};
        int n = poll(fds, watchStdin ? 2 : 1, 200);
        if (n < 0 && errno != EINTR) break;
        if (watchStdin && (fds[1].revents & (POLLIN | POLLHUP))) {
            char b;
            if (read(0, &b, 1) <= 0) break;
        }
        if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
        int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        auto c = std::make_shared<Connection>();
        c->client = client;
        c->server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target = Loopback(to);
        if (c->server < 0 || connect(c->server, (sockaddr*)&target, sizeof target) != 0) continue;
        NoDelay(c->client);
        NoDelay(c->server);
        if (delayUs == 0) {
            std::thread([c] { Forward(c->client, c->server); }).detach();
            std::thread([c] { Forward(c->server, c->client); }).detach();
            continue;
        }
        auto up = std::make_shared<Pipe>(), down = std::make_shared<Pipe>();
        std::thread(Read, c, c->client, up, delay).detach();
        std::thread(Write, c, c->client, c->server, up).detach();
        std::thread(Read, c, c->server, down, delay).detach();
        std::thread(Write, c, c->server, c->client, down).detach();
    }
    close(listener);
    return 0;
}
