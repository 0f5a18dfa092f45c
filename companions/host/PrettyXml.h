// A reply laid out for reading: one element per line.
#ifndef MOREL_HOST_PRETTYXML_H
#define MOREL_HOST_PRETTYXML_H

#include <string>

namespace morelhost {

// One element per line, two blanks per level; an element holding only text stays on
// one line; attribute values and texts are left as they are. Not XML: returned as is.
// No line end after the last line.
std::string PrettyXml(const std::string& xml);

}  // namespace morelhost

#endif
