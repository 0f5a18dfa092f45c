// Statement kinds and batch cutting over plain SQL text (no engine involved).
#include "sql_text.h"

#include <cstddef>

namespace sqlbridge {

namespace {

// Reads SQL as plain bytes, just far enough to classify a statement by its first words and to cut
// a batch into single statements. Both jobs share the skipping of blanks and comments:
// classification steps over them to reach a keyword, and cutting uses it to drop pieces with
// nothing to run. No state is kept between calls, so threads need no lock here.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Skips blanks and comments (and opening parentheses when asked) from pos.
std::size_t SkipNoise(const std::string& s, std::size_t pos, bool parens = true) {
    while (pos < s.size()) {
        if (IsBlank(s[pos]) || (parens && s[pos] == '(')) {
            ++pos;
        } else if (s.compare(pos, 2, "--") == 0) {
            while (pos < s.size() && s[pos] != '\n') ++pos;
        } else if (s.compare(pos, 2, "/*") == 0) {
            std::size_t end = s.find("*/", pos + 2);
            // An unclosed comment swallows the rest of the text, so pos never passes the end.
            pos = end == std::string::npos ? s.size() : end + 2;
        } else {
            break;
        }
    }
    return pos;
}

// pos moves to just after the word, so a second call reads the next one; a text that starts with a
// symbol gives "".
std::string WordAt(const std::string& s, std::size_t& pos) {
    pos = SkipNoise(s, pos);
    std::string w;
    while (pos < s.size() && IsWordChar(s[pos])) {
        char c = s[pos++];
        w += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return w;
}

}  // namespace

StatementKind KindOf(const std::string& sql) {
    std::size_t pos = 0;
    const std::string w = WordAt(sql, pos);
    if (w == "select" || w == "with" || w == "values" || w == "pragma" || w == "explain") return StatementKind::Query;
    if (w == "insert" || w == "update" || w == "delete" || w == "replace" || w == "merge")
        return StatementKind::Change;
    if (w == "create" || w == "drop" || w == "alter" || w == "truncate" || w == "grant" || w == "revoke" ||
        w == "rename" || w == "comment" || w == "vacuum" || w == "reindex" || w == "analyze")
        return StatementKind::Schema;
    if (w == "commit" || w == "end") return StatementKind::Commit;
    if (w == "rollback") {
        // "rollback work to sp" reads "work", then "to", and goes to the engine as it is; a full
        // rollback here would discard the work before the savepoint too.
        std::string next = WordAt(sql, pos);
        if (next == "work") next = WordAt(sql, pos);
        return next == "to" ? StatementKind::Other : StatementKind::Rollback;
    }
    return StatementKind::Other;
}

std::vector<std::string> SplitStatements(const std::string& sqls) {
    std::vector<std::string> out;
    std::size_t start = 0, i = 0;
    auto flush = [&](std::size_t end) {
        std::string piece = sqls.substr(start, end - start);
        // Parentheses count as content here, so a stray "(" still reaches the engine and gets its
        // error.
        if (SkipNoise(piece, 0, false) < piece.size()) out.push_back(piece);
    };
    while (i < sqls.size()) {
        // Bytewise scanning suits GBK: second bytes start at 0x40, above quotes, '-', '/', '*' and
        // ';'.
        char c = sqls[i];
        if (c == '\'' || c == '"') {
            // a doubled quote inside a literal reads as two literals side by side: same result
            std::size_t end = sqls.find(c, i + 1);
            i = end == std::string::npos ? sqls.size() : end + 1;
        } else if (sqls.compare(i, 2, "--") == 0) {
            while (i < sqls.size() && sqls[i] != '\n') ++i;
        } else if (sqls.compare(i, 2, "/*") == 0) {
            std::size_t end = sqls.find("*/", i + 2);
            i = end == std::string::npos ? sqls.size() : end + 2;
        } else if (c == ';') {
            flush(i);
            start = ++i;
        } else {
            ++i;
        }
    }
    // The last statement needs no ';': "a;;b" gives "a" and "b".
    flush(sqls.size());
    return out;
}

std::string OneLine(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace sqlbridge
