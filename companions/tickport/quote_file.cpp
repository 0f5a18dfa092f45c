// tickport: the quote file's stamp and its bounded, non-waiting read (see quote_file.h).
#include "quote_file.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace tickport {

namespace {

// ---- the file system -------------------------------------------------------------

#ifdef _WIN32
// The path as the system's wide text (the environment's texts are in the ANSI code page).
std::wstring Wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), (int)s.size(), nullptr, 0);
    // A failed conversion yields an empty path, which then fails to open like a missing file.
    std::wstring w((size_t)(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

// File times count 100 ns from 1601.
std::int64_t FileTimeNs(const FILETIME& t) {
    const std::int64_t ticks = (std::int64_t)(((std::uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime);
    // Shifts the origin from 1601 to 1970, and ticks become nanoseconds, so both platforms give
    // times on the same scale.
    return (ticks - 116444736000000000LL) * 100;
}

class Handle {
public:
    explicit Handle(const std::string& path)
        : m_h(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Handle() {
        if (Ok()) CloseHandle(m_h);
    }
    bool Ok() const { return m_h != INVALID_HANDLE_VALUE; }
    // A disk file (not a pipe or a device), described as StampOf describes its path.
    bool Describe(FileStamp& st) const {
        if (GetFileType(m_h) != FILE_TYPE_DISK) return false;
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(m_h, &info)) return false;
        if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
        st.exists = st.regular = true;
        Fill(info, st);
        return true;
    }
    static void Fill(const BY_HANDLE_FILE_INFORMATION& info, FileStamp& st) {
        st.size = ((std::uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
        st.mtimeNs = FileTimeNs(info.ftLastWriteTime);
        st.device = info.dwVolumeSerialNumber;
        st.inode = ((std::uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    }
    // Bytes read into buf (0 at the end), or -1.
    long Read(char* buf, size_t n) {
        DWORD got = 0;
        if (!ReadFile(m_h, buf, (DWORD)n, &got, nullptr)) return -1;
        return (long)got;
    }

private:
    HANDLE m_h;
};
#else
// The creation time the file system keeps (0 where it keeps none, or the system cannot tell).
std::int64_t BirthNs(int dirfd, const char* path, int flags) {
#if defined(__linux__) && defined(STATX_BTIME)
    struct statx x;
    if (statx(dirfd, path, flags, STATX_BTIME, &x) == 0 && (x.stx_mask & STATX_BTIME))
        return (std::int64_t)x.stx_btime.tv_sec * 1000000000LL + x.stx_btime.tv_nsec;
#else
    (void)dirfd, (void)path, (void)flags;
#endif
    return 0;
}

class Handle {
public:
    // Never waits: a FIFO opened without a writer, or a device, is refused by Describe.
    explicit Handle(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
    ~Handle() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    bool Describe(FileStamp& st) const {
        struct stat s;
        if (fstat(m_fd, &s) != 0 || !S_ISREG(s.st_mode)) return false;
        st.exists = st.regular = true;
        st.size = (std::uint64_t)s.st_size;
        st.mtimeNs = (std::int64_t)s.st_mtim.tv_sec * 1000000000LL + s.st_mtim.tv_nsec;
        st.device = (std::uint64_t)s.st_dev;
        st.inode = (std::uint64_t)s.st_ino;
        st.birthNs = BirthNs(m_fd, "", AT_EMPTY_PATH);
        return true;
    }
    long Read(char* buf, size_t n) {
        for (;;) {
            ssize_t got = read(m_fd, buf, n);
            if (got >= 0) return (long)got;
            if (errno != EINTR) return -1;
        }
    }

private:
    int m_fd;
};
#endif

// ---- one line ----------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A view into the line being parsed. It owns nothing and is valid only while that line's buffer is
// unchanged.
struct Field {
    const char* p = nullptr;
    size_t n = 0;
};

// A range of blanks gives length 0. Carriage returns count as blanks, so lines ending in CR LF
// need no other treatment.
Field Trimmed(const char* b, const char* e) {
    while (b < e && IsBlank(*b)) ++b;
    while (e > b && IsBlank(e[-1])) --e;
    return {b, (size_t)(e - b)};
}

// A number field read to its end: an optional sign, digits with at most one decimal
// point, an optional exponent. Anything else (a decimal comma, a unit, a stray byte, a
// hexadecimal number) is no number. An empty field is a missing value: 0.
enum class Number { kOk, kNotANumber, kOutOfRange };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether f is a decimal number as above; integral tells one without point or exponent.
bool IsDecimal(const Field& f, bool* integral) {
    const char* p = f.p;
    const char* end = f.p + f.n;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    size_t digits = 0;
    while (p < end && IsDigit(*p)) ++p, ++digits;
    *integral = true;
    if (p < end && *p == '.') {
        *integral = false;
        ++p;
        while (p < end && IsDigit(*p)) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        *integral = false;
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        size_t exponent = 0;
        while (p < end && IsDigit(*p)) ++p, ++exponent;
        if (exponent == 0) return false;
    }
    return p == end;
}

// from_chars takes no leading '+'.
const char* SkipPlus(const Field& f) { return f.n > 0 && f.p[0] == '+' ? f.p + 1 : f.p; }

// "nan", "inf" or "infinity" in any case, with an optional sign: the value it names.
bool NonFinite(const Field& f, double* out) {
    const char* p = f.p;
    size_t n = f.n;
    const bool negative = n > 0 && *p == '-';
    if (n > 0 && (*p == '-' || *p == '+')) ++p, --n;
    auto is = [&](const char* word) {
        const size_t w = std::strlen(word);
        if (n != w) return false;
        for (size_t i = 0; i < w; ++i)
            if ((p[i] | 0x20) != word[i]) return false;
        return true;
    };
    if (is("nan")) {
        *out = std::numeric_limits<double>::quiet_NaN();
    } else if (is("inf") || is("infinity")) {
        *out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
        return false;
    }
    return true;
}

// A price: a decimal number, or a value that is not finite written as such (read to its
// end all the same; the plug-in takes a record whose last price is not finite for no
// quote, and shows such a ladder price as 0).
Number ToDouble(const Field& f, double* out) {
    *out = 0.0;
    if (f.n == 0) return Number::kOk;
    if (NonFinite(f, out)) return Number::kOk;
    bool integral;
    if (!IsDecimal(f, &integral)) return Number::kNotANumber;
    const auto r = std::from_chars(SkipPlus(f), f.p + f.n, *out, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) return Number::kOutOfRange;  // beyond a double, or below its least
    return r.ec == std::errc() && r.ptr == f.p + f.n ? Number::kOk : Number::kNotANumber;
}

int32_t Clamp32(double d) {
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

// A volume: an integer, or a real ("1200.0") cut to its integer part; beyond 32 bits it
// is held at the nearest limit.
Number ToInt32(const Field& f, int32_t* out) {
    *out = 0;
    if (f.n == 0) return Number::kOk;
    bool integral;
    if (!IsDecimal(f, &integral)) return Number::kNotANumber;
    if (integral) {
        long long v = 0;
        const auto r = std::from_chars(SkipPlus(f), f.p + f.n, v);
        if (r.ec == std::errc::result_out_of_range) {
            *out = f.p[0] == '-' ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
            return Number::kOk;
        }
        if (r.ec != std::errc() || r.ptr != f.p + f.n) return Number::kNotANumber;
        *out = Clamp32((double)v);
        return Number::kOk;
    }
    double d = 0.0;  // a decimal number (IsDecimal above): never one that is not finite
    const Number n = ToDouble(f, &d);
    if (n == Number::kOk) *out = Clamp32(d);
    return n;
}

constexpr size_t kFields = 43;  // market, code, last, 10 + 10 bid, 10 + 10 ask

// The name of field i (1-based) of a line, for the refusal's reason.
std::string FieldName(size_t i) {
    if (i == 3) return "last price";
    const size_t k = (i - 4) % 10 + 1;
    const char* what = i <= 13 ? "bid price " : i <= 23 ? "bid volume " : i <= 33 ? "ask price " : "ask volume ";
    return what + std::to_string(k);
}

enum class Line { kSecurity, kNone, kRefused };

// Reads one line (at most kMaxLineBytes, without its line end) into a record: kNone for
// a line that names no security, kRefused (with the reason) for one whose price or
// volume field does not read as a number. Fields after the 43rd are not looked at.
Line ParseLine(const char* b, const char* e, std::string& key, unsigned char* rec, std::string* reason) {
    Field line = Trimmed(b, e);
    if (line.n == 0 || line.p[0] == '#') return Line::kNone;
    Field f[kFields];
    size_t count = 0;
    const char* end = line.p + line.n;
    for (const char* p = line.p; count < kFields;) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', (size_t)(end - p)));
        const char* stop = comma ? comma : end;
        f[count++] = Trimmed(p, stop);
        if (!comma) break;
        p = comma + 1;
    }
    if (count < 2 || f[0].n == 0 || f[1].n == 0 || f[0].n > kMaxFieldBytes || f[1].n > kMaxFieldBytes)
        return Line::kNone;
    std::memset(rec, 0, TICKPORT_RECORD_SIZE);
    for (size_t i = 2; i < count; ++i) {
        // Fields 3-13 and 24-33 are prices, 14-23 and 34-43 volumes (1-based).
        const size_t n = i + 1;
        const bool volume = (n >= 14 && n <= 23) || n >= 34;
        size_t off;
        if (n == 3) off = TICKPORT_OFF_LAST;
        else if (n <= 13) off = TICKPORT_OFF_BID_PRICE + 8 * (n - 4);
        else if (n <= 23) off = TICKPORT_OFF_BID_VOLUME + 4 * (n - 14);
        else if (n <= 33) off = TICKPORT_OFF_ASK_PRICE + 8 * (n - 24);
        else off = TICKPORT_OFF_ASK_VOLUME + 4 * (n - 34);
        Number got;
        if (volume) {
            int32_t v;
            got = ToInt32(f[i], &v);
            std::memcpy(rec + off, &v, sizeof v);
        } else {
            double v;
            got = ToDouble(f[i], &v);
            std::memcpy(rec + off, &v, sizeof v);
        }
        if (got != Number::kOk) {
            *reason = "field " + std::to_string(n) + " (" + FieldName(n) + ") " +
                      (got == Number::kOutOfRange ? "is out of range" : "is not a number");
            return Line::kRefused;
        }
    }
    key = Key(static_cast<unsigned char>(f[0].p[0]), f[1].p, f[1].n);
    return Line::kSecurity;
}

// Gathers lines from the chunks read; a line over the limit is dropped as it comes, so
// that the memory of a read never exceeds one line of the limit and one chunk.
class LineReader {
public:
    explicit LineReader(FileRead& out) : m_out(out) { m_line.reserve(1024); }
    // A line may be split between chunks: its first part waits in m_line until a later call brings
    // the newline.
    void Feed(const char* p, size_t n) {
        const char* end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
            const char* stop = nl ? nl : end;
            Append(p, (size_t)(stop - p));
            if (!nl) break;
            EndLine();
            p = nl + 1;
        }
    }
    // Call once after the last chunk. A last line without a newline is still taken, but flagged.
    // m_long is tested too because an overlong line leaves m_line empty.
    void Finish() {
        if (m_long || !m_line.empty()) {
            m_out.unterminated = true;
            EndLine();
        }
    }

private:
    void Append(const char* p, size_t n) {
        if (m_long) return;
        if (m_line.size() + n > kMaxLineBytes) {
            m_long = true;
            m_line.clear();
            return;
        }
        m_line.append(p, n);
    }
    void EndLine() {
        ++m_number;
        if (m_long) {
            if (m_out.longLines++ == 0) m_out.firstLongLine = m_number;
        } else {
            const Line got = ParseLine(m_line.data(), m_line.data() + m_line.size(), m_key, m_record, &m_reason);
            if (got == Line::kRefused && m_out.refusedLines++ == 0) {
                m_out.firstRefusedLine = m_number;
                m_out.firstRefusedReason = m_reason;
            }
            if (got == Line::kSecurity) Take();
        }
        m_line.clear();
        m_long = false;
    }
    void Take() {
        {
            auto it = m_out.records.find(m_key);
            if (it != m_out.records.end()) {
                std::memcpy(it->second.get(), m_record, TICKPORT_RECORD_SIZE);  // a later line wins
            } else if (m_out.records.size() >= kMaxSecurities) {
                if (m_out.extraLines++ == 0) m_out.firstExtraLine = m_number;
            } else {
                RecordBytes copy(new unsigned char[TICKPORT_RECORD_SIZE]);
                std::memcpy(copy.get(), m_record, TICKPORT_RECORD_SIZE);
                m_out.records.emplace(m_key, std::move(copy));
            }
        }
    }

    FileRead& m_out;
    std::string m_line, m_key, m_reason;
    bool m_long = false;
    size_t m_number = 0;
    unsigned char m_record[TICKPORT_RECORD_SIZE];
};

}  // namespace

// The market takes exactly one byte, so no separator is needed before the code. Lookups must build
// their keys the same way.
std::string Key(int market, const char* code, size_t codeLength) {
    std::string k(1, static_cast<char>(market));
    k.append(code, codeLength);
    return k;
}

// Uses the same origin and unit as the stamp's mtimeNs, so the two can be compared directly. Being
// wall time, it can jump when the clock is set.
std::int64_t WallNowNs() {
#ifdef _WIN32
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return FileTimeNs(t);
#else
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (std::int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
#endif
}

bool Replaced(const FileStamp& before, const FileStamp& now) {
    return before.exists && before.regular && now.exists && now.regular && before.path == now.path &&
           (before.device | before.inode) != 0 && (now.device | now.inode) != 0 &&
           (before.device != now.device || before.inode != now.inode ||
            (before.birthNs != 0 && now.birthNs != 0 && before.birthNs != now.birthNs));
}

FileStamp StampOf(const std::string& path) {
    FileStamp st;
    st.path = path;
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &a)) return st;
    st.exists = true;
    st.regular = !(a.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    st.size = ((std::uint64_t)a.nFileSizeHigh << 32) | a.nFileSizeLow;
    st.mtimeNs = FileTimeNs(a.ftLastWriteTime);
    if (st.regular) {
        // The identity from a handle opened without access rights (no wait: a regular file).
        HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info;
            if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) Handle::Fill(info, st);
            CloseHandle(h);
        }
    }
#else
    struct stat s;
    if (stat(path.c_str(), &s) != 0) return st;
    st.exists = true;
    st.regular = S_ISREG(s.st_mode);
    st.size = (std::uint64_t)s.st_size;
    st.mtimeNs = (std::int64_t)s.st_mtim.tv_sec * 1000000000LL + s.st_mtim.tv_nsec;
    st.device = (std::uint64_t)s.st_dev;
    st.inode = (std::uint64_t)s.st_ino;
    if (st.regular) st.birthNs = BirthNs(AT_FDCWD, path.c_str(), 0);
#endif
    return st;
}

// Reads the file only as the version the stamp describes. Records may already be filled in when
// the outcome is kChanged or kCannotOpen, so the caller must check the outcome before using them.
FileRead ReadQuoteFile(const FileStamp& stamp) {
    FileRead out;
    if (stamp.size > kMaxFileBytes) {
        out.outcome = FileRead::kTooLarge;
        return out;
    }
    Handle h(stamp.path);
    if (!h.Ok()) return out;  // kCannotOpen
    // Starting from a copy keeps the members that Describe does not set equal, so the comparison
    // below sees only real differences.
    FileStamp opened = stamp;
    if (!h.Describe(opened)) {
        out.outcome = FileRead::kNotRegular;
        return out;
    }
    if (opened != stamp) {
        out.outcome = FileRead::kChanged;
        return out;
    }
    LineReader lines(out);
    std::unique_ptr<char[]> chunk(new char[64 * 1024]);
    std::uint64_t total = 0;
    for (;;) {
        long got = h.Read(chunk.get(), 64 * 1024);
        if (got < 0) {
            out.outcome = FileRead::kCannotOpen;
            return out;
        }
        if (got == 0) break;
        total += (std::uint64_t)got;
        if (total > stamp.size) {  // grown while read
            out.outcome = FileRead::kChanged;
            return out;
        }
        lines.Feed(chunk.get(), (size_t)got);
    }
    lines.Finish();
    // The byte count and a fresh stamp of the path must both match. With a stamp of 500 bytes and
    // only 480 read, the file shrank on the way and the result is kChanged.
    out.outcome = total == stamp.size && StampOf(stamp.path) == stamp ? FileRead::kRead : FileRead::kChanged;
    return out;
}

}  // namespace tickport
