// The prepared statements of one PostgreSQL session (see statement_cache.h).
#include "statement_cache.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "sql_text.h"

namespace sqlbridge {

namespace {

const std::size_t kDefaultCapacity = 100;
// The protocol's limit of parameters of one statement.
const std::size_t kMaxParams = 65535;

const Oid kInt4 = 23, kInt8 = 20, kNumeric = 1700;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes above 0x7F are letters of identifiers to the server's reader.
bool IsWordStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsWordChar(char c) { return IsWordStart(c) || IsDigit(c); }

// A word of the text, compared without allocating: the letters of a keyword in any case.
struct Word {
    const char* p = nullptr;
    std::size_t n = 0;
    bool operator==(const char* keyword) const {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = p[i];
            if (keyword[i] == '\0' || ((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c) != keyword[i])
                return false;
        }
        return keyword[n] == '\0';
    }
};

bool OneOf(const Word& w, std::initializer_list<const char*> words) {
    if (w.n < 2 || w.n > 9) return false;  // the longest keyword asked about has 9 letters
    for (const char* x : words)
        if (w == x) return true;
    return false;
}

// Words that end the first select list at the outermost level.
bool EndsSelectList(const Word& w) {
    return OneOf(w, {"from", "where", "group", "order", "having", "limit", "offset", "union", "intersect", "except",
                     "into", "window", "fetch", "for"});
}

// Types whose parenthesised numbers are modifiers (lengths, precisions), never values.
bool TakesModifiers(const Word& w) {
    return OneOf(w, {"char", "character", "varchar", "varchar2", "nvarchar2", "nchar", "number", "numeric", "decimal",
                     "dec", "float", "time", "timestamp", "interval", "bit", "varbit", "raw", "varying"});
}

// The type the server reads a numeric literal as.
Oid LiteralType(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!IsDigit(p[i])) return kNumeric;
    while (n > 1 && *p == '0') {
        ++p;
        --n;
    }
    const auto fits = [&](const char* limit) {
        const std::size_t m = std::strlen(limit);
        return n < m || (n == m && std::memcmp(p, limit, n) <= 0);
    };
    if (fits("2147483647")) return kInt4;
    if (fits("9223372036854775807")) return kInt8;
    return kNumeric;
}

// The end of the comment or quoted text starting at i (past its last byte), or npos when
// it is not closed.
std::size_t SkipQuoted(const std::string& s, std::size_t i) {
    const char q = s[i];
    for (std::size_t k = i + 1; k < s.size(); ++k) {
        if (s[k] != q) continue;
        if (k + 1 < s.size() && s[k + 1] == q) {
            ++k;  // a doubled quote
            continue;
        }
        return k + 1;
    }
    return std::string::npos;
}

std::size_t SkipBlockComment(const std::string& s, std::size_t i) {
    int nesting = 0;  // the server nests /* */ comments
    for (std::size_t k = i; k + 1 < s.size(); ++k) {
        if (s[k] == '/' && s[k + 1] == '*') {
            ++nesting;
            ++k;
        } else if (s[k] == '*' && s[k + 1] == '/') {
            ++k;
            if (--nesting == 0) return k + 1;
        }
    }
    return std::string::npos;
}

std::size_t SkipNoise(const std::string& s, std::size_t i) {
    while (i < s.size()) {
        if (IsBlank(s[i])) {
            ++i;
        } else if (s[i] == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            std::size_t end = SkipBlockComment(s, i);
            i = end == std::string::npos ? s.size() : end;
        } else {
            break;
        }
    }
    return i;
}

Word WordAt(const std::string& s, std::size_t i) {
    std::size_t e = i;
    while (e < s.size() && IsWordChar(s[e])) ++e;
    return Word{s.data() + i, e - i};
}

}  // namespace

