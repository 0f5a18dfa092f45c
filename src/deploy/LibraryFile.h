// The file of a library the plug-in loads by name, read as a loader reads it: its format
// and machine from its header, and why a load failed (no file, a library of another
// machine, or the system's own reason). The library's rooms log these causes and
// morel-host check reports them; nothing here loads a library or logs.
// Every function may be called from any thread.
#ifndef MOREL_DEPLOY_LIBRARYFILE_H
#define MOREL_DEPLOY_LIBRARYFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

// What a library file's header says it is built for.
struct ImageMachine {
    bool bKnown = false;    // a PE or ELF header was read
    bool bWindows = false;  // PE (Windows); else ELF
    int iBits = 0;          // 32 or 64
    uint16_t uMachine = 0;  // PE: IMAGE_FILE_MACHINE_*; ELF: e_machine
};

// The header at the start of a file (its first bytes; 4 KiB are plenty).
ImageMachine MachineOfImage(const unsigned char* pBytes, size_t uLen);
// The same for a file on disk; not known when it cannot be read.
ImageMachine MachineOfFile(const std::string& szPath);
// What this build of the plug-in is: a 32-bit x86 Windows library, or the Linux build's own.
ImageMachine OwnMachine();
// Both known and of one format, width and machine.
bool SameMachine(const ImageMachine& a, const ImageMachine& b);
// "64-bit", "32-bit"; with the machine when it is not x86 ("64-bit ARM"), and the system
// when it differs from this build's ("32-bit Windows").
std::string MachineWord(const ImageMachine& m);

// Why a library of the plug-in does not load, taken at once after LoadModule failed.
struct LoadFailure {
    std::string szPath;       // the file the loader found, "" when none
    ImageMachine found;       // its header
    bool bWrongMachine = false;  // a library for another machine than this build's
    uint32_t uCode = 0;       // the system's error number (Windows)
    std::string szSystem;     // the system's text
};
LoadFailure DiagnoseLoadFailure(const char* szDllName);
// The cause for the log and a reply (GBK): "[PATH]是64位库，插件需要32位库", "找不到文件",
// or the system's reason.
std::string LoadFailureText(const char* szDllName, const LoadFailure& f);

#endif
