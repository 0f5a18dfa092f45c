// The few operating-system services the host needs, one implementation per OS in
// HostOs.cpp: library loading, folders, local time, process id, GBK to UTF-8.
#ifndef MOREL_HOST_HOSTOS_H
#define MOREL_HOST_HOSTOS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace morelhost {
namespace os {

// Loads a shared library by path; null with a reason in *error when it cannot be.
// A library is never unloaded: the plug-in keeps host objects for the process's life.
void* OpenLibrary(const std::string& path, std::string* error);
void* FindSymbol(void* library, const char* name);  // null when missing

// "libmorel_data.so" or "morel_data.dll".
const char* PluginFileName();
// Folder of the running program, without a trailing separator.
std::string ProgramDir();
std::string CurrentDir();
bool ChangeDir(const std::string& dir);
bool IsAbsolutePath(const std::string& path);
// dir + separator + name, or name alone when it is absolute.
std::string ResolvePath(const std::string& dir, const std::string& name);

// true when a new file can be made in dir: one is made and removed at once (Windows:
// deleted on close). false with the system's reason.
bool FolderTakesNewFile(const std::string& dir, std::string* why);
// true when the file may be opened for writing; nothing is written (Windows: opened and
// closed; Linux: access). false with the system's reason.
bool FileWritable(const std::string& path, std::string* why);

// Local time "YYYY-MM-DD hh:mm:ss.mmm".
std::string LocalTimeStamp();
// The open file f is the one that path names now (false when the name was removed or
// leads to another file, as a rotation of the log leaves it).
bool StillNamedBy(FILE* f, const std::string& path);
uint32_t ProcessId();

// GBK (code page 936) bytes to UTF-8; a byte sequence that is not GBK becomes U+FFFD.
std::string GbkToUtf8(const std::string& gbk);

// A word of the command line as GBK bytes, the encoding the library reads texts in,
// whatever the console's encoding: Windows reads the word as typed (its wide form),
// Linux by the locale's character set (UTF-8 converted, GBK and GB18030 as they are).
// false with the reason when the word holds a character GBK has no form for, or the
// console's encoding is neither. ASCII passes unchanged.
bool CommandWordAsGbk(const std::string& word, std::string* gbk, std::string* why);

// Standard output and error pass bytes unchanged (no "\r\n" for "\n" on Windows).
void BinaryStdio();

// Keeps standard output for the host alone: the returned stream writes where standard
// output went, and the process's standard output (what the plug-in prints) now goes to
// standard error, unbuffered: converted from GBK to UTF-8 when utf8 (a thread copies
// it, the last bytes at exit; a process ended by the plug-in may lose what it printed
// just before), else as its bytes. Returns stdout itself when the descriptors cannot
// be moved.
FILE* SeparateLibraryStdout(bool utf8);

}  // namespace os
}  // namespace morelhost

#endif
