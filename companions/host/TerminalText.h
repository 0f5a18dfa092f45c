// Text shown on an operator's terminal: values read from files and replies made safe
// to print, and long lines broken at a width.
#ifndef MOREL_HOST_TERMINALTEXT_H
#define MOREL_HOST_TERMINALTEXT_H

#include <cstddef>
#include <string>
#include <vector>

namespace morelhost {

// UTF-8 text made safe for a terminal line: C0 controls and DEL as \xHH, C1 controls
// (U+0080 to U+009F) as \u00HH, so that no value read from a file can move the cursor,
// change colours or end the line.
std::string TerminalText(const std::string& utf8);

// The text broken into lines of at most width columns (a CJK character counts two), at
// blanks where it can, else inside a word; every line after the first starts with
// indent blanks. width 0: one line, unbroken.
std::vector<std::string> WrapText(const std::string& utf8, size_t width, size_t indent);

// The columns of the terminal on stdout; 0 when stdout is not a terminal.
size_t TerminalWidth();

}  // namespace morelhost

#endif
