// SHA256SUMS read and checked with the host's own SHA-256.
#include "PackageDigests.h"

#include <cstdio>

#include "Sha256.h"

namespace morelhost {

namespace {

// Reads the digest list of a folder and compares each named file's SHA-256 with the digest given
// for it. The list is taken whole into memory and cut into lines; a line must pass Hex64 and
// PlainName before its name is joined to the folder, so a name with a separator is never opened.
// Results gather in one DigestListCheck, and the first malformed line ends the work with the
// entries before it kept.
const size_t kMaxList = 1u << 20;
const size_t kMaxEntries = 4096;

bool Hex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

// A name of the folder itself: no separator, not "." or "..".
bool PlainName(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

DigestListCheck CheckDigestList(const std::string& folder) {
    DigestListCheck check;
    const std::string sep = folder.empty() || folder.back() == '/' || folder.back() == '\\' ? "" : "/";
    FILE* f = fopen((folder + sep + DIGEST_LIST_NAME).c_str(), "rb");
    if (!f) return check;
    check.present = true;
    // One byte more than the limit is asked for, so a longer list shows by its size: 1,048,576
    // bytes pass, 1,048,577 do not.
    std::string text(kMaxList + 1, '\0');
    text.resize(fread(&text[0], 1, text.size(), f));
    fclose(f);
    if (text.size() > kMaxList) {
        check.badLine = 1;
        check.badText = "(a list of more than 1 MiB)";
        return check;
    }
    int lineNo = 0;
    size_t from = 0;
    while (from < text.size() && check.entries.size() < kMaxEntries) {
        size_t eol = text.find('\n', from);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(from, eol - from);
        from = eol + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string hex = line.substr(0, 64);
        const std::string name = line.size() > 66 ? line.substr(66) : std::string();
        // The length test must come before line[64] and line[65] are read. The shortest good line
        // has 67 bytes: 64 digits, two marks and a one-letter name.
        if (!Hex64(hex) || line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*') ||
            !PlainName(name)) {
            check.badLine = lineNo;
            check.badText = line.substr(0, 80);
            return check;
        }
        DigestEntry e;
        e.name = name;
        std::string actual;
        const std::string path = folder + sep + name;
        if (FILE* probe = fopen(path.c_str(), "rb")) {
            fclose(probe);
            // HexDigest writes small letters while the list may hold capitals, hence Lower.
            e.result = !Sha256OfFile(path, &actual) ? DigestEntry::kUnreadable
                       : actual == Lower(hex)       ? DigestEntry::kSame
                                                    : DigestEntry::kChanged;
        } else {
            e.result = DigestEntry::kMissing;
        }
        check.entries.push_back(e);
    }
    return check;
}

}  // namespace morelhost
