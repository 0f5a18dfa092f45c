// The display tokenizer of replies.
#include "XmlTokens.h"

namespace morelhost {

bool Tokenize(const std::string& s, std::vector<Token>& out) {
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '<') {
            size_t j = s.find('<', i);
            if (j == std::string::npos) j = s.size();
            out.push_back({TokKind::Text, s.substr(i, j - i)});
            i = j;
            continue;
        }
        size_t end;
        TokKind kind;
        if (s.compare(i, 4, "<!--") == 0) {
            end = s.find("-->", i + 4);
            if (end == std::string::npos) return false;
            end += 3;
            kind = TokKind::Other;
        } else if (s.compare(i, 9, "<![CDATA[") == 0) {
            end = s.find("]]>", i + 9);
            if (end == std::string::npos) return false;
            end += 3;
            kind = TokKind::Text;
        } else {
            // A '>' inside a quoted attribute value does not end the tag.
            char quote = 0;
            size_t j = i + 1;
            for (; j < s.size(); ++j) {
                char c = s[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= s.size()) return false;
            end = j + 1;
            char second = i + 1 < s.size() ? s[i + 1] : 0;
            if (second == '/')
                kind = TokKind::Close;
            else if (second == '?' || second == '!')
                kind = TokKind::Other;
            else if (s[j - 1] == '/')
                kind = TokKind::SelfClose;
            else
                kind = TokKind::Open;
        }
        out.push_back({kind, s.substr(i, end - i)});
        i = end;
    }
    return true;
}

}  // namespace morelhost
