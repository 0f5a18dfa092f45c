// Operating-system services of the host: the Windows branch and the POSIX branch.
#include "HostOs.h"

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace morelhost {
namespace os {

namespace {

// The plug-in's own output (GBK), copied from a pipe onto standard error in UTF-8 by a
// thread of its own; at exit the pipe is closed and the last bytes copied.
int g_pluginOut = -1;  // the pipe's read end
// Held by pointer and never deleted: destroying a std::thread that is still joinable ends the
// process, and a raw pointer has no destructor to run at exit. Null until ConvertLibraryStdout has
// made the pipe.
std::thread* g_copier = nullptr;

// The length of text that ends on a whole character: a GBK lead byte at the end waits
// for its trail byte in the next piece.
size_t WholeCharacters(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = (unsigned char)s[i];
        if (c >= 0x81 && c <= 0xFE) {
            // The lead byte has no partner yet, so it is left out of the count. For the bytes 41
            // B0 the answer is 1; for B0 A1 41 it is 3.
            if (i + 1 >= s.size()) break;
            i += 2;
        } else {
            ++i;
        }
    }
    return i;
}

// Thread body. Between rounds pending holds at most one byte, a lead byte cut off from its trail
// byte by the read; converting it at once would spoil the character.
void CopyConverted(int from) {
    std::string pending;
    char buf[1024];
    for (;;) {
#if defined(_WIN32)
        int n = _read(from, buf, (unsigned)sizeof buf);
#else
        ssize_t n = read(from, buf, sizeof buf);
        // A signal interrupted the read, which says nothing about the pipe, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
#endif
        // 0 means every write end is closed, the normal way out after FinishCopier; a negative
        // count ends the copy too.
        if (n <= 0) break;
        pending.append(buf, (size_t)n);
        const size_t whole = WholeCharacters(pending);
        const std::string text = GbkToUtf8(pending.substr(0, whole));
        pending.erase(0, whole);
        fwrite(text.data(), 1, text.size(), stderr);
        fflush(stderr);
    }
    // A lead byte whose trail byte never came is still passed through the conversion, so that it
    // leaves a trace in the output.
    if (!pending.empty()) fputs(GbkToUtf8(pending).c_str(), stderr);
    fflush(stderr);
}

// Runs at exit, and the order matters: flush what stdio still holds into the pipe, close the write
// end so that the reader meets the end, then join. Joining before the close would wait for ever,
// since the copier would stay blocked in its read.
void FinishCopier() {
    if (!g_copier) return;
    fflush(stdout);
#if defined(_WIN32)
    _close(_fileno(stdout));
#else
    close(STDOUT_FILENO);
#endif
    g_copier->join();
}

// Standard output (fd 1) becomes the write end of a pipe whose text reaches standard
// error in UTF-8; false when the pipe cannot be made (fd 1 then goes to stderr as it is).
bool ConvertLibraryStdout() {
    int fds[2];
#if defined(_WIN32)
    if (_pipe(fds, 4096, _O_BINARY) != 0) return false;
    _dup2(fds[1], _fileno(stdout));
    // Standard output now holds its own copy of the write end. This one must go, or closing
    // standard output in FinishCopier would not end the pipe.
    _close(fds[1]);
    // Code that prints through the Win32 standard handle instead of the C runtime must reach the
    // pipe as well.
    SetStdHandle(STD_OUTPUT_HANDLE, (HANDLE)_get_osfhandle(_fileno(stdout)));
#else
    if (pipe(fds) != 0) return false;
    // Keeps the read end out of programs started with exec; they still inherit fd 1, the write
    // end.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    dup2(fds[1], STDOUT_FILENO);
    // Leaves fd 1 as this process's sole write end, so that closing it in FinishCopier lets the
    // copier see the end.
    close(fds[1]);
#endif
    g_pluginOut = fds[0];
    g_copier = new std::thread(CopyConverted, g_pluginOut);
    // Registered once the thread exists, so the handler has something to join.
    atexit(FinishCopier);
    return true;
}

}  // namespace

#if defined(_WIN32)

void* OpenLibrary(const std::string& path, std::string* error) {
    // An absolute path lets the plug-in's own folder be searched for its companions.
    HMODULE h = IsAbsolutePath(path) ? LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                     : LoadLibraryA(path.c_str());
    if (!h && error) {
        char buf[64];
        snprintf(buf, sizeof buf, "Windows error %lu", (unsigned long)GetLastError());
        *error = buf;
    }
    return reinterpret_cast<void*>(h);
}

void* FindSymbol(void* library, const char* name) {
    if (!library) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* PluginFileName() { return "morel_data.dll"; }

std::string ProgramDir() {
    char buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A result equal to the buffer size means the path was cut short. It is then treated like a
    // failure: an empty path, which gives "." below.
    std::string path(buf, n < sizeof buf ? n : 0);
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string CurrentDir() {
    char buf[MAX_PATH * 2];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    // When the buffer is too small the call answers the size it needs, not a length written, so
    // such a value gives "" just as 0 does.
    return std::string(buf, n < sizeof buf ? n : 0);
}

bool ChangeDir(const std::string& dir) { return SetCurrentDirectoryA(dir.c_str()) != 0; }

bool IsAbsolutePath(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return true;
    return !path.empty() && (path[0] == '\\' || path[0] == '/');
}

std::string ResolvePath(const std::string& dir, const std::string& name) {
    if (IsAbsolutePath(name) || dir.empty()) return name;
    char last = dir.back();
    // "C:\app" and "a.xml" give "C:\app\a.xml"; a dir that already ends in either separator gets
    // no second one.
    return (last == '\\' || last == '/') ? dir + name : dir + "\\" + name;
}

std::string LocalTimeStamp() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char buf[32];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond, t.wMilliseconds);
    return buf;
}

uint32_t ProcessId() { return (uint32_t)GetCurrentProcessId(); }

// Goes through UTF-16, as Windows has no direct conversion. Each step is called twice, first for
// the size and then for the text. Empty input leaves early because a length of 0 is an error to
// the call; if a size cannot be had, the bytes come back unconverted.
std::string GbkToUtf8(const std::string& gbk) {
    if (gbk.empty()) return std::string();
    int wide = MultiByteToWideChar(936, 0, gbk.data(), (int)gbk.size(), nullptr, 0);
    if (wide <= 0) return gbk;
    std::wstring w((size_t)wide, L'\0');
    MultiByteToWideChar(936, 0, gbk.data(), (int)gbk.size(), &w[0], wide);
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return gbk;
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}

bool CommandWordAsGbk(const std::string& word, std::string* gbk, std::string* why) {
    // The word as typed: the wide argument (or the value of a wide "--option=VALUE") whose
    // narrow form is the one the C runtime gave; the narrow form has lost every character
    // of another code page (as "?"), so it alone cannot tell.
    std::vector<std::wstring> typed;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            std::wstring arg = wide[i];
            for (int pass = 0; pass < 2; ++pass) {
                const int n = WideCharToMultiByte(CP_ACP, 0, arg.c_str(), -1, nullptr, 0, nullptr, nullptr);
                std::string narrow(n > 0 ? (size_t)n : 0, '\0');
                if (n > 0) WideCharToMultiByte(CP_ACP, 0, arg.c_str(), -1, &narrow[0], n, nullptr, nullptr);
                if (!narrow.empty()) narrow.pop_back();
                if (narrow == word && std::find(typed.begin(), typed.end(), arg) == typed.end()) typed.push_back(arg);
                const size_t eq = arg.find(L'=');
                if (pass || arg.compare(0, 2, L"--") != 0 || eq == std::wstring::npos) break;
                arg = arg.substr(eq + 1);
            }
        }
        LocalFree(wide);
    }
    if (typed.size() > 1)
        return *why = "two words of the command line read alike in the console's code page: run it on a Chinese "
                      "(GBK) console",
               false;
    std::wstring text = typed.empty() ? std::wstring() : typed[0];
    if (typed.empty()) {
        bool ascii = true;
        for (char c : word) ascii = ascii && (unsigned char)c < 0x80;
        if (ascii) return *gbk = word, true;
        const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, word.data(), (int)word.size(), nullptr, 0);
        if (n <= 0) return *why = "it is not text of the console's code page", false;
        text.assign((size_t)n, L'\0');
        MultiByteToWideChar(CP_ACP, 0, word.data(), (int)word.size(), &text[0], n);
    }
    if (text.empty()) return *gbk = std::string(), true;
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, text.data(), (int)text.size(), nullptr, 0, nullptr,
                                      &lost);
    if (n <= 0 || lost) return *why = "it holds a character that GBK has no form for", false;
    gbk->assign((size_t)n, '\0');
    WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, text.data(), (int)text.size(), &(*gbk)[0], n, nullptr, nullptr);
    return true;
}

