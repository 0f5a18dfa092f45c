// Build versions read from library files: the PE version resource, the ELF section.
#include "deploy/BuildVersion.h"

#include "deploy/LibraryFile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// Bytes are put together one by one, low byte first, so the result depends neither on the host's
// byte order nor on the pointer's alignment. The caller checks with Bytes::Has that two bytes are
// there.
uint16_t U16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; a plain int would overflow when the top byte is 0x80 or
// more and is shifted by 24.
uint32_t U32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
uint64_t U64(const unsigned char* p) { return (uint64_t)U32(p) | ((uint64_t)U32(p + 4) << 32); }

// 268,435,456 bytes. VersionOfFile treats a larger file as one without a version instead of
// reading a part of it.
const size_t kMaxRead = 256u << 20;

// A bounded view of the file: every read checks the room left.
struct Bytes {
    // Borrowed, not owned: the buffer must outlive the view. The strings put into a BuildVersion
    // are copies and do not depend on it.
    const unsigned char* p;
    size_t n;
    // Written as a subtraction after at <= n, because at + len could wrap around for offsets taken
    // from a damaged file and then pass the test.
    bool Has(uint64_t at, uint64_t len) const { return at <= n && len <= n - at; }
};

// The commit of a product version text "1.0.0.137-g651114c[-dirty]".
std::string CommitOf(const std::string& product) {
    size_t g = product.find("-g");
    return g == std::string::npos ? std::string() : product.substr(g + 2);
}

// ---- PE: the RT_VERSION resource ---------------------------------------------------

struct PeSections {
    // Reduced section header: the address range in memory (va, size) and the bytes in the file
    // that back it (raw, rawSize).
    struct Section {
        uint32_t va, size, raw, rawSize;
    };
    std::vector<Section> list;
    // The file offset of an RVA, or SIZE_MAX.
    uint64_t Offset(uint32_t rva) const {
        for (const Section& s : list) {
            const uint32_t span = std::max(s.size, s.rawSize);
            // A section can be larger in memory than in the file, the rest being zero-filled at
            // load. An address in that rest has no file offset, hence the test against rawSize.
            // Example: va 0x1000, raw 0x400, rva 0x1010 gives 0x410.
            if (rva >= s.va && rva - s.va < span && rva - s.va < s.rawSize) return (uint64_t)s.raw + (rva - s.va);
        }
        return UINT64_MAX;
    }
};

// The ASCII text of a NUL-ended UTF-16LE string at b.p[at], at most `limit` bytes;
// `end` is the offset after its NUL.
std::string Utf16At(const Bytes& b, uint64_t at, uint64_t limit, uint64_t* end) {
    // Stops at the NUL, at the limit or at the end of the image, whichever comes first, so an
    // unterminated string yields what was read so far. Units of 0x80 and above become '?'.
    std::string s;
    uint64_t k = at;
    while (k + 2 <= limit && b.Has(k, 2)) {
        const uint16_t c = U16(b.p + k);
        k += 2;
        if (!c) break;
        s += c < 0x80 ? (char)c : '?';
    }
    *end = k;
    return s;
}

// Padding counts from the start of the version block, not of the file. The root has 6 bytes of
// header and 32 of key: 38 is rounded up to 40, where its value begins.
uint64_t Align4(uint64_t at, uint64_t base) { return base + ((at - base + 3) & ~(uint64_t)3); }