bool MakeSharedForm(const std::string& sql, SharedForm* form) {
    // '$' may be a parameter or a dollar quote already: such texts are cached whole.
    if (sql.find('$') != std::string::npos) return false;
    std::size_t i = SkipNoise(sql, 0);
    if (!(WordAt(sql, i) == "select")) return false;
    i += 6;
    SharedForm f;
    f.text.assign(sql, 0, i);
    int depth = 0;
    int frozenFrom = 0;  // numbers at this depth and deeper stay literal (0: none frozen)
    Word lastWord;
    bool lastWasWord = false;
    const auto freezeAt = [&](int d) {
        if (frozenFrom == 0 || d < frozenFrom) frozenFrom = d;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        std::size_t next = i + 1;
        bool word = false;
        if (IsBlank(c)) {
            f.text += c;
            ++i;
            continue;
        }
        if ((c == '-' || c == '/') && next < sql.size() && sql[next] == (c == '-' ? '-' : '*')) {
            next = SkipNoise(sql, i);
            f.text.append(sql, i, next - i);
            i = next;
            continue;
        }
        if (c == '\'' || c == '"') {
            // E'..', U&'..', B'..', X'..': prefixes with rules of their own.
            if (c == '\'' && lastWasWord && i > 0 && IsWordChar(sql[i - 1])) return false;
            next = SkipQuoted(sql, i);
            if (next == std::string::npos) return false;
            f.text.append(sql, i, next - i);
        } else if (IsWordStart(c)) {
            while (next < sql.size() && IsWordChar(sql[next])) ++next;
            const Word w{sql.data() + i, next - i};
            if (depth == 0 && EndsSelectList(w)) {
                f.text.append(sql, i, std::string::npos);
                break;
            }
            if (w == "by") freezeAt(depth);  // ORDER BY / PARTITION BY of a window or an aggregate
            f.text.append(sql, i, next - i);
            lastWord = w;
            word = true;
        } else if (IsDigit(c) || (c == '.' && next < sql.size() && IsDigit(sql[next]))) {
            if (i > 0 && (sql[i - 1] == '.' || IsWordChar(sql[i - 1]))) return false;
            std::size_t e = i;
            while (e < sql.size() && IsDigit(sql[e])) ++e;
            if (e < sql.size() && sql[e] == '.') {
                ++e;
                while (e < sql.size() && IsDigit(sql[e])) ++e;
            }
            if (e < sql.size() && (sql[e] == 'e' || sql[e] == 'E')) {
                std::size_t x = e + 1;
                if (x < sql.size() && (sql[x] == '+' || sql[x] == '-')) ++x;
                if (x >= sql.size() || !IsDigit(sql[x])) return false;
                while (x < sql.size() && IsDigit(sql[x])) ++x;
                e = x;
            }
            if (e < sql.size() && (IsWordChar(sql[e]) || sql[e] == '.')) return false;
            next = e;
            if (frozenFrom != 0 && depth >= frozenFrom) {
                f.text.append(sql, i, e - i);
            } else {
                if (f.values.size() >= kMaxParams) return false;
                f.values.emplace_back(sql, i, e - i);
                f.types.push_back(LiteralType(sql.data() + i, e - i));
                f.text += '$';
                f.text += std::to_string(f.values.size());
            }
        } else if (c == '(') {
            ++depth;
            const Word inner = WordAt(sql, SkipNoise(sql, next));
            if ((lastWasWord && TakesModifiers(lastWord)) || OneOf(inner, {"select", "with", "values"}))
                freezeAt(depth);
            f.text += c;
        } else if (c == ')') {
            if (--depth < 0) return false;
            if (frozenFrom != 0 && depth < frozenFrom) frozenFrom = 0;
            f.text += c;
        } else {
            f.text += c;
        }
        lastWasWord = word;
        i = next;
    }
    if (f.values.empty()) return false;
    *form = std::move(f);
    return true;
}

std::size_t StatementCacheCapacity() {
    const char* v = std::getenv("SQLBRIDGE_STATEMENT_CACHE");
    if (!v || !*v) return kDefaultCapacity;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end != '\0' || n < 0) return kDefaultCapacity;
    return static_cast<std::size_t>(n);
}

