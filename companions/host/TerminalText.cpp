// The terminal escaper and the line breaker of the host's output.
#include "TerminalText.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace morelhost {

std::string TerminalText(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    char buf[8];
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = (unsigned char)utf8[i];
        if (c < 0x20 || c == 0x7f) {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == 0xc2 && i + 1 < utf8.size() && (unsigned char)utf8[i + 1] >= 0x80 &&
                   (unsigned char)utf8[i + 1] <= 0x9f) {
            snprintf(buf, sizeof buf, "\\u%04x", (unsigned char)utf8[++i]);
            out += buf;
        } else {
            out += utf8[i];
        }
    }
    return out;
}

namespace {

// The bytes of the UTF-8 character at s[i], and the columns it takes.
size_t CharAt(const std::string& s, size_t i, size_t* columns) {
    const unsigned char c = (unsigned char)s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = s.size() - i;
    // Three-byte characters from U+1100 (Hangul, CJK, full-width forms) and four-byte ones take two.
    *columns = (n == 3 && (c > 0xe1 || (c == 0xe1 && (unsigned char)s[i + 1] >= 0x84))) || n == 4 ? 2 : 1;
    return n;
}

}  // namespace

std::vector<std::string> WrapText(const std::string& utf8, size_t width, size_t indent) {
    std::vector<std::string> lines;
    if (width == 0 || width <= indent + 10) return {utf8};
    std::string line;
    size_t used = 0, i = 0;
    while (i < utf8.size()) {
        // The next word with the blanks before it.
        size_t j = i, cols = 0;
        while (j < utf8.size() && utf8[j] == ' ') ++j, ++cols;
        size_t wordStart = j, wordCols = 0;
        while (j < utf8.size() && utf8[j] != ' ') {
            size_t c = 0;
            j += CharAt(utf8, j, &c);
            wordCols += c;
        }
        const size_t room = width - (lines.empty() ? 0 : indent);
        if (used + cols + wordCols <= room || (used == 0 && wordCols <= room)) {
            if (used) line.append(utf8, i, wordStart - i), used += cols;
            line.append(utf8, wordStart, j - wordStart);
            used += wordCols;
            i = j;
            continue;
        }
        if (used) {
            lines.push_back(line);
            line = std::string(indent, ' ');
            used = 0;
            i = wordStart;
            continue;
        }
        // A word longer than a whole line is cut where the line ends.
        size_t k = wordStart;
        while (k < j) {
            size_t c = 0, n = CharAt(utf8, k, &c);
            if (used + c > room) break;
            line.append(utf8, k, n);
            used += c;
            k += n;
        }
        lines.push_back(line);
        line = std::string(indent, ' ');
        used = 0;
        i = k;
    }
    if (used || lines.empty()) lines.push_back(line);
    return lines;
}

size_t TerminalWidth() {
#if defined(_WIN32)
    if (!_isatty(_fileno(stdout))) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return (size_t)(info.srWindow.Right - info.srWindow.Left + 1);
#else
    if (!isatty(STDOUT_FILENO)) return 0;
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
    const char* columns = getenv("COLUMNS");
    const long n = columns ? strtol(columns, nullptr, 10) : 0;
    return n > 0 ? (size_t)n : 80;
}

}  // namespace morelhost
