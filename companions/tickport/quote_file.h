// tickport's reading of the quote snapshot file: what the file is (a stamp taken without
// opening it), and one bounded read of it into quote records. Nothing here waits on a
// file that is not a regular one, and nothing here throws but std::bad_alloc.
#ifndef TICKPORT_QUOTE_FILE_H
#define TICKPORT_QUOTE_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "tickport.h"

namespace tickport {

// Limits of one read. A longer line is skipped; a longer market or code field makes its
// line name no security; a larger file is not read at all; lines naming more securities
// are skipped.
constexpr size_t kMaxLineBytes = 64 * 1024;
constexpr size_t kMaxFieldBytes = 64;
constexpr std::uint64_t kMaxFileBytes = 64ull * 1024 * 1024;
constexpr size_t kMaxSecurities = 200000;

// What a path names, from the file system's entry alone (never opened, so a FIFO or a
// device is described without waiting on it).
struct FileStamp {
    std::string path;
    bool exists = false;
    bool regular = false;      // a regular file (not a folder, FIFO, device, socket)
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // last modification, nanoseconds since 1970 (wall clock)
    std::uint64_t device = 0, inode = 0;  // the file's identity; both 0 where it is not known
    // Its creation time where the system keeps one (0 where not): a new file that got the
    // inode number of one just removed still tells itself apart by it.
    std::int64_t birthNs = 0;
    bool operator==(const FileStamp& o) const {
        return path == o.path && exists == o.exists && regular == o.regular && size == o.size &&
               mtimeNs == o.mtimeNs && device == o.device && inode == o.inode && birthNs == o.birthNs;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The identity (device and inode, or volume and file index) is told where the system
// tells it from the entry alone or from a handle opened without access (Windows).
FileStamp StampOf(const std::string& path);
// Whether two stamps name different files that both have a known identity (a file that
// was replaced, e.g. renamed over).
bool Replaced(const FileStamp& before, const FileStamp& now);
// Nanoseconds since 1970 on the wall clock, as file times are kept.
std::int64_t WallNowNs();

using RecordBytes = std::unique_ptr<unsigned char[]>;  // TICKPORT_RECORD_SIZE bytes

// One read of the file.
struct FileRead {
    enum Outcome {
        kRead,         // records hold the file as read
        kChanged,      // the file changed while it was read (or is no longer what the stamp says)
        kNotRegular,   // it turned out to be no regular file when opened
        kTooLarge,     // larger than kMaxFileBytes: not read
        kCannotOpen,
    } outcome = kCannotOpen;
    std::unordered_map<std::string, RecordBytes> records;  // key: market character + code
    bool unterminated = false;  // the last line has no line end (a writer may be mid-line)
    size_t longLines = 0, firstLongLine = 0;  // lines over kMaxLineBytes, skipped
    size_t extraLines = 0, firstExtraLine = 0;  // lines after kMaxSecurities securities, skipped
    // Lines refused because a price or volume field does not read to its end as a
    // number (a decimal comma, a unit, a stray byte): they name no security.
    size_t refusedLines = 0, firstRefusedLine = 0;
    std::string firstRefusedReason;  // e.g. "field 3 (last price) is not a number"
};

// Reads the file whose stamp was just taken: opens it without waiting, checks that it is
// still the regular file the stamp describes, reads it line by line within the limits
// and checks the stamp again after the read.
FileRead ReadQuoteFile(const FileStamp& stamp);

// The key of a security: its market character and its report code.
std::string Key(int market, const char* code, size_t codeLength);

}  // namespace tickport

#endif
