// The integration-test harness: working folders, databases from db/, configuration
// files, and runs of morel-host as a child process.
#include "support/Harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

// Builds on-disk fixtures for integration tests and runs external programs against them. Each
// fixture lives in a numbered work folder that receives a database made by the scripts under db/,
// an if-config.xml and a quotes.csv. Both the database scripts and morel-host run through one
// fork-and-exec routine, which captures output and turns every ending into an exit code.
// SampleWorkdir joins the steps, and its folder is then passed to RunHost or Call. Trouble in
// preparing a folder is mostly recorded as a non-fatal test failure, so the helper still returns
// and the test continues.
extern char** environ;

namespace fs = std::filesystem;

namespace harness {

std::string SourceDir() { return MOREL_SOURCE_DIR; }
std::string BinDir() { return MOREL_BIN_DIR; }

namespace {

std::string WorkRoot() { return std::string(MOREL_BUILD_DIR) + "/test-work"; }

// Converts in chunks of up to 4096 output bytes; E2BIG only means that buf is full, so the loop
// goes round again with the remaining input. If iconv has no such converter, the input comes back
// unchanged.
std::string Convert(const std::string& in, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return in;
    std::string out;
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[4096];
    while (left > 0) {
        char* o = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &o, &room);
        out.append(buf, (size_t)(o - buf));
        if (r == (size_t)-1 && errno != E2BIG) {
            out += '?';  // not representable: visible in an assertion, never silent
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

// Needs a non-empty argv. The tool's captured output is printed only on failure, so successful
// builds leave the test log quiet.
bool RunTool(const std::vector<std::string>& argv) {
    RunResult r = RunProgram(argv, SourceDir());
    if (r.exitCode == 0) return true;
    std::cerr << "harness: " << argv[0] << " failed with status " << r.exitCode << "\n" << r.out << r.err;
    return false;
}

}  // namespace

std::string MakeWorkdir(const std::string& name) {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at the same time, and the atomic counter
    // separates calls within one: the first call for "sample-db" in process 4711 gives
    // "sample-db-4711-1".
    std::string dir = WorkRoot() + "/" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    std::error_code ec;
    // A folder left by an earlier process that had the same id is cleared here, since the counter
    // starts again at 1 in each process.
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) ADD_FAILURE() << "cannot make folder " << dir << ": " << ec.message();
    return dir;
}

bool BuildDb(const std::string& dbPath, bool withSample, const std::vector<std::string>& extraSqlUtf8,
             bool withOptional) {
    std::error_code ec;
    fs::remove(dbPath, ec);
    std::vector<std::string> argv = {SourceDir() + "/db/build"};
    if (!withSample) argv.push_back("--no-sample");
    if (!withOptional) argv.push_back("--without-optional");
    argv.push_back(dbPath);
    for (size_t i = 0; i < extraSqlUtf8.size(); ++i) {
        // The extra texts are numbered from 1 beside the database (sample.db.extra1.sql,
        // sample.db.extra2.sql) and passed in the order of the vector, after the database path.
        std::string path = dbPath + ".extra" + std::to_string(i + 1) + ".sql";
        WriteFile(path, extraSqlUtf8[i]);
        argv.push_back(path);
    }
    return RunTool(argv);
}

bool GenerateDb(int constituents, const std::string& dbPath, const std::string& quotesPath) {
    std::error_code ec;
    fs::remove(dbPath, ec);
    std::vector<std::string> argv = {SourceDir() + "/db/generate", std::to_string(constituents), dbPath};
    if (!quotesPath.empty()) argv.push_back(quotesPath);
    return RunTool(argv);
}

// Values are joined in without XML escaping or conversion, so a caller must supply markup
// characters already escaped and non-ASCII text already in GBK, the encoding the header declares.
void WriteConfig(const std::string& workdir, const Config& cfg) {
    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<if-config>\n";
    x += "\t<log>\n\t\t<loglevel>" + std::to_string(cfg.loglevel) + "</loglevel>\n\t</log>\n";
    x += "\t<db>\n";
    x += "\t\t<dbname>" + cfg.dbname + "</dbname>\n";
    x += "\t\t<username>" + cfg.username + "</username>\n";
    x += "\t\t<password>" + cfg.password + "</password>\n";
    x += "\t\t<encryptkey>" + cfg.encryptkey + "</encryptkey>\n";
    if (!cfg.sessions.empty()) x += "\t\t<sessions>" + cfg.sessions + "</sessions>\n";
    x += "\t</db>\n";
    x += "\t<Q9AppServer>\n";
    x += "\t\t<TuxedoIp>" + cfg.tuxedoIp + "</TuxedoIp>\n";
    x += "\t\t<TuxedoPassword>" + cfg.tuxedoPassword + "</TuxedoPassword>\n";
    x += "\t</Q9AppServer>\n";
    x += cfg.extraXml;
    x += "</if-config>\n";
    WriteFile(workdir + "/if-config.xml", x);
}

void WriteQuotes(const std::string& workdir, const std::string& fromPath) {
    std::string from = fromPath.empty() ? SourceDir() + "/db/sample/quotes.csv" : fromPath;
    std::error_code ec;
    // Overwriting lets a test call this again on a folder from SampleWorkdir to replace the sample
    // quotes.
    fs::copy_file(from, workdir + "/quotes.csv", fs::copy_options::overwrite_existing, ec);
    if (ec) ADD_FAILURE() << "cannot copy " << from << ": " << ec.message();
}

std::string SampleWorkdir(const std::string& name, int loglevel) {
    // The sample database is built once per test program and copied into each folder.
    static const std::string sampleDb = [] {
        std::string dir = MakeWorkdir("sample-db");
        std::string db = dir + "/sample.db";
        // An empty path records a failed build. The static keeps it, so later calls report the
        // failure without running the build again.
        return BuildDb(db, true) ? db : std::string();
    }();
    std::string dir = MakeWorkdir(name);
    if (sampleDb.empty()) {
        ADD_FAILURE() << "the sample database could not be built with db/build";
    } else {
        std::error_code ec;
        fs::copy_file(sampleDb, dir + "/sample.db", fs::copy_options::overwrite_existing, ec);
        if (ec) ADD_FAILURE() << "cannot copy the sample database: " << ec.message();
    }
    Config cfg;
    cfg.dbname = dir + "/sample.db";
    cfg.loglevel = loglevel;
    WriteConfig(dir, cfg);
    WriteQuotes(dir);
    return dir;
}

// Returns the default exitCode of -1 when nothing could be started, the same value as for a
// timeout; only the timeout adds its "killed after" line to err.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::map<std::string, std::string>& env, int timeoutSeconds) {
    RunResult result;
    if (argv.empty()) return result;

