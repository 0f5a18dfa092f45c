// Windows implementation of the operating-system layer (32-bit build).
// rand_s (the system's random source) is declared only with this set before any header.
#define _CRT_RAND_S
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

#include <windows.h>
#include <aclapi.h>
// The header maps CopyFile to CopyFileA; the platform function keeps its own name.
#undef CopyFile

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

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

namespace {

// ---- paths: the ANSI texts of this process and the system's wide names --------------

bool UsesUtf8CodePage() { return GetACP() == CP_UTF8; }

// The wide form of an ANSI path; false when a byte sequence is not a character.
bool WideOf(const std::string& text, std::wstring& out) {
    out.clear();
    if (text.empty()) return true;
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0);
    if (n <= 0) return false;
    out.assign((size_t)n, L'\0');
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), &out[0], n) == n;
}

// The ANSI form of a wide name; false when a character has none (never a look-alike).
bool AnsiOf(const std::wstring& text, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    const bool utf8 = UsesUtf8CodePage();
    BOOL usedDefault = FALSE;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(CP_ACP, flags, text.data(), (int)text.size(), nullptr, 0, nullptr,
                                utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out.assign((size_t)n, '\0');
    n = WideCharToMultiByte(CP_ACP, flags, text.data(), (int)text.size(), &out[0], n, nullptr,
                            utf8 ? nullptr : &usedDefault);
    return n > 0 && !usedDefault;
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.compare(0, wcslen(prefix), prefix) == 0; }

// A path as the wide functions take it: a path too long for the plain form (a folder's
// limit is MAX_PATH less room for an 8.3 name) in its long-path form "\\?\C:\..." or
// "\\?\UNC\server\share\...", made absolute first (that form is not normalized).
bool SystemPath(const std::string& path, std::wstring& out) {
    std::wstring wide;
    if (!WideOf(path, wide) || wide.empty()) return false;
    if (wide.size() < MAX_PATH - 12 || StartsWith(wide, L"\\\\?\\")) {
        out = wide;
        return true;
    }
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return false;
    std::wstring full((size_t)n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return false;
    full.resize(n);
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\"))
        out = full;
    else if (StartsWith(full, L"\\\\"))
        out = L"\\\\?\\UNC\\" + full.substr(2);
    else
        out = L"\\\\?\\" + full;
    return true;
}

// The absolute form of a path ("" when the system cannot make it).
std::wstring AbsoluteOf(const std::wstring& path) {
    if (StartsWith(path, L"\\\\?\\")) return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::wstring();
    std::wstring full((size_t)n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return std::wstring();
    full.resize(n);
    return full;
}

// The plain form of a long-path name the system answered.
std::wstring PlainOf(const std::wstring& path) {
    if (StartsWith(path, L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
    if (StartsWith(path, L"\\\\?\\")) return path.substr(4);
    return path;
}

}  // namespace

std::string GetCurrentDir() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring wide;
    while (n > 0) {
        wide.assign((size_t)n, L'\0');
        DWORD got = GetCurrentDirectoryW(n, &wide[0]);
        if (got == 0) return std::string();
        if (got < n) {
            wide.resize(got);
            break;
        }
        n = got;  // the folder changed in between: the size it needs now
    }
    std::string dir;
    if (n == 0 || !AnsiOf(PlainOf(wide), dir)) return std::string();
    // The root of a drive is answered with its separator ("C:\"); keep the rule
    // "directory + separator + name" giving one separator.
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    return dir;
}

bool FileExists(const std::string& path) {
    std::wstring wide;
    if (!SystemPath(path, wide)) return false;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(wide.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::wstring wFrom, wTo;
    if (!SystemPath(from, wFrom) || !SystemPath(to, wTo)) return false;
    return ::CopyFileW(wFrom.c_str(), wTo.c_str(), FALSE) != 0;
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

#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

FileFault FaultOf(DWORD err) {
    switch (err) {
        case ERROR_SUCCESS: return FileFault::kNone;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH: return FileFault::kMissing;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE: return FileFault::kBusy;
        case ERROR_DELETE_PENDING: return FileFault::kChanged;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD: return FileFault::kDenied;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW: return FileFault::kPathTooLong;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_QUOTA_EXCEEDED: return FileFault::kNoSpace;
        case ERROR_DIRECTORY:
        case ERROR_BAD_PIPE:
        case ERROR_PIPE_BUSY: return FileFault::kNotRegular;
        default: return FileFault::kIo;
    }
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

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void Close() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    bool Valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// ---- entries opened through a handle of their folder (the system's own call) ---------

typedef LONG(NTAPI* PFN_NtCreateFile)(PHANDLE, ACCESS_MASK, void*, void*, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                      ULONG, PVOID, ULONG);
typedef ULONG(NTAPI* PFN_RtlNtStatusToDosError)(LONG);
typedef LONG(NTAPI* PFN_NtSetInformationFile)(HANDLE, void*, PVOID, ULONG, ULONG);

struct NtUnicodeString {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
struct NtObjectAttributes {
    ULONG Length;
    HANDLE RootDirectory;
    NtUnicodeString* ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
struct NtIoStatusBlock {
    union {
        LONG Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};

const ULONG kObjCaseInsensitive = 0x40;
const ULONG kFileOpen = 0x1;
const ULONG kFileCreate = 0x2;
const ULONG kFileSynchronousIoNonalert = 0x20;
const ULONG kFileNonDirectoryFile = 0x40;
const ULONG kFileOpenReparsePoint = 0x00200000;
const ULONG kFileRenameInformation = 10;

template <typename T>
T NtFunction(const char* szName) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), szName)));
}

// Opens (or, with kFileCreate, makes) the entry `name` of the folder `dir`; the error of
// the system (0 on success).
DWORD OpenInFolder(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, HANDLE* out, PSECURITY_DESCRIPTOR security = nullptr) {
    *out = INVALID_HANDLE_VALUE;
    static const auto create = NtFunction<PFN_NtCreateFile>("NtCreateFile");
    static const auto toDos = NtFunction<PFN_RtlNtStatusToDosError>("RtlNtStatusToDosError");
    if (!create || !toDos) return ERROR_CALL_NOT_IMPLEMENTED;
    if (name.size() * sizeof(wchar_t) > 0xFFF0) return ERROR_FILENAME_EXCED_RANGE;
    NtUnicodeString str;
    str.Buffer = const_cast<PWSTR>(name.c_str());
    str.Length = (USHORT)(name.size() * sizeof(wchar_t));
    str.MaximumLength = str.Length;
    NtObjectAttributes attr;
    attr.Length = sizeof attr;
    attr.RootDirectory = dir;
    attr.ObjectName = &str;
    attr.Attributes = kObjCaseInsensitive;
    attr.SecurityDescriptor = security;
    attr.SecurityQualityOfService = nullptr;
    NtIoStatusBlock io;
    memset(&io, 0, sizeof io);
    HANDLE h = INVALID_HANDLE_VALUE;
    LONG status = create(&h, access | SYNCHRONIZE, &attr, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                         options | kFileSynchronousIoNonalert, nullptr, 0);
    // A file another process has deleted or replaced, still open there: the system
    // answers it as a refused access, which it is not.
    if (status == (LONG)0xC0000056L) return ERROR_DELETE_PENDING;
    if (status < 0) return toDos(status);
    *out = h;
    return 0;
}

const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Renames the open file to `name` in the folder `dir`, over what stands there; the error
// of the system (0 on success). The system's own call: the wrapper of some systems
// refuses a folder handle (Wine).
DWORD RenameInFolder(HANDLE file, HANDLE dir, const std::wstring& name) {
    static const auto setInfo = NtFunction<PFN_NtSetInformationFile>("NtSetInformationFile");
    static const auto toDos = NtFunction<PFN_RtlNtStatusToDosError>("RtlNtStatusToDosError");
    if (!setInfo || !toDos) return ERROR_CALL_NOT_IMPLEMENTED;
    std::vector<char> info(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = dir;
    rename->FileNameLength = (DWORD)(name.size() * sizeof(wchar_t));
    memcpy(rename->FileName, name.data(), name.size() * sizeof(wchar_t));
    NtIoStatusBlock io;
    memset(&io, 0, sizeof io);
    LONG status = setInfo(file, &io, rename, (ULONG)info.size(), kFileRenameInformation);
    return status < 0 ? toDos(status) : 0;
}

bool IdentityOf(HANDLE h, FileIdentity& id, DWORD* attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id = FileIdentity();
    id.volume = info.dwVolumeSerialNumber;
    id.fileLow = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    id.known = true;
    if (attributes) *attributes = info.dwFileAttributes;
    return true;
}

// The entry `name` of the folder, not followed, is the file read.
FileFault StillTheFileRead(HANDLE dir, const std::wstring& name, const FileIdentity& identity) {
    HANDLE raw;
    DWORD err = OpenInFolder(dir, name, FILE_READ_ATTRIBUTES, kShareAll, kFileOpen,
                             kFileNonDirectoryFile | kFileOpenReparsePoint, &raw);
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return FileFault::kChanged;
    if (err != 0) return FaultOf(err);
    Handle h(raw);
    FileIdentity now;
    DWORD attributes = 0;
    if (!IdentityOf(h.h, now, &attributes)) return FaultOf(GetLastError());
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || !SameFile(now, identity))
        return FileFault::kChanged;
    return FileFault::kNone;
}

// The normalized path of an open file ("" when the system cannot tell).
std::wstring PathOfHandle(HANDLE h) {
    DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::wstring();
    std::wstring path((size_t)n, L'\0');
    n = GetFinalPathNameByHandleW(h, &path[0], n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= path.size()) return std::wstring();
    path.resize(n);
    return path;
}

// Deletes the entry of the folder itself: a link is opened as the link, and an entry
// whose opening reaches another file (a link the system follows regardless, as Wine does
// with a Unix link) is left alone, so that the file a planted link names is never deleted.
void DeleteEntry(HANDLE dir, const std::wstring& dirPath, const std::wstring& name) {
    HANDLE raw;
    if (OpenInFolder(dir, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, kFileOpen, kFileOpenReparsePoint, &raw) != 0)
        return;
    Handle h(raw);
    if (lstrcmpiW(PlainOf(PathOfHandle(h.h)).c_str(), PlainOf(dirPath + L"\\" + name).c_str()) == 0) {
        FILE_DISPOSITION_INFO info;
        info.DeleteFile = TRUE;
        SetFileInformationByHandle(h.h, FileDispositionInfo, &info, sizeof info);
    }
}

// Removes the temporary files that replacements of dir\name killed on the way left
// behind: only names of the replacement's own pattern.
void RemoveLeftTempFiles(HANDLE dir, const std::wstring& dirPath, const std::wstring& name) {
    std::string ansiName;
    if (!AnsiOf(name, ansiName)) return;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dirPath + L"\\" + name + L".tmp.*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::string entry;
        unsigned long pid = 0;
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !AnsiOf(fd.cFileName, entry) ||
            !detail::IsTempFileOf(entry, ansiName, &pid) || !WriterGone(pid))
            continue;
        DeleteEntry(dir, dirPath, fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

void DeleteOpenFile(HANDLE h) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = TRUE;
    SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
}

// The file itself written, for a folder where no temporary file can be made or renamed.
// Room for the whole text is taken from the file system first; a text shorter than the
// file is padded with line ends (blanks after the document's end) and the file cut to the
// text only once it is written.
FileFault WriteInPlace(HANDLE dir, const std::wstring& name, const FileIdentity& identity, const std::string& bytes) {
    HANDLE raw;
    DWORD err = OpenInFolder(dir, name, GENERIC_WRITE, FILE_SHARE_READ, kFileOpen, kFileNonDirectoryFile, &raw);
    if (err == ERROR_FILE_NOT_FOUND) return FileFault::kChanged;
    if (err != 0) return FaultOf(err);
    Handle h(raw);
    FileIdentity now;
    LARGE_INTEGER size;
    if (!IdentityOf(h.h, now, nullptr) || !GetFileSizeEx(h.h, &size)) return FaultOf(GetLastError());
    if (!SameFile(now, identity)) return FileFault::kChanged;
    std::string text = bytes;
    if ((LONGLONG)text.size() < size.QuadPart) text.append((size_t)(size.QuadPart - (LONGLONG)text.size()), '\n');
    if ((LONGLONG)text.size() > size.QuadPart) {
        // The clusters of the longer text reserved before the first byte changes.
        FILE_ALLOCATION_INFO room;
        room.AllocationSize.QuadPart = (LONGLONG)text.size();
        if (!SetFileInformationByHandle(h.h, FileAllocationInfo, &room, sizeof room)) {
            DWORD e = GetLastError();
            if (e != ERROR_CALL_NOT_IMPLEMENTED && e != ERROR_INVALID_PARAMETER && e != ERROR_NOT_SUPPORTED)
                return FaultOf(e) == FileFault::kIo ? FileFault::kNoSpace : FaultOf(e);
            // A system without the allocation call: the file extended to the text's length
            // (on NTFS that allocates the clusters; the new end holds zero bytes, where a
            // reader of the old document stops).
            LARGE_INTEGER end;
            end.QuadPart = (LONGLONG)text.size();
            if (!SetFilePointerEx(h.h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h.h)) {
                e = GetLastError();
                return FaultOf(e) == FileFault::kIo ? FileFault::kNoSpace : FaultOf(e);
            }
        }
    }
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(h.h, start, nullptr, FILE_BEGIN) || !WriteAll(h.h, text) || !FlushFileBuffers(h.h))
        return FaultOf(GetLastError());
    if (text.size() != bytes.size()) {
        LARGE_INTEGER end;
        end.QuadPart = (LONGLONG)bytes.size();
        if (!SetFilePointerEx(h.h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h.h) || !FlushFileBuffers(h.h))
            return FaultOf(GetLastError());
    }
    return FileFault::kNone;
}

// Wine: its access lists are drawn from the Unix permission bits of the file. A list set
// on an open file is not drawn back into the bits (they become 0775, whatever the list);
// a list given when the file is created is. The new file therefore gets the old file's
// list at its creation there (CreationSecurity), and no list afterwards. Wine's list
// holds the owner's and everyone's rights only, so the group's bits follow Wine's own
// rule (a file of 0600 comes back as 0640).
bool RunsUnderWine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// The old file's list for the creation of its replacement under Wine; empty elsewhere.
// Wine puts execute rights beside every read right and a full-rights entry of the system
// account in the list it draws, and an execute bit for each, a group's bits for the
// system account's, when it draws bits from a list: both are taken out (a configuration's
// bits never hold an execute bit, and Wine's list cannot tell whether they did).
struct CreationSecurity {
    PSECURITY_DESCRIPTOR fileSd = nullptr;  // the old file's, owning the list
    SECURITY_DESCRIPTOR sd;
    bool ready = false;
    explicit CreationSecurity(HANDLE from) {
        if (!RunsUnderWine()) return;
        PACL dacl = nullptr;
        if (GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &fileSd) != ERROR_SUCCESS || !dacl)
            return;
        ACL_SIZE_INFORMATION info;
        if (!GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return;
        for (DWORD i = info.AceCount; i-- > 0;) {
            ACE_HEADER* ace = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (IsWellKnownSid(reinterpret_cast<PSID>(&allowed->SidStart), WinLocalSystemSid))
                DeleteAce(dacl, i);
            else
                allowed->Mask &= ~(ACCESS_MASK)(FILE_EXECUTE | GENERIC_EXECUTE | GENERIC_ALL);
        }
        ready = InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE);
    }
    ~CreationSecurity() {
        if (fileSd) LocalFree(fileSd);
    }
    PSECURITY_DESCRIPTOR Get() { return ready ? &sd : nullptr; }
    CreationSecurity(const CreationSecurity&) = delete;
    CreationSecurity& operator=(const CreationSecurity&) = delete;
};

// The old file's access list (and owner and group, where the process may set them) on the new one.
void CopySecurity(HANDLE from, HANDLE to) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr;
    if (GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION |
                                                  GROUP_SECURITY_INFORMATION,
                        &owner, &group, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION |
                                 ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                : UNPROTECTED_DACL_SECURITY_INFORMATION);
    SetSecurityInfo(to, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    SetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
    SetSecurityInfo(to, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, group, nullptr, nullptr);
    LocalFree(sd);
}

}  // namespace

FileFault ReadRegularFile(const std::string& path, std::vector<char>& bytes, FileIdentity* identity,
                          uint64_t maxBytes) {
    bytes.clear();
    std::wstring wide;
    if (!SystemPath(path, wide)) return FileFault::kPathTooLong;
    // A folder opens too (and is refused below), so that it is not mistaken for a refusal.
    Handle h(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) return FaultOf(GetLastError());
    FileIdentity id;
    DWORD attributes = 0;
    if (GetFileType(h.h) != FILE_TYPE_DISK) return FileFault::kNotRegular;
    if (!IdentityOf(h.h, id, &attributes)) return FaultOf(GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileFault::kNotRegular;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h.h, &size)) return FaultOf(GetLastError());
    if ((uint64_t)size.QuadPart > maxBytes) return FileFault::kTooLarge;
    char buf[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.h, buf, sizeof buf, &n, nullptr)) {
            DWORD e = GetLastError();
            bytes.clear();
            return FaultOf(e);
        }
        if (n == 0) break;
        if ((uint64_t)bytes.size() + n > maxBytes) {
            bytes.clear();
            return FileFault::kTooLarge;  // grown past the bound while it was read
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    if (identity) *identity = id;
    return FileFault::kNone;
}

