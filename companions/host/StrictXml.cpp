// Strict XML well-formedness: elements, attributes, references, comments, processing
// instructions, CDATA sections and a document type declaration skipped whole.
#include "StrictXml.h"

#include <cstring>
#include <set>
#include <vector>

namespace morelhost {

namespace {

// One cursor, m_p, runs over the text between m_begin and m_end. Each parsing method starts with
// the cursor on its construct and leaves it just behind; on a fault it records the reason through
// Fault and answers false. Nothing is built from the text: the sole outcome is m_result.
class Reader {
public:
    Reader(const char* p, size_t n) : m_begin(p), m_p(p), m_end(p + n) {}

    StrictXmlResult Run() {
        // A UTF-8 byte order mark may precede everything else, so it is stepped over before the
        // first test.
        if (m_end - m_p >= 3 && memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
        if (Starts("<?xml") && m_end - m_p > 5 && Space(m_p[5])) {
            if (!Pi()) return m_result;
        }
        bool root = false;
        // The results of Comment, Pi, Doctype and Element are not tested here, because a fault in
        // one of them clears ok and ends the loop.
        while (m_result.ok) {
            SkipSpace();
            if (m_p >= m_end) break;
            if (Starts("<!--")) {
                Comment();
            } else if (Starts("<?")) {
                Pi();
            } else if (Starts("<!DOCTYPE")) {
                if (root) return Fault("a document type declaration after the root element");
                Doctype();
            } else if (*m_p == '<') {
                if (root) return Fault("a second root element");
                Element();
                root = true;
            } else {
                return Fault(root ? "text after the root element" : "text before the root element");
            }
        }
        // Also the answer for empty input or input of blanks and comments alone.
        if (m_result.ok && !root) Fault("no root element");
        return m_result;
    }

private:
    static bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // Bytes from 0x80 up are accepted without decoding, which lets names in other scripts pass as
    // UTF-8. The unsigned parameter matters: isalpha is undefined for negative values.
    static bool NameStart(unsigned char c) { return isalpha(c) || c == '_' || c == ':' || c >= 0x80; }
    static bool NameChar(unsigned char c) { return NameStart(c) || isdigit(c) || c == '-' || c == '.'; }

    bool Starts(const char* s) const {
        size_t n = strlen(s);
        // The length is compared first, so the text needs no terminating zero and a token cut off
        // at the end does not match.
        return (size_t)(m_end - m_p) >= n && memcmp(m_p, s, n) == 0;
    }
    void SkipSpace() {
        while (m_p < m_end && Space(*m_p)) ++m_p;
    }
    StrictXmlResult Fault(const std::string& why) {
        // The first fault wins; later ones, reported while callers unwind, leave reason and line
        // as they are.
        if (!m_result.ok) return m_result;
        m_result.ok = false;
        m_result.reason = why;
        m_result.line = 1;
        for (const char* q = m_begin; q < m_p && q < m_end; ++q)
            if (*q == '\n') ++m_result.line;
        return m_result;
    }
    bool Forbidden(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

    std::string Name() {
        const char* b = m_p;
        // An empty answer means no name starts here and the cursor has not moved; callers turn it
        // into a fault of their own.
        if (m_p >= m_end || !NameStart((unsigned char)*m_p)) return std::string();
        while (m_p < m_end && NameChar((unsigned char)*m_p)) ++m_p;
        return std::string(b, m_p);
    }

    // A reference after its '&': "lt;", "#65;", "#x41;", a name declared nowhere is a fault.
    bool Reference() {
        const char* semi = static_cast<const char*>(memchr(m_p, ';', (size_t)(m_end - m_p)));
        // The search for ';' may run far into the text after a lone '&'. Beyond 32 characters the
        // find is dropped, so the message speaks of a stray '&' and does not quote a long passage.
        std::string ref = semi && semi - m_p <= 32 ? std::string(m_p, semi) : std::string();
        bool good = false;
        if (ref == "lt" || ref == "gt" || ref == "amp" || ref == "apos" || ref == "quot") {
            good = true;
        } else if (ref.size() > 1 && ref[0] == '#') {
            bool hex = ref[1] == 'x';
            size_t from = hex ? 2 : 1;
            // At least one digit is required: "#x41" has size 4 against from 2 and goes on to the
            // digit test, while "#x" has size 2 and fails.
            good = ref.size() > from;
            for (size_t i = from; i < ref.size(); ++i)
                good = good && (hex ? isxdigit((unsigned char)ref[i]) : isdigit((unsigned char)ref[i]));
        }
        if (!good) {
            // Back onto the '&', so that the line reported is the one it stands on.
            --m_p;
            Fault(ref.empty() ? "an '&' that starts no reference (write &amp;)"
                              : "an unknown reference &" + ref + "; (write &amp; for a lone '&')");
            return false;
        }
        m_p = semi + 1;
        return true;
    }

    bool Comment() {
        m_p += 4;
        // Stops while two characters can still be compared. "<!---->" is accepted: the cursor
        // starts on the second "--", which a '>' follows.
        for (; m_p + 1 < m_end; ++m_p) {
            if (m_p[0] == '-' && m_p[1] == '-') {
                if (m_p + 2 < m_end && m_p[2] == '>') {
                    m_p += 3;
                    return true;
                }
                // "--" may appear solely as part of the end mark, so "<!-- a --->" fails at its
                // first two closing dashes.
                Fault("\"--\" inside a comment");
                return false;
            }
        }
        Fault("a comment that is not closed");
        return false;
    }
    bool Pi() {
        const char* b = m_p;
        m_p += 2;
        // The comma form records the fault and then yields false, since Fault itself answers a
        // result and not a bool. The same form is used throughout Element.
        if (Name().empty()) return Fault("a processing instruction without a target"), false;
        for (; m_p + 1 < m_end; ++m_p)
            if (m_p[0] == '?' && m_p[1] == '>') {
                m_p += 2;
                return true;
            }
        // The search has run to the end of the text; going back reports the line where the
        // instruction began.
        m_p = b;
        Fault("a processing instruction that is not closed");
        return false;
    }
    bool Doctype() {
        int depth = 0;
        char quote = 0;
        // A '>' ends the declaration only outside quotes and brackets. In "<!DOCTYPE a [<!ELEMENT
        // a (b)>]>" the first '>' is met at depth 1 and passed, the second at depth 0 ends it.
        for (m_p += 9; m_p < m_end; ++m_p) {
            char c = *m_p;
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                --depth;
            } else if (c == '>' && depth <= 0) {
                ++m_p;
                return true;
            }
        }
        Fault("a document type declaration that is not closed");
        return false;
    }

    // Open elements are kept in a vector and not by recursion, so deep nesting does not use up the
    // call stack. Each round reads one start tag and then content up to the next. For
    // "<a><b/>x</a>" round one pushes a and stops at "<b"; round two pushes nothing, passes x, and
    // "</a>" empties the stack, which ends the loop.
    bool Element() {
        std::vector<std::string> open;
        do {
            // At '<' of a start tag.
            ++m_p;
            std::string name = Name();
            if (name.empty()) return Fault("'<' not followed by an element name"), false;
            std::set<std::string> attrs;
            bool empty = false;
            for (;;) {
                // Noted before the blanks are skipped, as it matters only if an attribute follows:
                // "<a>" and "<a/>" need no space, but in <a x="1"y="2"> the y is a fault.
                bool spaced = m_p < m_end && Space(*m_p);
                SkipSpace();
                if (m_p >= m_end) return Fault("<" + name + " is not closed"), false;
                if (*m_p == '>') {
                    ++m_p;
                    break;
                }
                if (Starts("/>")) {
                    m_p += 2;
                    empty = true;
                    break;
                }
                if (!spaced) return Fault("no space before an attribute of <" + name + ">"), false;
                std::string attr = Name();
                if (attr.empty()) return Fault("a bad character in <" + name + ">"), false;
                // insert answers false for a name already present. Names are compared as written,
                // with any prefix as part of them.
                if (!attrs.insert(attr).second) return Fault("attribute " + attr + " twice in <" + name + ">"), false;
                SkipSpace();
                if (m_p >= m_end || *m_p != '=') return Fault("attribute " + attr + " of <" + name + "> has no '='"), false;
                ++m_p;
                SkipSpace();
                if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
                    return Fault("the value of " + attr + " in <" + name + "> is not quoted"), false;
                char quote = *m_p++;
                // Only the quote that opened the value closes it, so the other kind may stand
                // inside.
                while (m_p < m_end && *m_p != quote) {
                    unsigned char c = (unsigned char)*m_p;
                    if (c == '<') return Fault("'<' in the value of " + attr + " (write &lt;)"), false;
                    if (Forbidden(c)) return Fault("a control character in the value of " + attr), false;
                    ++m_p;
                    // Reference expects the cursor behind the '&', which is why the step forward
                    // comes first.
                    if (c == '&' && !Reference()) return false;
                }
                if (m_p >= m_end) return Fault("the value of " + attr + " is not closed"), false;
                ++m_p;
            }
            // An element closed by "/>" has no content to wait for. If it is the root, the stack
            // stays empty and both loops end at once.
            if (!empty) open.push_back(name);
            // Content up to the next start tag, or the end of the elements open.
            while (!open.empty()) {
                if (m_p >= m_end) return Fault("<" + open.back() + "> is not closed"), false;
                unsigned char c = (unsigned char)*m_p;
                if (c == '<') {
                    if (Starts("<!--")) {
                        if (!Comment()) return false;
                    } else if (Starts("<![CDATA[")) {
                        const char* b = m_p;
                        const char* close = nullptr;
                        // Only "]]>" counts in here; '<' and '&' are plain characters inside a
                        // CDATA section.
                        for (const char* q = m_p + 9; q + 2 < m_end; ++q)
                            if (memcmp(q, "]]>", 3) == 0) {
                                close = q;
                                break;
                            }
                        if (!close) return m_p = b, Fault("a CDATA section that is not closed"), false;
                        m_p = close + 3;
                    } else if (Starts("<?")) {
                        if (!Pi()) return false;
                    } else if (Starts("</")) {
                        // Kept so that a wrong closing tag is reported at its '<' and not behind
                        // its name.
                        const char* at = m_p;
                        m_p += 2;
                        std::string closing = Name();
                        SkipSpace();
                        if (m_p >= m_end || *m_p != '>') return m_p = at, Fault("a bad closing tag"), false;
                        if (closing != open.back())
                            return m_p = at, Fault("</" + closing + "> closes <" + open.back() + ">"), false;
                        ++m_p;
                        open.pop_back();
                    } else {
                        // Leaves the cursor on '<', where the outer loop expects it. The stack is
                        // not empty at this point, so another round follows.
                        break;  // a child element
                    }
                } else {
                    if (Forbidden(c)) return Fault("a control character in the text of <" + open.back() + ">"), false;
                    // XML forbids this sequence in plain text; the one that ends a CDATA section
                    // is consumed above and does not get here.
                    if (Starts("]]>")) return Fault("\"]]>\" in a text"), false;
                    ++m_p;
                    if (c == '&' && !Reference()) return false;
                }
            }
        } while (!open.empty());
        return true;
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    // Run depends on ok being true at the start; from then on Fault alone changes the result.
    StrictXmlResult m_result;
};

}  // namespace

// Each call has a Reader of its own, so calls share no state. The text must stay in place during
// the call, as the Reader keeps pointers and no copy.
StrictXmlResult CheckStrictXml(const char* text, size_t len) { return Reader(text, len).Run(); }

}  // namespace morelhost
