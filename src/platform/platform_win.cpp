// Windows implementation of the operating-system layer (32-bit build).
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

#include <windows.h>
// The header maps CopyFile to CopyFileA; the platform function keeps its own name.
#undef CopyFile

#include <cstdio>
#include <cstring>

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

CLock::CLock() {
    auto* cs = new CRITICAL_SECTION;
    InitializeCriticalSection(cs);
    m_pImpl = cs;
}

CLock::~CLock() {
    auto* cs = static_cast<CRITICAL_SECTION*>(m_pImpl);
    DeleteCriticalSection(cs);
    delete cs;
}

void CLock::Enter() { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(m_pImpl)); }
void CLock::Leave() { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(m_pImpl)); }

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

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".tmp." + std::to_string((unsigned long)GetCurrentProcessId());
    HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    detail::ReplaceStep(1);
    const char* p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        DWORD w = 0;
        if (!WriteFile(h, p, (DWORD)left, &w, nullptr) || w == 0) {
            ok = false;
            break;
        }
        p += w;
        left -= w;
    }
    if (ok) detail::ReplaceStep(2);
    if (ok && !FlushFileBuffers(h)) ok = false;
    if (ok) detail::ReplaceStep(3);
    CloseHandle(h);
    if (ok) detail::ReplaceStep(4);
    if (ok && !MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) ok = false;
    if (!ok) DeleteFileA(tmp.c_str());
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