FileFault ReplaceFileAtomically(const std::string& path, const std::string& bytes, const FileIdentity& identity) {
    if (!identity.known) return FileFault::kChanged;
    std::wstring wide;
    if (!SystemPath(path, wide)) return FileFault::kPathTooLong;
    // The file the name leads to now (a link followed): the one read, or nothing is done.
    Handle old(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!old.Valid()) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND ? FileFault::kChanged : FaultOf(e);
    }
    FileIdentity now;
    DWORD attributes = 0;
    if (!IdentityOf(old.h, now, &attributes)) return FaultOf(GetLastError());
    if (!SameFile(now, identity) || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return FileFault::kChanged;
    // A file this process may not write (read-only, or denied by its security) is not
    // replaced, whoever may write its folder.
    if (attributes & FILE_ATTRIBUTE_READONLY) return FileFault::kDenied;
    {
        Handle probe(CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
        if (!probe.Valid()) return FaultOf(GetLastError());
    }
    // Where the file read lives, links followed. A system that cannot tell it for a long
    // path (Wine) gives the path as named: a link there is then the entry checked below,
    // which is not the file read, and nothing is replaced.
    std::wstring final = PathOfHandle(old.h);
    if (final.empty()) final = AbsoluteOf(wide);
    const size_t sep = final.find_last_of(L'\\');
    if (final.empty() || sep == std::wstring::npos) return FileFault::kIo;
    std::wstring dirPath = final.substr(0, sep);
    if (dirPath.size() == 6 && StartsWith(dirPath, L"\\\\?\\")) dirPath += L'\\';  // "\\?\C:" is no folder
    const std::wstring name = final.substr(sep + 1);
    Handle dir(CreateFileW(dirPath.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir.Valid()) return FaultOf(GetLastError());
    FileFault fault = StillTheFileRead(dir.h, name, identity);
    if (fault != FileFault::kNone) return fault;
    RemoveLeftTempFiles(dir.h, dirPath, name);

    // Created exclusively in that folder under an unpredictable name.
    std::string ansiName;
    if (!AnsiOf(name, ansiName)) return FileFault::kPathTooLong;
    Handle tmp;
    DWORD err = 0;
    CreationSecurity security(old.h);
    for (int attempt = 0; attempt < 4 && !tmp.Valid(); ++attempt) {
        std::wstring tmpName;
        if (!WideOf(detail::TempFileName(ansiName, (unsigned long)GetCurrentProcessId(), RandomBits()), tmpName))
            return FileFault::kPathTooLong;
        HANDLE raw;
        err = OpenInFolder(dir.h, tmpName, GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER, 0, kFileCreate,
                           kFileNonDirectoryFile, &raw, security.Get());
        if (err == 0) tmp.h = raw;
        else if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
    }
    if (!tmp.Valid()) {
        old.Close();
        return WriteInPlace(dir.h, name, identity, bytes);
    }
    if (!RunsUnderWine()) CopySecurity(old.h, tmp.h);
    // The attributes kept and the creation time of the old file.
    FILE_BASIC_INFO oldBasic;
    bool haveBasic = GetFileInformationByHandleEx(old.h, FileBasicInfo, &oldBasic, sizeof oldBasic) != 0;
    old.Close();
    detail::ReplaceStep(1);
    bool written = WriteAll(tmp.h, bytes);
    if (written) detail::ReplaceStep(2);
    if (written && !FlushFileBuffers(tmp.h)) written = false;
    if (written) detail::ReplaceStep(3);
    if (!written) {
        DeleteOpenFile(tmp.h);
        tmp.Close();
        // No room for a second copy: the old file's own clusters may still take it.
        return WriteInPlace(dir.h, name, identity, bytes);
    }
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (haveBasic) {
        FILE_BASIC_INFO basic;
        memset(&basic, 0, sizeof basic);  // zero times: left as they are
        basic.CreationTime = oldBasic.CreationTime;
        basic.FileAttributes = (attributes & kept) ? (attributes & kept) : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(tmp.h, FileBasicInfo, &basic, sizeof basic);
    }
    detail::ReplaceStep(4);
    // The name must still lead to the file read: a link or file swapped in since is left as it is.
    fault = StillTheFileRead(dir.h, name, identity);
    if (fault != FileFault::kNone) {
        DeleteOpenFile(tmp.h);
        return fault;
    }
    // Renamed through the folder's handle over the name there.
    err = RenameInFolder(tmp.h, dir.h, name);
    if (err != 0) {
        DeleteOpenFile(tmp.h);
        tmp.Close();
        // The old file cannot be replaced (held open without delete sharing), but may be
        // written. The process was let write it above: a refusal now comes from another
        // process that holds it (or has just replaced it), not from its rights.
        if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
            fault = WriteInPlace(dir.h, name, identity, bytes);
            if (fault == FileFault::kDenied) {
                fault = StillTheFileRead(dir.h, name, identity);
                if (fault == FileFault::kNone) fault = FileFault::kBusy;
            }
            return fault;
        }
        return FaultOf(err);
    }
    tmp.Close();
    detail::ReplaceStep(5);
    return FileFault::kNone;
}

std::string ReadSystemEnvironment(const char* name, bool& keyOpened, bool& found) {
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
    if (RegQueryValueExA(hKey, name, nullptr, &type, (LPBYTE)buf, &size) == ERROR_SUCCESS) found = true;
    RegCloseKey(hKey);
    buf[255] = 0;
    return std::string(buf);
}

bool IsAbsolutePath(const std::string& path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && separator(path[2]))
        return true;
    return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

void LocalTime(time_t t, struct tm& out) { localtime_s(&out, &t); }

bool RunHiddenProbe(const std::string& programPath, const std::vector<std::string>& arguments,
                    const std::function<void(const char*, size_t)>& onChunk) {
    std::wstring program;
    if (!SystemPath(programPath, program)) return false;
    const DWORD programAttributes = GetFileAttributesW(program.c_str());
    if (programAttributes == INVALID_FILE_ATTRIBUTES || (programAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // The command interpreter of the system folder, named whole, without AutoRun commands;
    // "/S /C" runs the rest with only its outer quotes taken away.
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    const std::wstring interpreter = std::wstring(system) + L"\\cmd.exe";
    std::wstring line = L"\"" + interpreter + L"\" /D /S /C \"\"" + PlainOf(program) + L"\"";
    for (const std::string& a : arguments) {
        std::wstring w;
        if (!WideOf(a, w)) return false;
        line += L" " + w;
    }
    line += L"\"";
    // The child starts in the program's own folder, so not even a library of the working
    // folder is within its reach.
    const std::wstring plain = PlainOf(program);
    const size_t sep = plain.find_last_of(L'\\');
    const std::wstring folder = sep == std::wstring::npos ? std::wstring() : plain.substr(0, sep);

    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = nullptr;
    sa.bInheritHandle = TRUE;
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0)) return false;
    // The parent's read end must not leak into the child.
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si;
    GetStartupInfoW(&si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    std::vector<wchar_t> cmd(line.begin(), line.end());
    cmd.push_back(L'\0');
    if (!CreateProcessW(interpreter.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        folder.size() < MAX_PATH && !folder.empty() ? folder.c_str() : nullptr, &si, &pi)) {
        CloseHandle(hRead);
        CloseHandle(hWrite);
        return false;
    }
    CloseHandle(hWrite);
    char buf[1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(hRead, buf, sizeof buf, &got, nullptr) || got == 0) break;
        onChunk(buf, got);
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

namespace platform {

std::string LastLoadError(uint32_t& uCode) {
    DWORD code = GetLastError();
    uCode = (uint32_t)code;
    char sz[512] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, sz,
                             (DWORD)sizeof sz, nullptr);
    std::string text(sz, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string FindModuleFile(const char* szDllName) {
    std::string path = detail::ModuleOverride(szDllName);
    if (!path.empty()) return path;
    std::vector<char> found(MAX_PATH + 1);
    DWORD n = SearchPathA(nullptr, szDllName, nullptr, (DWORD)found.size(), found.data(), nullptr);
    if (n >= found.size()) {
        found.resize(n + 1);
        n = SearchPathA(nullptr, szDllName, nullptr, (DWORD)found.size(), found.data(), nullptr);
    }
    return n > 0 && n < found.size() ? std::string(found.data(), n) : std::string();
}

}  // namespace platform
