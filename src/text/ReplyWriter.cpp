// The reply writer: room made in small steps, the string growing its capacity by itself.
#include "text/ReplyWriter.h"

#include <algorithm>

#include "text/XmlEscape.h"

namespace text {

namespace {
const size_t kGrowStep = 512;
}  // namespace

void ReplyWriter::Grow(size_t uBytes) {
    const size_t uUsed = m_at ? (size_t)(m_at - m_out.data()) : m_out.size();
    // A small step at a time: the bytes a resize adds are written (zeroed) once more, so
    // a large step would cost as much again each time a writer starts on a long reply.
    // The string grows its capacity geometrically by itself.
    const size_t uSize = uUsed + std::max(uBytes, kGrowStep);
    m_out.resize(uSize);
    m_at = &m_out[0] + uUsed;
    m_end = &m_out[0] + uSize;
}

void ReplyWriter::Escaped(const std::string& value) {
    // Runs without a byte to replace are copied whole.
    const char* p = value.data();
    const char* end = p + value.size();
    for (const char* at; (at = NextEscape(p, end)) != end; p = at + 1) {
        Put(p, (size_t)(at - p));
        const Entity e = EntityOf(*at);
        Put(e.text, e.size);
    }
    Put(p, (size_t)(end - p));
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
