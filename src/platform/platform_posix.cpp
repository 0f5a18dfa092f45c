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
#include <vector>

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
    // Allocated to the folder's length, which may pass PATH_MAX.
    char* p = getcwd(nullptr, 0);
    if (!p) return std::string();
    std::string dir(p);
    free(p);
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

// Removes the temporary files that replacements of `name` in the folder dfd killed on
// the way left behind: only names of the replacement's own pattern, only files and links
// (a link is removed, never followed).
void RemoveLeftTempFiles(int dfd, const std::string& name) {
    int listFd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* d = fdopendir(listFd);
    if (!d) {
        close(listFd);
        return;
    }
    while (struct dirent* e = readdir(d)) {
        unsigned long pid = 0;
        if (!detail::IsTempFileOf(e->d_name, name, &pid) || !WriterGone(pid)) continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            unlinkat(dfd, e->d_name, 0);
    }
    closedir(d);
}

FileFault FaultOf(int err) {
    switch (err) {
        case 0: return FileFault::kNone;
        case ENOENT:
        case ENOTDIR: return FileFault::kMissing;
        case EACCES:
        case EPERM:
        case EROFS: return FileFault::kDenied;
        case ENAMETOOLONG: return FileFault::kPathTooLong;
        case ENOSPC:
        case EDQUOT: return FileFault::kNoSpace;
        case EBUSY:
        case ETXTBSY: return FileFault::kBusy;
        case EISDIR:
        case ENXIO:
        case ENODEV: return FileFault::kNotRegular;
        default: return FileFault::kIo;
    }
}

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.volume = (uint64_t)st.st_dev;
    id.fileLow = (uint64_t)st.st_ino;
    id.known = true;
    return id;
}

// The entry `name` of the folder dfd, not followed, is the regular file `identity`.
FileFault StillTheFileRead(int dfd, const std::string& name, const FileIdentity& identity) {
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? FileFault::kChanged : FaultOf(errno);
    if (!S_ISREG(st.st_mode) || !SameFile(IdentityOf(st), identity)) return FileFault::kChanged;
    return FileFault::kNone;
}

bool PWriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = pwrite(fd, bytes.data() + done, bytes.size() - done, (off_t)done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        done += (size_t)w;
    }
    return true;
}

// The file itself written, for a folder where no temporary file can be made or renamed.
// Room for the whole text is taken from the file system first; a text shorter than the
// file is padded with line ends (blanks after the document's end) and the file cut to
// the text only once it is written, so at no moment does the file hold less than a whole
// document (the old or the new one) unless the writer dies inside the write itself.
FileFault WriteInPlace(int dfd, const std::string& name, const FileIdentity& identity, const std::string& bytes) {
    int fd = openat(dfd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP || errno == ENOENT ? FileFault::kChanged : FaultOf(errno);
    struct stat st;
    FileFault fault = FileFault::kNone;
    if (fstat(fd, &st) != 0)
        fault = FaultOf(errno);
    else if (!S_ISREG(st.st_mode) || !SameFile(IdentityOf(st), identity))
        fault = FileFault::kChanged;
    std::string text = bytes;
    if (fault == FileFault::kNone && (off_t)text.size() < st.st_size)
        text.append((size_t)(st.st_size - (off_t)text.size()), '\n');
    if (fault == FileFault::kNone) {
        // Every block the text will occupy, allocated before the first byte changes.
        int rc;
        do {
            rc = fallocate(fd, 0, 0, (off_t)text.size());
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) fault = errno == EOPNOTSUPP ? FileFault::kNoSpace : FaultOf(errno);
    }
    if (fault == FileFault::kNone) {
        if (!PWriteAll(fd, text) || fsync(fd) != 0)
            fault = FaultOf(errno);
        else if (text.size() != bytes.size() && (ftruncate(fd, (off_t)bytes.size()) != 0 || fsync(fd) != 0))
            fault = FaultOf(errno);
    }
    if (close(fd) != 0 && fault == FileFault::kNone) fault = FaultOf(errno);
    return fault;
}

// The folder of a path and the entry's name in it.
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = path;
    } else {
        dir = slash == 0 ? std::string("/") : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// The folder, opened so that the entries of the replacement are made through it.
int OpenFolder(const std::string& dir) {
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be searched but not listed: no clean-up, no flush of the folder.
    if (dfd < 0 && errno == EACCES) dfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return dfd;
}

}  // namespace

