// SQL literals: single quotes doubled.
#include "text/SqlText.h"

#include <cstring>

namespace text {

std::string SqlQuote(const std::string& value) {
    std::string out;
    // Room for the two enclosing quotes; each quote inside the value needs one byte more.
    out.reserve(value.size() + 2);
    AppendSqlQuoted(out, value);
    return out;
}

void AppendSqlQuoted(std::string& out, const std::string& value) {
    out += '\'';
    const char* p = value.data();
    const char* end = p + value.size();
    while (const char* q = static_cast<const char*>(std::memchr(p, '\'', (size_t)(end - p)))) {
        // The run is copied with its own quote, then a second one follows: a'b becomes 'a''b'.
        out.append(p, q + 1);
        out += '\'';
        p = q + 1;
    }
    // What follows the last quote, or the whole value if it has none.
    out.append(p, end);
    out += '\'';
}

}  // namespace text
