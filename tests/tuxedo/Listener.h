// A morel-wsl listener run as a child process on a free loopback port for one test.
#ifndef MOREL_TESTS_TUXEDO_LISTENER_H
#define MOREL_TESTS_TUXEDO_LISTENER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tuxtest {

class Listener {
public:
    Listener() = default;
    ~Listener() {
        if (m_pid > 0) Stop();
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Starts "program --port 0 extraArgs..." and reads its "listening ADDRESS:PORT" line.
    bool Start(const std::string& program, const std::vector<std::string>& extraArgs) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> args = {program, "--port", "0"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            dup2(fds[1], 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_pid = pid;
        m_out = fds[0];
        std::string first;
        char c;
        while (read(m_out, &c, 1) == 1 && c != '\n') first += c;
        m_output = first + "\n";
        size_t colon = first.rfind(':');
        if (first.compare(0, 10, "listening ") != 0 || colon == std::string::npos) return false;
        m_port = atoi(first.c_str() + colon + 1);
        return m_port > 0;
    }

    int Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // SIGTERM, then the exit status (-1 when it did not exit normally); the whole
    // output is then in Output().
    int Stop() {
        if (m_pid <= 0) return -1;
        kill(m_pid, SIGTERM);
        char buf[4096];
        ssize_t n;
        while ((n = read(m_out, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) m_output.append(buf, (size_t)n);
        close(m_out);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Output() const { return m_output; }

    // Lines of the output that start with the word ("accepted", "refused").
    int Count(const std::string& word) const {
        int n = 0;
        size_t pos = 0;
        while (pos < m_output.size()) {
            size_t end = m_output.find('\n', pos);
            if (end == std::string::npos) end = m_output.size();
            if (m_output.compare(pos, word.size() + 1, word + " ") == 0) ++n;
            pos = end + 1;
        }
        return n;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
    std::string m_output;
};

}  // namespace tuxtest

#endif