// One block of a VS_VERSIONINFO tree (wLength, wValueLength, wType, szKey, value,
// children), walked for the strings under StringFileInfo.
void WalkVersionBlock(const Bytes& b, uint64_t at, uint64_t limit, uint64_t base, int depth, bool inStrings,
                      BuildVersion& v) {
    // Depth is bounded because the nesting comes from the file. The levels used are 0 root, 1
    // StringFileInfo, 2 string table, 3 single string.
    if (depth > 4 || !b.Has(at, 6)) return;
    const uint16_t len = U16(b.p + at), valueLen = U16(b.p + at + 2), type = U16(b.p + at + 4);
    // A block must lie inside its parent as well as inside the image. Nothing has been stored for
    // this block yet, so returning here leaves v as its earlier blocks filled it.
    if (len < 6 || at + len > limit || !b.Has(at, len)) return;
    const uint64_t end = at + len;
    uint64_t k;
    const std::string key = Utf16At(b, at + 6, end, &k);
    k = Align4(k, base);
    if (depth == 0) {
        if (key != "VS_VERSION_INFO") return;
        // VS_FIXEDFILEINFO: its signature, then the file version's two 32-bit halves.
        if (valueLen >= 52 && b.Has(k, 52) && U32(b.p + k) == 0xFEEF04BDu) {
            const uint32_t ms = U32(b.p + k + 8), ls = U32(b.p + k + 12);
            v.szFileVersion = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                              std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
            v.bKnown = true;
        }
    }
    // For text values (type 1) wValueLength counts 16-bit units, for binary ones bytes.
    const uint64_t valueBytes = type == 1 ? (uint64_t)valueLen * 2 : valueLen;
    if (inStrings && depth == 3) {
        uint64_t dummy;
        // The value is cut at the block's end too, so an overstated value length cannot pull in
        // text of the next block.
        const std::string value = Utf16At(b, k, std::min(end, k + valueBytes), &dummy);
        if (key == "ProductVersion") v.szProductVersion = value;
        else if (key == "OriginalFilename") v.szOriginalName = value;
        else if (key == "FileDescription") v.szDescription = value;
        else if (key == "ProductName") v.szProductName = value;
        else if (key == "FileVersion" && v.szFileVersion.empty()) v.szFileVersion = value;
        // Any string entry marks the version as known, even without a file version; VersionWords
        // therefore tests both.
        v.bKnown = true;
        return;
    }
    k = Align4(k + valueBytes, base);
    // Once inside StringFileInfo the flag is handed down, so strings below other children such as
    // VarFileInfo are not taken for version fields.
    const bool strings = inStrings || (depth == 1 && key == "StringFileInfo");
    while (k + 6 <= end) {
        const uint16_t childLen = U16(b.p + k);
        // A length below the 6-byte header would move k forward too little or not at all; the walk
        // of this level ends here.
        if (childLen < 6) break;
        WalkVersionBlock(b, k, end, base, depth + 1, strings, v);
        k = Align4(k + childLen, base);
    }
}

// Follows the headers to the resource directory, maps its address to a file offset through the
// section table, descends to the version block and hands it to WalkVersionBlock. A structure that
// fails a check before that ends the search with bKnown still false.
BuildVersion PeVersion(const Bytes& b) {
    BuildVersion v;
    if (!b.Has(0, 0x40)) return v;
    const uint32_t pe = U32(b.p + 0x3C);
    // 24 bytes are the 4-byte signature and the 20-byte file header, from which the section count
    // and the optional header's size are read next.
    if (!b.Has(pe, 24) || memcmp(b.p + pe, "PE\0\0", 4) != 0) return v;
    const uint16_t sections = U16(b.p + pe + 6), optSize = U16(b.p + pe + 20);
    const uint64_t opt = pe + 24;
    if (!b.Has(opt, optSize) || optSize < 2) return v;
    const uint16_t magic = U16(b.p + opt);
    // The 64-bit form (magic 0x20b) has wider address fields ahead of the data directories, so
    // they begin at 112 instead of 96.
    const uint64_t dirs = opt + (magic == 0x20b ? 112 : 96);
    // The resource directory is the third data directory.
    if (dirs + 3 * 8 > opt + optSize) return v;
    const uint32_t resRva = U32(b.p + dirs + 16);
    PeSections map;
    const uint64_t table = opt + optSize;
    for (uint16_t i = 0; i < sections; ++i) {
        const uint64_t s = table + (uint64_t)i * 40;
        if (!b.Has(s, 40)) return v;
        // The order is that of Section: va, size, raw, rawSize. In the file the virtual size (8)
        // comes before the address (12), and the raw size (16) before the raw offset (20).
        map.list.push_back({U32(b.p + s + 12), U32(b.p + s + 8), U32(b.p + s + 20), U32(b.p + s + 16)});
    }
    const uint64_t root = map.Offset(resRva);
    if (!resRva || root == UINT64_MAX) return v;
    // Three levels: type (RT_VERSION = 16), name, language; the first entry of the last two.
    uint64_t dir = root;
    // Offsets within the tree count from its root and are not RVAs; only the data entry reached at
    // the end holds an RVA and needs PeSections again.
    for (int level = 0; level < 3; ++level) {
        if (!b.Has(dir, 16)) return v;
        const unsigned count = (unsigned)U16(b.p + dir + 12) + U16(b.p + dir + 14);
        uint64_t next = UINT64_MAX;
        for (unsigned e = 0; e < count && e < 4096; ++e) {
            const uint64_t entry = dir + 16 + (uint64_t)e * 8;
            if (!b.Has(entry, 8)) return v;
            const uint32_t name = U32(b.p + entry), to = U32(b.p + entry + 4);
            if (level == 0 && name != 16) continue;
            next = root + (to & 0x7FFFFFFFu);
            const bool subdirectory = (to & 0x80000000u) != 0;
            // The top bit tells a subdirectory from a data entry. The first two levels must lead
            // to a directory and the third to data, otherwise the next read would take one
            // structure for the other.
            if (subdirectory != (level < 2)) return v;
            break;
        }
        if (next == UINT64_MAX) return v;
        dir = next;
    }
    // The data entry: the version block's RVA and size.
    if (!b.Has(dir, 8)) return v;
    const uint64_t at = map.Offset(U32(b.p + dir));
    const uint32_t size = U32(b.p + dir + 4);
    if (at == UINT64_MAX || !b.Has(at, size)) return v;
    // The block's own start is passed as the alignment base.
    WalkVersionBlock(b, at, at + size, at, 0, false, v);
    v.szCommit = CommitOf(v.szProductVersion);
    return v;
}

