// A reply's XML cut into tags and texts, for display only: nothing is decoded or
// checked beyond finding where each tag ends.
#ifndef MOREL_HOST_XMLTOKENS_H
#define MOREL_HOST_XMLTOKENS_H

#include <string>
#include <vector>

namespace morelhost {

enum class TokKind { Text, Open, Close, SelfClose, Other };

struct Token {
    TokKind kind;
    std::string text;  // the bytes of the tag or text as they stand
};

// Splits into tags and texts; false when a tag is not closed.
bool Tokenize(const std::string& s, std::vector<Token>& out);

}  // namespace morelhost

#endif