StatementCache::StatementCache(std::size_t capacity) : m_capacity(capacity) {
    // Names no other session of this process (nor, through a pooler, of another process
    // on the same server session) takes.
    static std::atomic<unsigned long> sessions{0};
    m_prefix = "sqlbridge_" + std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(++sessions) + "_";
}

void StatementCache::Forget() {
    m_entries.clear();
    m_index.clear();
}

PGresult* StatementCache::RunPrepared(const Entry& entry, const std::vector<std::string>& values,
                                      const Runner& run) {
    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const std::string& v : values) pointers.push_back(v.c_str());
    const char* name = entry.name.c_str();
    const int n = entry.params;
    const char* const* params = pointers.empty() ? nullptr : pointers.data();
    return run([&](PGconn* c) { return PQsendQueryPrepared(c, name, n, params, nullptr, nullptr, 0); });
}

bool StatementCache::MakeRoom(PGconn* conn, const Runner& run, PGresult** failed) {
    while (m_entries.size() >= m_capacity) {
        const Entry old = m_entries.back();
        m_index.erase(old.key);
        m_entries.pop_back();
        const std::string sql = "deallocate " + old.name;
        // One statement by the extended protocol, which a pipeline also takes.
        PGresult* r =
            run([&](PGconn* c) { return PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0); });
        if (!r || PQstatus(conn) != CONNECTION_OK) {
            *failed = r;
            return false;
        }
        PQclear(r);  // one already gone (a DISCARD) is as good as deallocated
    }
    return true;
}

PGresult* StatementCache::Execute(PGconn* conn, const std::string& sql, bool inTransaction, const Runner& run) {
    const auto plain = [&] {
        return run([&](PGconn* c) { return PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0); });
    };
    if (!Enabled() || KindOf(sql) != StatementKind::Query) return plain();
    SharedForm form;
    const bool shared = !inTransaction && MakeSharedForm(sql, &form);
    const std::string& key = shared ? form.text : sql;

    auto found = m_index.find(key);
    if (found != m_index.end()) {
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        PGresult* r = RunPrepared(*found->second, form.values, run);
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        // Gone from the server (DISCARD ALL, DEALLOCATE, a pooler's other session): every
        // other one may be too; the statement runs plainly.
        if (state && std::strcmp(state, "26000") == 0 && !inTransaction) {
            PQclear(r);
            Forget();
            return plain();
        }
        return r;
    }
    // A text met once is sent as it is: only a text met again is worth a round trip more.
    const std::size_t hash = std::hash<std::string>()(key);
    if (m_seenOnce.insert(hash).second) {
        if (m_seenOnce.size() > 4 * m_capacity + 64) {
            m_seenOnce.clear();
            m_seenOnce.insert(hash);
        }
        return plain();
    }
    m_seenOnce.erase(hash);

    PGresult* failed = nullptr;
    if (!MakeRoom(conn, run, &failed)) return failed;
    Entry entry;
    entry.key = key;
    entry.name = m_prefix + std::to_string(++m_serial);
    entry.params = static_cast<int>(form.values.size());
    const char* name = entry.name.c_str();
    const char* text = key.c_str();
    const int n = entry.params;
    const Oid* types = form.types.empty() ? nullptr : form.types.data();
    PGresult* r = run([&](PGconn* c) { return PQsendPrepare(c, name, text, n, types); });
    if (!r || PQstatus(conn) != CONNECTION_OK) return r;
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        // Inside a transaction the whole text failed as it would have failed plainly.
        if (inTransaction) return r;
        PQclear(r);
        return plain();
    }
    PQclear(r);
    m_entries.push_front(entry);
    m_index[entry.key] = m_entries.begin();
    return RunPrepared(m_entries.front(), form.values, run);
}

}  // namespace sqlbridge
