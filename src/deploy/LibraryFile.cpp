// Library files: header reading and the cause of a failed load.
#include "deploy/LibraryFile.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/Platform.h"

namespace {

// Reads the format, width and machine number from the start of a PE or ELF file and uses them to
// explain a failed load. DiagnoseLoadFailure takes the system's error, finds the file and compares
// its header with OwnMachine; LoadFailureText then turns that record into one message. Multi-byte
// header fields are put together byte by byte, low byte first, so neither alignment nor the host's
// byte order matters.
uint16_t U16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }

const uint16_t kPeI386 = 0x014c, kPeAmd64 = 0x8664, kPeArm64 = 0xAA64;
const uint16_t kElfI386 = 3, kElfX86_64 = 62, kElfAarch64 = 183;

}  // namespace

ImageMachine MachineOfImage(const unsigned char* p, size_t n) {
    ImageMachine m;
    if (n >= 0x40 && p[0] == 'M' && p[1] == 'Z') {
        uint32_t pe = U32(p + 0x3C);
        // The test pe > n comes first because n - pe is unsigned and would wrap. The 26 bytes are
        // the 4-byte signature, the 20-byte file header and the 2-byte magic read below; with 4096
        // bytes read, the largest usable pe is 4070.
        if (pe > n || n - pe < 26 || memcmp(p + pe, "PE\0\0", 4) != 0) return m;
        m.bKnown = true;
        m.bWindows = true;
        m.uMachine = U16(p + pe + 4);
        // The optional header's magic says the width: 0x10b PE32, 0x20b PE32+.
        uint16_t magic = U16(p + pe + 24);
        m.iBits = magic == 0x20b ? 64 : magic == 0x10b ? 32 : (m.uMachine == kPeI386 ? 32 : 64);
        return m;
    }
    // 20 bytes are enough to reach the machine field at offsets 18 and 19. A class byte other than
    // 1 or 2 leaves the result not known.
    if (n >= 20 && p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F' && (p[4] == 1 || p[4] == 2)) {
        m.bKnown = true;
        m.iBits = p[4] == 1 ? 32 : 64;
        m.uMachine = U16(p + 18);
    }
    return m;
}

ImageMachine MachineOfFile(const std::string& szPath) {
    std::ifstream in(szPath, std::ios::binary);
    if (!in) return ImageMachine();
    std::vector<unsigned char> head(4096);
    in.read(reinterpret_cast<char*>(head.data()), (std::streamsize)head.size());
    // A file shorter than 4096 bytes makes the read fail, yet gcount still gives the bytes that
    // arrived, so a short file is judged by those.
    return MachineOfImage(head.data(), (size_t)in.gcount());
}

ImageMachine OwnMachine() {
    ImageMachine m;
    m.bKnown = true;
#if defined(_WIN32)
    m.bWindows = true;
    m.iBits = 32;
    m.uMachine = kPeI386;
#else
    m.iBits = sizeof(void*) == 8 ? 64 : 32;
#if defined(__aarch64__)
    m.uMachine = kElfAarch64;
#elif defined(__x86_64__)
    m.uMachine = kElfX86_64;
#else
    m.uMachine = kElfI386;
#endif
#endif
    return m;
}

bool SameMachine(const ImageMachine& a, const ImageMachine& b) {
    return a.bKnown && b.bKnown && a.bWindows == b.bWindows && a.iBits == b.iBits && a.uMachine == b.uMachine;
}

std::string MachineWord(const ImageMachine& m) {
    if (!m.bKnown) return "unknown";
    std::string word = std::to_string(m.iBits) + "-bit";
    const bool x86 = m.bWindows ? (m.uMachine == kPeI386 || m.uMachine == kPeAmd64)
                                : (m.uMachine == kElfI386 || m.uMachine == kElfX86_64);
    if (!x86) word += (m.bWindows ? m.uMachine == kPeArm64 : m.uMachine == kElfAarch64) ? " ARM" : " (machine " + std::to_string(m.uMachine) + ")";
    if (m.bWindows != OwnMachine().bWindows) word += m.bWindows ? " Windows" : " Linux";
    return word;
}

LoadFailure DiagnoseLoadFailure(const char* szDllName) {
    LoadFailure f;
    // The error is fetched before the file lookups, since those may make system calls that replace
    // it.
    f.szSystem = platform::LastLoadError(f.uCode);
    f.szPath = platform::FindModuleFile(szDllName);
    if (!f.szPath.empty() && !platform::FileExists(f.szPath)) f.szPath.clear();
    if (!f.szPath.empty()) {
        f.found = MachineOfFile(f.szPath);
        // A header that cannot be recognised does not count as a wrong machine, so the message
        // then gives the system's reason.
        f.bWrongMachine = f.found.bKnown && !SameMachine(f.found, OwnMachine());
    }
    return f;
}

std::string LoadFailureText(const char* szDllName, const LoadFailure& f) {
    const std::string name = platform::ModuleFileName(szDllName);
    if (f.bWrongMachine) {
        const ImageMachine own = OwnMachine();
        std::string what = std::to_string(f.found.iBits) + "位";
        if (f.found.bWindows != own.bWindows) what += f.found.bWindows ? "Windows" : "Linux";
        // When width and system both match, only the machine differs, and the width alone would
        // read as no difference; a 64-bit ARM file on an x86-64 Linux build is named "64-bit ARM".
        if (f.found.iBits == own.iBits && f.found.bWindows == own.bWindows) what = MachineWord(f.found);
        return "[" + f.szPath + "]是" + what + "库，插件需要" + std::to_string(own.iBits) + "位库";
    }
    if (f.szPath.empty()) return "[" + name + "]找不到该文件";
    std::string text = "[" + f.szPath + "]无法加载";
    if (f.uCode) text += "，系统错误" + std::to_string(f.uCode);
    if (!f.szSystem.empty()) text += "：" + f.szSystem;
    return text;
}
