// Linux implementation of the operating-system layer.
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

std::string ModuleFileName(const char* szDllName) {
    std::string name = szDllName ? szDllName : "";
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        for (auto& c : ext) c = (char)tolower((unsigned char)c);
        if (ext == ".dll") name = name.substr(0, name.size() - 4);
    }
    return "lib" + name + ".so";
}

// The folder of the module holding this code (the plug-in, or a test program).
static std::string OwnFolder() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || !info.dli_fname) return std::string();
    std::string file = info.dli_fname;
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

ModuleHandle LoadModule(const char* szDllName) {
    std::string path = detail::ModuleOverride(szDllName);
    if (!path.empty()) return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string file = ModuleFileName(szDllName);
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) return h;
    // The loader's search path normally covers the plug-in's own folder ($ORIGIN);
    // a sanitizer runtime that intercepts dlopen hides it, so look there explicitly.
    std::string own = OwnFolder();
    if (own.empty()) return nullptr;
    std::string beside = own + "/" + file;
    struct stat st;
    if (stat(beside.c_str(), &st) != 0) return nullptr;
    return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
}

ModuleHandle GetLoadedModule(const char* szDllName) {
    std::string path = detail::ModuleOverride(szDllName);
    if (path.empty()) path = ModuleFileName(szDllName);
    return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

void* GetSymbol(ModuleHandle hModule, const char* szName) {
    if (!hModule) return nullptr;
    return dlsym(hModule, szName);
}

uint32_t detail::SystemTickCount() {
    // The coarse clock ticks every 1-4 ms (Windows' GetTickCount every 10-16 ms) and is
    // read without a system call: every log line reads it, filtered ones too.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void detail::SystemSleepMs(uint32_t dwMs) {
    struct timespec ts;
    ts.tv_sec = dwMs / 1000;
    ts.tv_nsec = (long)(dwMs % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

char PathSeparator() { return '/'; }

std::string GetCurrentDir() {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return std::string();
    std::string dir(buf);
    if (dir.size() > 260) dir.resize(260);
    return dir;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool CopyFile(const std::string& from, const std::string& to) {
    FILE* in = fopen(from.c_str(), "rb");
    if (!in) return false;
    FILE* out = fopen(to.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
    if (ferror(in)) ok = false;
    fclose(in);
    if (fclose(out) != 0) ok = false;
    return ok;
}

namespace {

// 64 bits of the system's random source.
uint64_t RandomBits() {
    uint64_t v = 0;
    if (getrandom(&v, sizeof v, 0) == (ssize_t)sizeof v) return v;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, &v, sizeof v);
        close(fd);
        if (n == (ssize_t)sizeof v) return v;
    }
    // No random source: the name is still created exclusively, only guessable.
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ((uint64_t)ts.tv_sec << 32) ^ (uint64_t)ts.tv_nsec ^ ((uint64_t)getpid() << 16);
}

bool WriteAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        left -= (size_t)w;
    }
    return true;
}

// No live process has that id. The process's own temporary files count as left behind:
// its replacements of one file run one at a time.
bool WriterGone(unsigned long pid) {
    if (pid == (unsigned long)getpid() || pid == 0 || pid > 0x7fffffffUL) return true;
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

// Removes the temporary files that replacements of dir/name killed on the way left
// behind: only names of the replacement's own pattern, only files and links (a link is
// removed, never followed).
void RemoveLeftTempFiles(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        unsigned long pid = 0;
        if (!detail::IsTempFileOf(e->d_name, name, &pid) || !WriterGone(pid)) continue;
        std::string p = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(p.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) unlink(p.c_str());
    }
    closedir(d);
}

// The file itself truncated and written: for a folder where no file can be made.
bool WriteInPlace(const std::string& target, const std::string& bytes) {
    int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, 0) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
    // A link is followed to the file it names: that file is replaced, the link stays.
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return false;
    const std::string target = resolved;
    struct stat st;
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A file this process may not write is not replaced, whoever may write its folder.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    const size_t slash = target.rfind('/');
    const std::string dir = slash == 0 ? std::string("/") : target.substr(0, slash);
    const std::string name = target.substr(slash + 1);
    RemoveLeftTempFiles(dir, name);

    // Created exclusively under an unpredictable name, never through a link planted there.
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        tmp = (slash == 0 ? std::string() : dir) + "/" + detail::TempFileName(name, (unsigned long)getpid(), RandomBits());
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return WriteInPlace(target, bytes);
    // The old file's owner and group where this process may set them, then its permission
    // bits (after the owner: a change of owner clears the set-id bits). A group that could
    // not be kept gets no access; a failed chmod leaves the creation's 0600.
    mode_t mode = st.st_mode & 07777;
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, (uid_t)-1, st.st_gid) != 0)
            mode &= ~(mode_t)(S_IRWXG | S_ISGID);
    }
    if (fchmod(fd, mode) != 0) mode = 0600;
    detail::ReplaceStep(1);
    auto fail = [&] {
        close(fd);
        unlink(tmp.c_str());
        return false;
    };
    if (!WriteAll(fd, bytes)) return fail();
    detail::ReplaceStep(2);
    if (fsync(fd) != 0) return fail();
    detail::ReplaceStep(3);
    if (close(fd) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    detail::ReplaceStep(4);
    if (rename(tmp.c_str(), target.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    detail::ReplaceStep(5);
    // The rename itself made durable.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

std::string GetOracleHome(bool& keyOpened, bool& found) {
    keyOpened = true;
    const char* v = getenv("ORACLE_HOME");
    found = v != nullptr;
    std::string s = v ? v : "";
    if (s.size() > 255) s.resize(255);
    return s;
}

bool RunHiddenProbe(const char* /*szWinCommand*/, const char* szPosixCommand,
                    const std::function<void(const char*, size_t)>& onChunk) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        execl("/bin/sh", "sh", "-c", szPosixCommand, (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[1024];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        onChunk(buf, (size_t)n);
    }
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void ExitProcess(int iStatus) {
    fflush(nullptr);
    _exit(iStatus & 0xFF);
}

}  // namespace platform