void BinaryStdio() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

FILE* SeparateLibraryStdout(bool utf8) {
    // Text the host has already buffered must leave for the old destination before the descriptor
    // is moved.
    fflush(stdout);
    int fd = _dup(_fileno(stdout));
    if (fd < 0) return stdout;
    FILE* f = _fdopen(fd, "wb");
    if (!f) {
        _close(fd);
        return stdout;
    }
    _setmode(fd, _O_BINARY);
    if (!utf8 || !ConvertLibraryStdout()) {
        // Reached when no conversion is wanted or the pipe failed: both the descriptor and the
        // Win32 handle are pointed at standard error.
        _dup2(_fileno(stderr), _fileno(stdout));
        SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    return f;
}


bool FolderTakesNewFile(const std::string& dir, std::string* why) {
    // The process id keeps two hosts that probe the same folder at once from colliding, as
    // CREATE_NEW fails on an existing name.
    std::string probe = dir + "\\.morel-check-" + std::to_string(GetCurrentProcessId());
    HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (why) *why = "Windows error " + std::to_string((unsigned long)GetLastError());
        return false;
    }
    CloseHandle(h);
    return true;
}

bool FileWritable(const std::string& path, std::string* why) {
    // OPEN_EXISTING means a missing file answers false and is not created. The wide sharing flags
    // let this open succeed beside handles that others hold for reading, writing or deleting.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (why) *why = "Windows error " + std::to_string((unsigned long)GetLastError());
        return false;
    }
    CloseHandle(h);
    return true;
}

