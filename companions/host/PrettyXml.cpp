// The pretty-printer of replies (call --pretty).
#include "PrettyXml.h"

#include "XmlTokens.h"

namespace morelhost {

namespace {

// Lays out XML by cutting it into tokens, dropping the blank texts and writing the rest line by
// line, indented by a running depth that opening tags raise and closing tags lower.
bool IsBlank(const std::string& t) { return t.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

std::string PrettyXml(const std::string& xml) {
    std::vector<Token> toks;
    if (!Tokenize(xml, toks)) return xml;
    // Blank texts between tags are layout, not content.
    std::vector<Token> t;
    for (auto& tok : toks)
        if (!(tok.kind == TokKind::Text && IsBlank(tok.text))) t.push_back(std::move(tok));

    std::string out;
    int depth = 0;
    auto emit = [&](const std::string& line) {
        if (!out.empty()) out += '\n';
        out.append((size_t)(depth > 0 ? depth : 0) * 2, ' ');
        out += line;
    };
    for (size_t i = 0; i < t.size(); ++i) {
        const Token& tok = t[i];
        switch (tok.kind) {
        case TokKind::Open:
            // Looking ahead keeps a short element whole: <a><b>1</b></a> gives three lines, with
            // <b>1</b> on the middle one. The tokens joined here are skipped, so depth stays as it
            // was.
            if (i + 1 < t.size() && t[i + 1].kind == TokKind::Close) {
                emit(tok.text + t[i + 1].text);
                ++i;
            } else if (i + 2 < t.size() && t[i + 1].kind == TokKind::Text && t[i + 2].kind == TokKind::Close) {
                emit(tok.text + t[i + 1].text + t[i + 2].text);
                i += 2;
            } else {
                emit(tok.text);
                ++depth;
            }
            break;
        case TokKind::Close:
            // Lowered before writing, so the closing tag lines up with its opening one.
            if (depth > 0) --depth;
            emit(tok.text);
            break;
        default:
            emit(tok.text);
            break;
        }
    }
    return out;
}

}  // namespace morelhost
