// Which build a library file is: the file version and the commit it was built from,
// read from the file itself (the version resource of a Windows library, the
// .morel_version section of a Linux one), and the other copies of the plug-in that sit
// in the folder of the one loaded. Pure readers: nothing is loaded, run or logged.
// Every function may be called from any thread.
// Folder rule: deploy/ includes platform/ and text/ only.
#ifndef MOREL_DEPLOY_BUILDVERSION_H
#define MOREL_DEPLOY_BUILDVERSION_H

#include <cstddef>
#include <string>
#include <vector>

// The name of the Linux build's section that carries the version, and the form of its
// text: "FileVersion=1.0.0.137\nProductVersion=1.0.0.137-g651114c\nProductName=morel_data\n
// OriginalFilename=libmorel_data.so\n" and a NUL (cmake/Version.cmake writes it).
#define MOREL_VERSION_SECTION ".morel_version"

struct BuildVersion {
    bool bKnown = false;            // a version resource or section was read
    std::string szFileVersion;      // "1.0.0.137"
    std::string szProductVersion;   // "1.0.0.137-g651114c", "-dirty" for uncommitted changes
    std::string szCommit;           // "651114c" ("651114c-dirty"); "" when the build had none
    std::string szOriginalName;     // "morel_data.dll", "libmorel_data.so"
    std::string szProductName;      // "morel_data" for the plug-in and its companions
    std::string szDescription;      // the resource's FileDescription ("" on Linux)
};

// The version carried by a whole file's bytes (a PE or an ELF image); not known for any
// other file, or one without a version.
BuildVersion VersionOfImage(const unsigned char* pBytes, size_t uLen);
// The same for a file on disk (at most 256 MiB are read); not known when unreadable.
BuildVersion VersionOfFile(const std::string& szPath);
// "file version 1.0.0.137, commit 651114c"; "no file version" when not known.
std::string VersionWords(const BuildVersion& v);

// A copy of the plug-in beside the one loaded: its path and its version.
struct PluginCopy {
    std::string szPath;
    BuildVersion version;
};
// The other library files of the plug-in's folder that are the plug-in too: named
// after it (morel_data*.dll, libmorel_data*.so*, any case) or carrying its original
// file name in their version, the plug-in itself and its debug file left out. Sorted by
// path.
std::vector<PluginCopy> OtherPluginCopies(const std::string& szPluginPath);

#endif
