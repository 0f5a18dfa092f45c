// The operating-system layer: the only place in src/ that talks to Windows or POSIX.
// Every function may be called from any thread unless its comment says otherwise.
// The hooks that tests put in place of the clock, the wait, a module's path and the
// steps of a file replacement are platform/TestSeams.h, for tests only.
// Texts are byte strings (GBK on Windows, passed through unchanged on Linux).
// Folder rule: platform/ (the ground floor) includes the standard library and the system headers only.
#ifndef MOREL_PLATFORM_PLATFORM_H
#define MOREL_PLATFORM_PLATFORM_H

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// ---- modules -------------------------------------------------------------
// Modules are named by their Windows file name ("sqlbridge.dll"). On Linux the
// name "X.dll" is looked up as "libX.so" through the loader's search path.
typedef void* ModuleHandle;
ModuleHandle LoadModule(const char* szDllName);        // null on failure
ModuleHandle GetLoadedModule(const char* szDllName);   // null when the process has not loaded it
void* GetSymbol(ModuleHandle hModule, const char* szName);  // null when missing or hModule is null
std::string ModuleFileName(const char* szDllName);     // "X.dll" or "libX.so"

// ---- time ----------------------------------------------------------------
// Milliseconds since an arbitrary origin, 32 bits, wrapping (GetTickCount).
uint32_t GetTickCount();
// Waits the given milliseconds (Sleep).
void SleepMs(uint32_t dwMs);

// ---- files and folders ---------------------------------------------------
char PathSeparator();                      // '\\' on Windows, '/' on Linux
std::string GetCurrentDir();               // at most 260 characters, no trailing separator
bool FileExists(const std::string& path);  // a directory search for that name
bool CopyFile(const std::string& from, const std::string& to);  // overwrites
// Writes the bytes to a temporary file beside path and renames it over path, so
// readers see either the old file or the new one. false when any step failed
// (the old file is then left as it was). A link is followed: the file it names is
// replaced and the link stays. The new file keeps the old one's permission bits and,
// where the process may set it, its owner (Windows: attributes and security). A file
// the process may not write is not replaced (false). When no file can be made beside
// it, the file itself is truncated and written. The temporary file is created
// exclusively under an unpredictable name; those that killed replacements of the same
// file left behind are removed first. Callers serialise replacements of one file.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);

// ---- environment ---------------------------------------------------------
// ORACLE_HOME: the registry value on Windows (HKLM ...\Session Manager\Environment),
// the environment variable on Linux. keyOpened is false when the key (Windows) could
// not be opened; found is false when the value is absent.
std::string GetOracleHome(bool& keyOpened, bool& found);

// ---- child process probe -------------------------------------------------
// Runs the command hidden with standard output and error on one pipe; each piece read
// (at most 1,024 bytes) is handed to onChunk. false when it could not be started.
// Windows runs szWinCommand ("Cmd.exe /C ..."), Linux runs "sh -c " + szPosixCommand.
bool RunHiddenProbe(const char* szWinCommand, const char* szPosixCommand,
                    const std::function<void(const char*, size_t)>& onChunk);

// ---- process -------------------------------------------------------------
[[noreturn]] void ExitProcess(int iStatus);

}  // namespace platform

#endif