#else

void* OpenLibrary(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved symbol fail here, with a reason, and not in the middle of a
    // later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) {
        // dlerror clears its message when read, so it is called once and the answer kept.
        const char* why = dlerror();
        *error = why ? why : "dlopen failed";
    }
    return h;
}

void* FindSymbol(void* library, const char* name) {
    // A null handle must not reach dlsym: on Linux it stands for the default search and could find
    // a symbol of the same name elsewhere in the process.
    if (!library) return nullptr;
    return dlsym(library, name);
}

const char* PluginFileName() { return "libmorel_data.so"; }

std::string ProgramDir() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the count.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, (size_t)n);
    size_t cut = path.rfind('/');
    // For a program directly in the root, "/host", the cut is 0 and "/" is kept, not an empty
    // string.
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut == 0 ? 1 : cut);
}

std::string CurrentDir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

bool ChangeDir(const std::string& dir) { return chdir(dir.c_str()) == 0; }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string ResolvePath(const std::string& dir, const std::string& name) {
    if (IsAbsolutePath(name) || dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string LocalTimeStamp() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    localtime_r(&ts.tv_sec, &t);
    char buf[48];
    // tm_year counts from 1900 and tm_mon from 0. Nanoseconds are cut, not rounded: 123999999
    // gives 123.
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, (int)(ts.tv_nsec / 1000000));
    return buf;
}

