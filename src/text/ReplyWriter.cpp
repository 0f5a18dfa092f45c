// The reply writer: room grown geometrically, so a reply costs a few resizes at most.
#include "text/ReplyWriter.h"

#include <algorithm>

#include "text/XmlEscape.h"

namespace text {

void ReplyWriter::Grow(size_t uBytes) {
    const size_t uUsed = m_at ? (size_t)(m_at - m_out.data()) : m_out.size();
    // The string's own capacity first (no allocation), else half as much again.
    const size_t uSize = std::max({uUsed + uBytes, m_out.capacity(), uUsed + uUsed / 2 + 256});
    m_out.resize(uSize);
    m_at = &m_out[0] + uUsed;
    m_end = &m_out[0] + uSize;
}

void ReplyWriter::Escaped(const std::string& value) {
    // Runs without a reserved character are copied whole.
    const char* p = value.data();
    const char* end = p + value.size();
    const char* run = p;
    for (; p < end; ++p) {
        if (!NeedsEscape(*p)) continue;
        Put(run, (size_t)(p - run));
        const Entity e = EntityOf(*p);
        Put(e.text, e.size);
        run = p + 1;
    }
    Put(run, (size_t)(end - run));
}

void ReplyWriter::Fixed(double value, int decimals) {
    Room(kMaxNumberText);
    if (char* end = WriteShortFixed(m_at, value, decimals)) {
        m_at = end;
        return;
    }
    // A large value or many decimals: written by AppendFixed, room made again by the next piece.
    Finish();
    AppendFixed(m_out, value, decimals);
}

void ReplyWriter::Finish() {
    if (!m_at) return;
    m_out.resize((size_t)(m_at - m_out.data()));
    m_at = m_end = nullptr;
}

}  // namespace text