// ---- ELF: the .morel_version section -----------------------------------------------

BuildVersion ElfVersion(const Bytes& b) {
    // Finds the section by name through the section header string table, then reads its text as
    // key=value lines. Both the 32-bit and the 64-bit layout are handled.
    BuildVersion v;
    if (!b.Has(0, 64) || b.p[5] != 1) return v;  // little-endian only
    const bool wide = b.p[4] == 2;
    const uint64_t shoff = wide ? U64(b.p + 0x28) : U32(b.p + 0x20);
    const uint16_t shentsize = U16(b.p + (wide ? 0x3A : 0x2E));
    const uint16_t shnum = U16(b.p + (wide ? 0x3C : 0x30));
    const uint16_t shstrndx = U16(b.p + (wide ? 0x3E : 0x32));
    // This one check covers the whole section header table, so the two lambdas and the name lookup
    // below read headers without testing again.
    if (!shoff || shstrndx >= shnum || shentsize < (wide ? 64 : 40) || !b.Has(shoff, (uint64_t)shnum * shentsize))
        return v;
    auto offsetOf = [&](uint16_t i) { const unsigned char* s = b.p + shoff + (uint64_t)i * shentsize;
                                      return wide ? U64(s + 0x18) : (uint64_t)U32(s + 0x10); };
    auto sizeOf = [&](uint16_t i) { const unsigned char* s = b.p + shoff + (uint64_t)i * shentsize;
                                    return wide ? U64(s + 0x20) : (uint64_t)U32(s + 0x14); };
    const uint64_t names = offsetOf(shstrndx), namesSize = sizeOf(shstrndx);
    if (!b.Has(names, namesSize)) return v;
    // Comparing the NUL as well keeps a longer name that merely begins with ".morel_version" from
    // matching.
    const size_t want = sizeof MOREL_VERSION_SECTION;  // with its NUL
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint32_t name = U32(b.p + shoff + (uint64_t)i * shentsize);
        if (name >= namesSize || namesSize - name < want || memcmp(b.p + names + name, MOREL_VERSION_SECTION, want) != 0)
            continue;
        const uint64_t at = offsetOf(i), size = sizeOf(i);
        if (!b.Has(at, size) || size > 4096) return v;
        std::string text((const char*)b.p + at, (size_t)size);
        // Only the text before the first NUL counts; without a NUL, find gives npos and the whole
        // section is kept.
        text = text.substr(0, text.find('\0'));
        size_t from = 0;
        while (from < text.size()) {
            size_t eol = text.find('\n', from);
            if (eol == std::string::npos) eol = text.size();
            const std::string line = text.substr(from, eol - from);
            from = eol + 1;
            // Split at the first '=', so a value may contain further ones. Lines without '=' are
            // skipped.
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "FileVersion") v.szFileVersion = value;
            else if (key == "ProductVersion") v.szProductVersion = value;
            else if (key == "OriginalFilename") v.szOriginalName = value;
            else if (key == "ProductName") v.szProductName = value;
        }
        // Here a file version is required, unlike in the PE reader, where any string entry is
        // enough.
        v.bKnown = !v.szFileVersion.empty();
        v.szCommit = CommitOf(v.szProductVersion);
        return v;
    }
    return v;
}

