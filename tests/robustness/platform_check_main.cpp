// The file primitives of the Windows build's platform layer, run under Wine by the Linux
// tests (in a folder given as the only argument): a replacement tied to the file read,
// a folder refused as a configuration, paths longer than the 260 characters of the plain
// form (read within a bound, replaced, found) through their long-path form, and a file
// another writer holds open. Prints "platform: N passed, M failed" and exits 1 on any
// failure.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

int g_passed = 0, g_failed = 0;
void Check(bool ok, const char* what) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAILED %s\n", what);
    }
}

std::wstring Wide(const std::string& s) {
    std::wstring w(s.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], (int)w.size());
    w.resize(n > 0 ? (size_t)n - 1 : 0);
    return w;
}

// Files and folders made with the long-path form, whatever their length.
bool Write(const std::string& path, const std::string& text) {
    HANDLE h = CreateFileW((L"\\\\?\\" + Wide(path)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(h, text.data(), (DWORD)text.size(), &n, nullptr) && n == text.size();
    CloseHandle(h);
    return ok;
}
std::string Read(const std::string& path) {
    std::vector<char> bytes;
    platform::ReadRegularFile(path, bytes, nullptr);
    return std::string(bytes.begin(), bytes.end());
}
platform::FileIdentity IdentityOf(const std::string& path) {
    std::vector<char> bytes;
    platform::FileIdentity id;
    Check(platform::ReadRegularFile(path, bytes, &id) == platform::FileFault::kNone && id.known, "read with identity");
    return id;
}

}  // namespace

// --hold FILE: holds FILE open as another host's write in place does (writing, reading
// shared), says so in FILE.held and lets go once FILE.release exists (60 s at most).
int Hold(const std::string& path) {
    HANDLE held = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    HANDLE said = CreateFileA((path + ".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    if (said == INVALID_HANDLE_VALUE || !WriteFile(said, "held", 4, &n, nullptr)) return 1;
    CloseHandle(said);
    for (int i = 0; i < 1200 && GetFileAttributesA((path + ".release").c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(50);
    CloseHandle(held);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--hold") return Hold(argv[2]);
    if (argc != 2) return 2;
    const std::string dir = argv[1];

    // A name another file was renamed over since the read: left as it is.
    const std::string path = dir + "\\if-config.xml", other = dir + "\\other.xml";
    Check(Write(path, "<old/>") && Write(other, "<other/>"), "fixture");
    platform::FileIdentity id = IdentityOf(path);
    Check(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0, "rename over");
    Check(platform::ReplaceFileAtomically(path, "<new/>", id) == platform::FileFault::kChanged, "swapped: changed");
    Check(Read(path) == "<other/>", "swapped: the other file untouched");
    Check(platform::ReplaceFileAtomically(path, "<new/>", IdentityOf(path)) == platform::FileFault::kNone,
          "the file read: replaced");
    Check(Read(path) == "<new/>", "the file read: new text");

    // Held open by another writer that shares reading only (another host's write in
    // place): named as held, never as a refused right, and left as it is.
    {
        HANDLE held = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        Check(held != INVALID_HANDLE_VALUE, "held: opened");
        Check(platform::ReplaceFileAtomically(path, "<held/>", IdentityOf(path)) == platform::FileFault::kBusy,
              "held: busy");
        CloseHandle(held);
        Check(Read(path) == "<new/>", "held: the text untouched");
        Check(platform::ReplaceFileAtomically(path, "<new/>", IdentityOf(path)) == platform::FileFault::kNone,
              "held no more: replaced");
    }

    // A folder in the configuration's place.
    const std::string folder = dir + "\\folder.xml";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::vector<char> bytes;
    Check(platform::ReadRegularFile(folder, bytes, nullptr) == platform::FileFault::kNotRegular, "a folder: refused");

    // A folder of more than 260 characters and a file in it.
    std::string deep = dir;
    while (deep.size() < 400) {
        deep += "\\" + std::string(60, 'L');
        CreateDirectoryW((L"\\\\?\\" + Wide(deep)).c_str(), nullptr);
    }
    const std::string longPath = deep + "\\if-config.xml";
    Check(Write(longPath, "<long/>"), "long: fixture");
    Check(platform::FileExists(longPath), "long: found");
    Check(Read(longPath) == "<long/>", "long: read");
    Check(platform::ReplaceFileAtomically(longPath, "<longer/>", IdentityOf(longPath)) == platform::FileFault::kNone,
          "long: replaced");
    Check(Read(longPath) == "<longer/>", "long: new text");
    // The 260-character cut of that path names no file: it is never what is read.
    Check(!platform::FileExists(longPath.substr(0, 260)), "long: the cut path is not found");
    // The reader's bound holds there too: nine bytes against a bound of eight and nine.
    {
        std::vector<char> bytes;
        Check(platform::ReadRegularFile(longPath, bytes, nullptr, 8) == platform::FileFault::kTooLarge && bytes.empty(),
              "long: beyond the bound, not read");
        Check(platform::ReadRegularFile(longPath, bytes, nullptr, 9) == platform::FileFault::kNone && bytes.size() == 9,
              "long: within the bound, read");
    }

    std::printf("platform: %d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
