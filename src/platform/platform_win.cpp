// Windows implementation of the operating-system layer (32-bit build).
// rand_s (the system's random source) is declared only with this set before any header.
#define _CRT_RAND_S
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

#include <windows.h>
// The header maps CopyFile to CopyFileA; the platform function keeps its own name.
#undef CopyFile

#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace platform {

std::string ModuleFileName(const char* szDllName) { return szDllName ? szDllName : ""; }

ModuleHandle LoadModule(const char* szDllName) {
    std::string path = detail::ModuleOverride(szDllName);
    if (path.empty()) path = szDllName;
    return (ModuleHandle)LoadLibraryA(path.c_str());
}

ModuleHandle GetLoadedModule(const char* szDllName) {
    std::string path = detail::ModuleOverride(szDllName);
    if (path.empty()) path = szDllName;
    return (ModuleHandle)GetModuleHandleA(path.c_str());
}

void* GetSymbol(ModuleHandle hModule, const char* szName) {
    if (!hModule) return nullptr;
    return (void*)GetProcAddress((HMODULE)hModule, szName);
}

uint32_t detail::SystemTickCount() { return (uint32_t)::GetTickCount(); }

void detail::SystemSleepMs(uint32_t dwMs) { ::Sleep(dwMs); }

char PathSeparator() { return '\\'; }

std::string GetCurrentDir() {
    char buf[MAX_PATH + 1] = {0};
    DWORD n = GetCurrentDirectoryA(MAX_PATH, buf);
    if (n == 0 || n > MAX_PATH) return std::string();
    std::string dir(buf);
    // The root of a drive is answered with its separator ("C:\"); keep the rule
    // "directory + separator + name" giving one separator.
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    return dir;
}