    // The child's environment: ours, with the additions replacing variables of the same name.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        if (!env.count(key)) envText.push_back(kv);
    }
    for (const auto& kv : env) envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp, args;
    // envText must be complete before this loop: a later push_back could move the strings and
    // leave these pointers dangling. Both pointer arrays end in a null, as execve requires.
    for (auto& s : envText) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(&s[0]);
    args.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return result;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        result.err = "fork failed";
        return result;
    }
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Once descriptors 1 and 2 are duplicates, the original pipe ends are closed so that the
        // executed program does not inherit them.
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        // With /dev/null as standard input, a program that reads input gets end of file instead of
        // waiting on the terminal.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // The folder changes before execve, so a relative argv[0] is resolved against cwd; PATH is
        // not searched. Status 126 means that the folder could not be entered, 127 that the
        // program could not be run.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        fprintf(stderr, "cannot run %s: %s\n", args[0], strerror(errno));
        // _exit skips the exit handlers and buffered streams copied from the test process, which
        // would otherwise run or be flushed twice.
        _exit(127);
    }
    // The parent must drop its write ends, or read would never report end of file and the loop
    // below would last until the timeout.
    close(outPipe[1]);
    close(errPipe[1]);

    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Both pipes are watched together because a child that fills one pipe blocks until it is
    // drained; reading out to its end before err could deadlock.
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int openCount = 2;
    bool timedOut = false;
    char buf[65536];
    while (openCount > 0) {
        // Waking at least once a second lets the time limit be checked even when the child prints
        // nothing.
        int r = poll(fds, 2, 1000);
        if (r < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read: the pipe may still hold data, and only a read of 0
            // bytes marks its end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe drops out while the
                // other continues.
                fds[i].fd = -1;
                --openCount;
            }
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Only whole seconds are compared, so the kill comes slightly after the limit: with 600,
        // once the seconds differ by 601.
        if (now.tv_sec - start.tv_sec > timeoutSeconds) {
            kill(pid, SIGKILL);
            timedOut = true;
            break;
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    // Reaps the child after a timeout too, so no zombie remains, and retries when a signal
    // interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested first, because the SIGKILL sent above would otherwise be reported as 128 + 9 = 137.
    if (timedOut) {
        result.exitCode = -1;
        result.err += "\nharness: killed after " + std::to_string(timeoutSeconds) + " s\n";
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = 128 + WTERMSIG(status);
        result.err += "\nharness: killed by signal " + std::to_string(WTERMSIG(status)) + "\n";
    }
    return result;
}

RunResult RunHost(const std::string& workdir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv = {BinDir() + "/morel-host", "--workdir", workdir};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, workdir, env);
}

std::string Call(const std::string& workdir, const std::string& function, const std::string& inParam,
                 const std::map<std::string, std::string>& env) {
    RunResult r = RunHost(workdir, {"--raw", "call", function, inParam}, env);
    if (r.exitCode != 0)
        ADD_FAILURE() << "morel-host call " << function << " exited with " << r.exitCode << ": " << r.err;
    // Removes just one line end, so a reply that itself ends in a newline keeps its own: "a\n\n"
    // becomes "a\n".
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

int SilentListener(int* port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0 from the zeroed address, so the system picks a free one and getsockname
    // reads it back into a. *port is set only on success.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

std::string FindWine() {
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/wine").c_str(), X_OK) == 0) return dir + "/wine";
    return "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

// Empty parts between separators are kept: "a,,b," at ',' gives "a", "" and "b", while an empty
// text gives no parts.
std::vector<std::string> SplitAt(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    if (from < text.size()) parts.push_back(text.substr(from));
    return parts;
}

std::string ToGbk(const std::string& utf8) { return Convert(utf8, "GBK", "UTF-8"); }
std::string ToUtf8(const std::string& gbk) { return Convert(gbk, "UTF-8", "GBK"); }

std::string HostLog(const std::string& workdir) { return ReadFile(workdir + "/morel-host.log"); }

// The log is searched as raw bytes, so non-ASCII text must go through ToGbk first. A missing log
// reads as empty and gives false for any non-empty text.
bool LogHas(const std::string& workdir, const std::string& gbkText) {
    return HostLog(workdir).find(gbkText) != std::string::npos;
}

}  // namespace harness
