// ParseXml, the one parse of every document this library reads, and its nesting guard. The parser reads each element
// level with a recursive call on the calling thread's stack, so a request of a few
// hundred kilobytes of "<a>" would exhaust a host thread's stack (1 MB by default on
// Windows) and take the host down; the texts this library reads nest three levels.
// Pure and thread-safe.
#ifndef MOREL_TEXT_XMLDEPTH_H
#define MOREL_TEXT_XMLDEPTH_H

#include <cstddef>

#include <rapidxml/rapidxml.hpp>

namespace xmldepth {

// Deepest element nesting accepted; every document the library reads stays far below.
const size_t kMaxDepth = 256;

// The deepest element nesting that rapidxml's parse<0> reaches on the NUL-terminated
// text, counting stops once it passes limit. It follows the parser's grammar (names,
// quoted attribute values, comments, CDATA, DOCTYPE, processing instructions) and
// stops where the parser would fail, so it never answers less than the parser's depth.
size_t ElementDepth(const char* szText, size_t limit);

// A bound the nesting never exceeds, read with memchr alone: one plus the number of
// '>' that no '/' precedes (every element opened ends its start tag with one); counting
// stops once it passes limit. Check scans the text in full only when this passes the
// limit, which a dataset text of empty rows never does.
size_t OpenedBound(const char* szText, size_t limit);

// Throws rapidxml::parse_error ("elements nested too deeply") when the text nests
// deeper than kMaxDepth, the same error a malformed text raises.
void Check(const char* szText);

// Check, then the parser's default mode in place on the NUL-terminated text: throws
// rapidxml::parse_error for a malformed or too deeply nested text.
void ParseXml(rapidxml::xml_document<>& doc, char* szText);

}  // namespace xmldepth

#endif
