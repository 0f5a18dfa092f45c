// Writes literal pieces, escaped texts and numbers into a reply without an append per
// piece. Every piece checks the room left and grows the reply when it would not fit,
// so no count of bytes is made by hand; the reply has its final length again after
// Finish or the writer's end. The reply is not touched otherwise while a writer on it
// lives.
#ifndef MOREL_TEXT_REPLYWRITER_H
#define MOREL_TEXT_REPLYWRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/WriteNumber.h"

namespace text {

class ReplyWriter {
public:
    explicit ReplyWriter(std::string& out) : m_out(out), m_at(nullptr), m_end(nullptr) {}
    ~ReplyWriter() { Finish(); }
    ReplyWriter(const ReplyWriter&) = delete;
    ReplyWriter& operator=(const ReplyWriter&) = delete;

    // Room for uBytes more made at once: a hint that saves a resize or two, never
    // needed for safety (every piece checks its room).
    void Reserve(size_t uBytes) { Room(uBytes); }

    void Put(const char* p, size_t n) {
        Room(n);
        std::memcpy(m_at, p, n);
        m_at += n;
    }
    template <size_t N>
    void Put(const char (&lit)[N]) { Put(lit, N - 1); }
    void Put(char c) {
        Room(1);
        *m_at++ = c;
    }
    void Put(std::string_view s) { Put(s.data(), s.size()); }
    // The text escaped as by AppendXmlEscaped.
    void Escaped(const std::string& value);
    void Int(int64_t value) {
        Room(kMaxNumberText);
        m_at = WriteInt(m_at, value);
    }
    void G6(double value) {
        Room(kMaxNumberText);
        m_at = WriteG6(m_at, value);
    }
    // AppendFixed's text, also for the values WriteShortFixed leaves.
    void Fixed(double value, int decimals);
    // The attributes of the replies: name="value" with the value escaped, or a number
    // in one of the reply formats. The name carries any separator written before it.
    void Attr(std::string_view name, const std::string& value) {
        Open(name);
        Escaped(value);
        Put('"');
    }
    void IntAttr(std::string_view name, int64_t value) {
        Open(name);
        Int(value);
        Put('"');
    }
    void G6Attr(std::string_view name, double value) {
        Open(name);
        G6(value);
        Put('"');
    }
    void FixedAttr(std::string_view name, double value, int decimals) {
        Open(name);
        Fixed(value, decimals);
        Put('"');
    }

    // Back to the reply's own length; a later piece makes room again.
    void Finish();

private:
    void Open(std::string_view name) {
        Put(name);
        Put("=\"");
    }
    // At least uBytes writable at m_at.
    void Room(size_t uBytes) {
        if ((size_t)(m_end - m_at) < uBytes) Grow(uBytes);
    }
    void Grow(size_t uBytes);

    std::string& m_out;
    char* m_at;
    char* m_end;
};

}  // namespace text

#endif