uint32_t ProcessId() { return (uint32_t)getpid(); }

std::string GbkToUtf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == (iconv_t)-1) return gbk;
    std::string out;
    // A two-byte GBK character mostly takes three bytes in UTF-8, hence the factor of 3/2; the
    // string still grows if that is too little.
    out.reserve(gbk.size() * 3 / 2 + 4);
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    char buf[4096];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        // Done before the error is looked at, since iconv may have converted good characters ahead
        // of the bad byte. E2BIG just means buf is full, and the next round goes on from where in
        // now stands.
        out.append(buf, (size_t)(o - buf));
        if (r == (size_t)-1 && errno != E2BIG) {
            // Not a GBK sequence (or one cut short at the end): mark it and go on.
            out += "\xEF\xBF\xBD";
            // Skips a single byte, so the one after it gets a fresh try as the start of a
            // character. This step also guarantees that the loop ends.
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

bool CommandWordAsGbk(const std::string& word, std::string* gbk, std::string* why) {
    bool ascii = true;
    for (char c : word) ascii = ascii && (unsigned char)c < 0x80;
    if (ascii) return *gbk = word, true;
    setlocale(LC_CTYPE, "");
    std::string codeset = nl_langinfo(CODESET);
    for (char& c : codeset) c = (char)toupper((unsigned char)c);
    if (codeset == "GBK" || codeset == "GB18030" || codeset == "GB2312" || codeset == "CP936") return *gbk = word, true;
    // The C locale names no encoding; its consoles pass UTF-8, which is taken when the bytes are UTF-8.
    const bool plain = codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII";
    if (codeset != "UTF-8" && codeset != "UTF8" && !plain)
        return *why = "the console's encoding " + codeset + " is neither UTF-8 nor GBK (set LANG to a UTF-8 locale)",
               false;
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == (iconv_t)-1) return *why = "the system cannot convert UTF-8 to GBK", false;
    std::string out(word.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(word.data());
    size_t inLeft = word.size(), outLeft = out.size();
    char* o = &out[0];
    const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == (size_t)-1 || inLeft) {
        *why = errno == EILSEQ && inLeft ? "it holds a character that GBK has no form for, or bytes that are not UTF-8"
                                         : "it is not UTF-8 text";
        return false;
    }
    out.resize(out.size() - outLeft);
    *gbk = out;
    return true;
}

void BinaryStdio() {}

FILE* SeparateLibraryStdout(bool utf8) {
    fflush(stdout);
    int fd = dup(STDOUT_FILENO);
    if (fd < 0) return stdout;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return stdout;
    }
    // The copy in f is made before this, so the host keeps the old destination while fd 1 moves to
    // the pipe or to standard error.
    if (!utf8 || !ConvertLibraryStdout()) dup2(STDERR_FILENO, STDOUT_FILENO);
    setvbuf(stdout, nullptr, _IONBF, 0);
    return f;
}

bool FolderTakesNewFile(const std::string& dir, std::string* why) {
    std::string probe = dir + "/.morel-check-" + std::to_string(getpid());
    // O_EXCL refuses a name that already exists, so the unlink below removes a file made here and
    // no other.
    int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why) *why = strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool FileWritable(const std::string& path, std::string* why) {
    if (access(path.c_str(), W_OK) == 0) return true;
    if (why) *why = strerror(errno);
    return false;
}

#endif

#if defined(_WIN32)
bool StillNamedBy(FILE* f, const std::string& path) {
    HANDLE open = (HANDLE)_get_osfhandle(_fileno(f));
    HANDLE named = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    const bool same = GetFileInformationByHandle(open, &a) && GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}
#else
bool StillNamedBy(FILE* f, const std::string& path) {
    struct stat open, named;
    return fstat(fileno(f), &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}
#endif

}  // namespace os
}  // namespace morelhost