FileFault ReadRegularFile(const std::string& path, std::vector<char>& bytes, FileIdentity* identity,
                          uint64_t maxBytes) {
    bytes.clear();
    // Not blocking: the opening of a FIFO would wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FaultOf(errno);
    struct stat st;
    FileFault fault = FileFault::kNone;
    if (fstat(fd, &st) != 0)
        fault = FaultOf(errno);
    else if (!S_ISREG(st.st_mode))
        fault = FileFault::kNotRegular;
    else if ((uint64_t)st.st_size > maxBytes)
        fault = FileFault::kTooLarge;
    else {
        if (identity) *identity = IdentityOf(st);
        char buf[8192];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                fault = FaultOf(errno);
                break;
            }
            if (n == 0) break;
            if ((uint64_t)bytes.size() + (uint64_t)n > maxBytes) {
                fault = FileFault::kTooLarge;  // grown past the bound while it was read
                break;
            }
            bytes.insert(bytes.end(), buf, buf + n);
        }
    }
    close(fd);
    if (fault != FileFault::kNone) bytes.clear();
    return fault;
}

FileFault ReplaceFileAtomically(const std::string& path, const std::string& bytes, const FileIdentity& identity) {
    if (!identity.known) return FileFault::kChanged;
    // A link is followed to the file it names; what it names now is checked below.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return errno == ENOENT ? FileFault::kChanged : FaultOf(errno);
    std::string dir, name;
    SplitPath(resolved, dir, name);
    free(resolved);
    const int dfd = OpenFolder(dir);
    if (dfd < 0) return errno == ENOENT ? FileFault::kChanged : FaultOf(errno);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closeFolder{dfd};

    FileFault fault = StillTheFileRead(dfd, name, identity);
    if (fault != FileFault::kNone) return fault;
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FaultOf(errno);
    // A file this process may not write is not replaced, whoever may write its folder.
    if (faccessat(dfd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return FileFault::kDenied;
    RemoveLeftTempFiles(dfd, name);

    // Created exclusively under an unpredictable name, never through a link planted there.
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        tmp = detail::TempFileName(name, (unsigned long)getpid(), RandomBits());
        fd = openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return WriteInPlace(dfd, name, identity, bytes);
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
    bool written = WriteAll(fd, bytes);
    if (written) detail::ReplaceStep(2);
    if (written && fsync(fd) != 0) written = false;
    if (written) detail::ReplaceStep(3);
    if (close(fd) != 0) written = false;
    if (!written) {
        // No room for a second copy (a full disk, a quota): the old file's own blocks may still take it.
        unlinkat(dfd, tmp.c_str(), 0);
        return WriteInPlace(dfd, name, identity, bytes);
    }
    detail::ReplaceStep(4);
    // The name must still lead to the file read: a link or file swapped in since is left as it is.
    fault = StillTheFileRead(dfd, name, identity);
    if (fault != FileFault::kNone) {
        unlinkat(dfd, tmp.c_str(), 0);
        return fault;
    }
    if (renameat(dfd, tmp.c_str(), dfd, name.c_str()) != 0) {
        const int err = errno;
        unlinkat(dfd, tmp.c_str(), 0);
        // A sticky folder refuses to replace another user's file that may itself be written.
        if (err == EPERM || err == EACCES) return WriteInPlace(dfd, name, identity, bytes);
        return FaultOf(err);
    }
    detail::ReplaceStep(5);
    // The rename itself made durable.
    fsync(dfd);
    return FileFault::kNone;
}

std::string ReadSystemEnvironment(const char* name, bool& keyOpened, bool& found) {
    keyOpened = true;
    const char* v = getenv(name);
    found = v != nullptr;
    std::string s = v ? v : "";
    if (s.size() > 255) s.resize(255);
    return s;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

void LocalTime(time_t t, struct tm& out) { localtime_r(&t, &out); }

bool RunHiddenProbe(const std::string& programPath, const std::vector<std::string>& arguments,
                    const std::function<void(const char*, size_t)>& onChunk) {
    struct stat st;
    if (programPath.empty() || programPath[0] != '/' || stat(programPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::vector<std::string> args;
    args.push_back(programPath.substr(programPath.rfind('/') + 1));
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        execv(programPath.c_str(), argv.data());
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

namespace platform {

std::string LastLoadError(uint32_t& uCode) {
    uCode = 0;
    const char* sz = dlerror();
    return sz ? sz : "";
}

std::string FindModuleFile(const char* szDllName) {
    std::string path = detail::ModuleOverride(szDllName);
    if (!path.empty()) return path;
    const std::string file = ModuleFileName(szDllName);
    std::vector<std::string> dirs;
    if (const char* env = getenv("LD_LIBRARY_PATH")) {
        std::string list = env;
        for (size_t b = 0; b <= list.size();) {
            size_t e = list.find(':', b);
            if (e == std::string::npos) e = list.size();
            if (e > b) dirs.push_back(list.substr(b, e - b));
            b = e + 1;
        }
    }
    std::string own = OwnFolder();
    if (!own.empty()) dirs.push_back(own);
    for (const std::string& d : dirs) {
        struct stat st;
        std::string candidate = d + "/" + file;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return std::string();
}

}  // namespace platform
