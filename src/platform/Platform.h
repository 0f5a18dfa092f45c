// The operating-system layer: the only place in src/ that talks to Windows or POSIX.
// Every function may be called from any thread unless its comment says otherwise.
// The hooks that tests put in place of the clock, the wait, a module's path and the
// steps of a file replacement are platform/TestSeams.h, for tests only.
// Texts are byte strings (GBK on Windows, passed through unchanged on Linux).
#ifndef MOREL_PLATFORM_PLATFORM_H
#define MOREL_PLATFORM_PLATFORM_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// ---- modules -------------------------------------------------------------
// Modules are named by their Windows file name ("sqlbridge.dll"). On Linux the
// name "X.dll" is looked up as "libX.so" through the loader's search path.
typedef void* ModuleHandle;
ModuleHandle LoadModule(const char* szDllName);        // null on failure
ModuleHandle GetLoadedModule(const char* szDllName);   // null when the process has not loaded it
void* GetSymbol(ModuleHandle hModule, const char* szName);  // null when missing or hModule is null
std::string ModuleFileName(const char* szDllName);     // "X.dll" or "libX.so"
// Why the last LoadModule of the calling thread failed, taken at once after it: the
// system's error number in uCode (Windows: GetLastError; Linux: 0) and its text
// (Windows: the system's message; Linux: dlerror's text, which names the file).
std::string LastLoadError(uint32_t& uCode);
// The file LoadModule would open for szDllName: the test override, else the first match
// of the loader's search (Windows: SearchPath; Linux: LD_LIBRARY_PATH, then the folder of
// the module holding this code); "" when there is none.
std::string FindModuleFile(const char* szDllName);

// ---- time ----------------------------------------------------------------
// Milliseconds since an arbitrary origin, 32 bits, wrapping (GetTickCount).
uint32_t GetTickCount();
// Waits the given milliseconds (Sleep).
void SleepMs(uint32_t dwMs);

// ---- files and folders ---------------------------------------------------
char PathSeparator();  // '\\' on Windows, '/' on Linux
// The working folder, whole, without a trailing separator. "" when the system cannot
// tell it or this process cannot write it as a text (Windows: a name outside the ANSI
// code page): the caller then has no folder, never a shorter or another one.
std::string GetCurrentDir();
// Any length of path: Windows takes its long-path form for a path the plain form cannot
// carry.
bool FileExists(const std::string& path);  // a directory search for that name
bool CopyFile(const std::string& from, const std::string& to);  // overwrites

// Why a file operation failed.
enum class FileFault {
    kNone,        // it succeeded
    kMissing,     // no file or folder of that name
    kNotRegular,  // a folder, a FIFO, a device or a socket: neither read nor written
    kDenied,      // the system refused the access
    kPathTooLong, // the path is longer than the system can open, or not representable
    kChanged,     // the name no longer leads to the file that was read
    kNoSpace,     // the file system has no room (full, or a quota): nothing was written
    kTooLarge,    // longer than the reader's bound: not read
    kBusy,        // another process holds the file open in a way that keeps it from this one
    kIo,          // any other failure of the system
};

// What tells one file from every other while it exists: device and inode on Linux,
// volume serial number and file ID on Windows. Two identities are the same file when
// both are known and equal.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t fileHigh = 0;
    uint64_t fileLow = 0;
    bool known = false;
};
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// Reads a whole regular file through one opening of the name (a link is followed).
// The opening never waits: a FIFO, a folder or a device is refused with kNotRegular
// before a byte is read. A file longer than maxBytes is refused with kTooLarge: by its
// size before a byte is read, or once a file that grows while it is read passes the
// bound, so at most maxBytes + 1 bytes are ever held. *identity (when not null)
// receives the identity of the file read.
FileFault ReadRegularFile(const std::string& path, std::vector<char>& bytes, FileIdentity* identity,
                          uint64_t maxBytes = UINT64_MAX);

// Puts bytes in place of the file that was read as `identity`, so readers see either the
// old file or the new one. A link at path is followed to the file it names: that file is
// replaced and the link stays. The temporary file is made in the folder of that file,
// through a handle of the folder, exclusively, under an unpredictable name, and renamed
// over the name there only after the name was checked, through the same handle, to lead
// still to the file read; else nothing is changed (kChanged). The new file keeps the old
// one's permission bits and, where the process may set it, its owner (Windows:
// attributes and access list). A file the process may not write is not replaced
// (kDenied). When no temporary file can be made or renamed there (a folder that takes no
// new file, a full disk, a sticky folder), the file itself is written, but only after the
// file system gave room for the whole new text (a shorter text is padded with line ends,
// then cut once written): without that room nothing is written (kNoSpace). Temporary
// files that killed replacements of the same file left behind are removed first. Callers
// serialise replacements of one file.
FileFault ReplaceFileAtomically(const std::string& path, const std::string& bytes, const FileIdentity& identity);

// ---- environment ---------------------------------------------------------
// A value of the machine's environment by name, at most 255 bytes: on Windows the system
// environment's value in the registry (HKLM ...\Session Manager\Environment), on Linux
// the process's environment variable. keyOpened is false when the key (Windows) could
// not be opened; found is false when the value is absent.
std::string ReadSystemEnvironment(const char* name, bool& keyOpened, bool& found);
// Whether a path names its place from a root, whatever the working folder: "/..." on
// Linux; a drive with its root ("C:\...", "C:/...") or a share ("\\server\...") on
// Windows ("\x" and "C:x" lean on the current drive or its folder).
bool IsAbsolutePath(const std::string& path);

// ---- local time ----------------------------------------------------------
// The calendar time of t in the machine's time zone.
void LocalTime(time_t t, struct tm& out);

// ---- child process probe -------------------------------------------------
// Runs the program at that full path hidden, with the arguments, standard output and
// error on one pipe; each piece read (at most 1,024 bytes) is handed to onChunk. Windows
// starts it through the command interpreter of the system folder (cmd.exe /C); nothing is
// looked up by name, so nothing in the working folder runs. false when it could not be
// started (no regular file at the path included).
bool RunHiddenProbe(const std::string& programPath, const std::vector<std::string>& arguments,
                    const std::function<void(const char*, size_t)>& onChunk);

// ---- process -------------------------------------------------------------
[[noreturn]] void ExitProcess(int iStatus);

}  // namespace platform

#endif
