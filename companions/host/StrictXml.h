// A strict reading of XML 1.0's well-formedness, for check: the library's own parser is
// lenient (it does not match closing tags to their opening ones, and leaves a lone '&'
// as it stands), so a file it reads may still be refused by any other program that
// shares it. Only the syntax is checked; bytes from 0x80 are taken as characters.
#ifndef MOREL_HOST_STRICTXML_H
#define MOREL_HOST_STRICTXML_H

#include <cstddef>
#include <string>

namespace morelhost {

struct StrictXmlResult {
    bool ok = true;
    std::string reason;  // the first fault, e.g. "</dbnam> closes <dbname>"
    int line = 0;        // its line, from 1
};

StrictXmlResult CheckStrictXml(const char* text, size_t len);

}  // namespace morelhost

#endif
