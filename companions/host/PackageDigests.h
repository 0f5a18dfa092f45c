// The digests of a package's files: the list SHA256SUMS beside the plug-in (the form
// sha256sum -c reads: 64 hexadecimal digits, two blanks or " *", a file name of the
// same folder), checked file by file.
#ifndef MOREL_HOST_PACKAGEDIGESTS_H
#define MOREL_HOST_PACKAGEDIGESTS_H

#include <string>
#include <vector>

namespace morelhost {

#define DIGEST_LIST_NAME "SHA256SUMS"

struct DigestEntry {
    enum Result { kSame, kChanged, kMissing, kUnreadable };
    std::string name;  // as the list names it
    Result result = kSame;
};

struct DigestListCheck {
    bool present = false;  // the list exists in the folder
    int badLine = 0;       // the first line not of the form above (or naming a file
                           // outside the folder); 0 none
    std::string badText;   // that line, cut to 80 bytes
    std::vector<DigestEntry> entries;  // in the list's order
};

// The list of FOLDER checked: each file's bytes against its digest (at most 4,096
// entries and a list of 1 MiB are read).
DigestListCheck CheckDigestList(const std::string& folder);

}  // namespace morelhost

#endif