std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which bytes above 0x7F give
    // where char is signed.
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

std::string FileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// The leading bytes choose the reader; the file's name plays no part.
BuildVersion VersionOfImage(const unsigned char* p, size_t n) {
    const Bytes b{p, n};
    if (n >= 2 && p[0] == 'M' && p[1] == 'Z') return PeVersion(b);
    if (n >= 4 && p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F') return ElfVersion(b);
    return BuildVersion();
}

BuildVersion VersionOfFile(const std::string& szPath) {
    std::ifstream in(szPath, std::ios::binary);
    if (!in) return BuildVersion();
    // Four bytes are looked at first, so a file that is no library is dismissed without being
    // loaded whole. This counts when OtherPluginCopies goes through a folder.
    std::vector<unsigned char> bytes(4);
    in.read(reinterpret_cast<char*>(bytes.data()), 4);
    if (in.gcount() < 4 || !((bytes[0] == 'M' && bytes[1] == 'Z') || (bytes[0] == 0x7F && bytes[1] == 'E')))
        return BuildVersion();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || (uint64_t)size > kMaxRead) return BuildVersion();
    bytes.resize((size_t)size);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // Fewer bytes than announced may arrive, for example when the file shrinks meanwhile; the view
    // must cover only what was read.
    bytes.resize((size_t)in.gcount());
    return VersionOfImage(bytes.data(), bytes.size());
}

std::string VersionWords(const BuildVersion& v) {
    if (!v.bKnown || v.szFileVersion.empty()) return "no file version";
    return "file version " + v.szFileVersion + (v.szCommit.empty() ? ", no commit" : ", commit " + v.szCommit);
}

std::vector<PluginCopy> OtherPluginCopies(const std::string& szPluginPath) {
    namespace fs = std::filesystem;
    std::vector<PluginCopy> copies;
    const std::string own = FileNameOf(szPluginPath);
    const BuildVersion ownVersion = VersionOfFile(szPluginPath);
    // The plug-in's stem as its file is named by the build: "morel_data", "libmorel_data".
    std::string stem = Lower(ownVersion.szOriginalName.empty() ? own : ownVersion.szOriginalName);
    stem = stem.substr(0, stem.find('.'));
    // A stem would be empty for a name like ".so", and an empty prefix matches every file.
    if (stem.empty()) return copies;
    const size_t cut = szPluginPath.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? std::string(".") : szPluginPath.substr(0, cut);
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec), end;
    // The error_code forms keep the scan from throwing: a folder that cannot be read ends the
    // loop, and the copies found so far are returned. The count bounds the time spent in a huge
    // folder.
    for (int seen = 0; !ec && it != end && seen < 100000; it.increment(ec), ++seen) {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;
        const std::string name = it->path().filename().string();
        const std::string lower = Lower(name);
        // The debug file is left out by its ending, since its name begins with the stem like that
        // of a true copy.
        if (name == own || (lower.size() > 6 && lower.compare(lower.size() - 6, 6, ".debug") == 0)) continue;
        // Built with the caller's own separator, so the paths reported look like the one passed
        // in.
        const std::string path = folder + std::string(1, cut == std::string::npos ? '/' : szPluginPath[cut]) + name;
        const bool named = lower.compare(0, stem.size(), stem) == 0;
        // Searched anywhere in the name, so "x.so.1" and "x.dll.old" are examined too.
        const bool library = lower.find(".dll") != std::string::npos || lower.find(".so") != std::string::npos;
        if (!named && !library) continue;
        BuildVersion v = VersionOfFile(path);
        // Without the test for an empty original name, two libraries that both lack one would
        // count as the same.
        const bool same = v.bKnown && !ownVersion.szOriginalName.empty() &&
                          Lower(v.szOriginalName) == Lower(ownVersion.szOriginalName);
        // A file named after the plug-in counts when it is a library of any machine.
        if ((named && MachineOfFile(path).bKnown) || same) copies.push_back({path, v});
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(copies.begin(), copies.end(),
              [](const PluginCopy& a, const PluginCopy& b) { return a.szPath < b.szPath; });
    return copies;
}