bool FileExists(const std::string& path) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(path.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
    return ::CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

namespace {

// 64 bits of the system's random source (RtlGenRandom, through rand_s).
uint64_t RandomBits() {
    unsigned int a = 0, b = 0;
    if (rand_s(&a) != 0 || rand_s(&b) != 0) {
        // No random source: the name is still created exclusively, only guessable.
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        return (uint64_t)t.QuadPart ^ ((uint64_t)GetCurrentProcessId() << 32);
    }
    return ((uint64_t)a << 32) | b;
}

bool WriteAll(HANDLE h, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD w = 0;
        if (!WriteFile(h, p, (DWORD)left, &w, nullptr) || w == 0) return false;
        p += w;
        left -= w;
    }
    return true;
}

// No running process has that id. The process's own temporary files count as left
// behind: its replacements of one file run one at a time.
bool WriterGone(unsigned long pid) {
    if (pid == (unsigned long)GetCurrentProcessId()) return true;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    bool gone = GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    CloseHandle(h);
    return gone;
}

// The normalized path of an open file ("" when the system cannot tell).
std::string PathOfHandle(HANDLE h) {
    char buf[MAX_PATH * 4];
    DWORD n = GetFinalPathNameByHandleA(h, buf, sizeof buf, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= sizeof buf) return std::string();
    std::string path(buf, n);
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\" + path.substr(7);
    if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
    return path;
}

// The file a path names, links followed; "" when it cannot be opened.
std::string FinalPath(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string final = PathOfHandle(h);
    CloseHandle(h);
    return final.empty() ? path : final;
}

// Deletes the entry itself: a link is opened as the link, and an entry whose opening
// reaches another file (a link the system follows regardless, as Wine does with a Unix
// link) is left alone, so that the file a planted link names is never deleted.
void DeleteEntry(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    if (lstrcmpiA(PathOfHandle(h).c_str(), path.c_str()) == 0) {
        FILE_DISPOSITION_INFO info;
        info.DeleteFile = TRUE;
        SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
    }
    CloseHandle(h);
}

// Removes the temporary files that replacements of dir\name killed on the way left
// behind: only names of the replacement's own pattern.
void RemoveLeftTempFiles(const std::string& dir, const std::string& name) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\" + name + ".tmp.*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        unsigned long pid = 0;
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !detail::IsTempFileOf(fd.cFileName, name, &pid) ||
            !WriterGone(pid))
            continue;
        DeleteEntry(dir + "\\" + fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

// The file itself truncated and written: for a folder where no file can be made.
bool WriteInPlace(const std::string& target, const std::string& bytes) {
    // Opened as it is and cut at its start (a truncating open refuses a hidden file).
    HANDLE h = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = SetEndOfFile(h) && WriteAll(h, bytes) && FlushFileBuffers(h);
    if (!CloseHandle(h)) ok = false;
    return ok;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
    // A link is followed to the file it names: that file is replaced, the link stays.
    const std::string target = FinalPath(path);
    if (target.empty()) return false;
    // A file this process may not write (read-only, or denied by its security) is not
    // replaced, whoever may write its folder.
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    HANDLE probe = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    const size_t sep = target.find_last_of("\\/");
    const std::string dir = sep == std::string::npos ? std::string(".") : target.substr(0, sep);
    const std::string name = sep == std::string::npos ? target : target.substr(sep + 1);
    RemoveLeftTempFiles(dir, name);

    // Created exclusively (CREATE_NEW never opens what stands there) under an
    // unpredictable name.
    std::string tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 4 && h == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = dir + "\\" + detail::TempFileName(name, (unsigned long)GetCurrentProcessId(), RandomBits());
        h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) return WriteInPlace(target, bytes);
    detail::ReplaceStep(1);
    bool ok = WriteAll(h, bytes);
    if (ok) detail::ReplaceStep(2);
    if (ok && !FlushFileBuffers(h)) ok = false;
    if (ok) detail::ReplaceStep(3);
    CloseHandle(h);
    if (ok) detail::ReplaceStep(4);
    // ReplaceFile gives the new file the old one's attributes, security descriptor
    // (owner and access list) and creation time; the attributes are set once more
    // after it, for systems whose ReplaceFile does not merge them (Wine).
    if (ok && !ReplaceFileA(target.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        ok = false;
    if (!ok) DeleteFileA(tmp.c_str());
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (ok && (attributes & kept) != 0)
        SetFileAttributesA(target.c_str(), attributes & kept);
    if (ok) detail::ReplaceStep(5);
    return ok;
}

std::string GetOracleHome(bool& keyOpened, bool& found) {
    keyOpened = false;
    found = false;
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                      KEY_READ, &hKey) != ERROR_SUCCESS)
        return std::string();
    keyOpened = true;
    char buf[256];
    memset(buf, 0, sizeof buf);
    DWORD size = sizeof buf - 1;
    DWORD type = 0;
    if (RegQueryValueExA(hKey, "ORACLE_HOME", nullptr, &type, (LPBYTE)buf, &size) == ERROR_SUCCESS) found = true;
    RegCloseKey(hKey);
    buf[255] = 0;
    return std::string(buf);
}

bool RunHiddenProbe(const char* szWinCommand, const char* /*szPosixCommand*/,
                    const std::function<void(const char*, size_t)>& onChunk) {
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = nullptr;
    sa.bInheritHandle = TRUE;
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0)) return false;
    // The parent's read end must not leak into the child.
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si;
    GetStartupInfoA(&si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    char cmd[512];
    snprintf(cmd, sizeof cmd, "%s", szWinCommand);
    if (!CreateProcessA(nullptr, cmd, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        CloseHandle(hRead);
        CloseHandle(hWrite);
        return false;
    }
    CloseHandle(hWrite);
    char buf[1024];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(hRead, buf, sizeof buf, &n, nullptr) || n == 0) break;
        onChunk(buf, n);
    }
    CloseHandle(hRead);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return true;
}

void ExitProcess(int iStatus) {
    fflush(nullptr);
    ::ExitProcess((UINT)iStatus);
}

}  // namespace platform
