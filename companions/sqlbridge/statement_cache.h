// A PostgreSQL session's statement cache: a query the session sends again is prepared on
// the server once and executed in its prepared form after, so that the server parses and
// plans it once; queries whose texts differ only in the numbers of their select list
// (the fee statements of different prices) share one prepared form, the numbers bound as
// parameters of the types the server gives such literals. Bounded, the least recently
// used statement deallocated first; it lives and dies with its session (a re-linked
// handle starts with an empty one). Not thread-safe: the session serialises its use.
#ifndef SQLBRIDGE_STATEMENT_CACHE_H
#define SQLBRIDGE_STATEMENT_CACHE_H

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <libpq-fe.h>

namespace sqlbridge {

// A query with the numeric literals of its first select list (outside subqueries, type
// modifiers and ORDER BY / PARTITION BY lists) replaced by $1, $2, ...: values[i] is the
// literal's text and types[i] the type the server reads that literal as (integer, bigint
// or numeric), so that the prepared form resolves functions and operators, and formats
// its values, exactly as the literal text does.
struct SharedForm {
    std::string text;
    std::vector<std::string> values;
    std::vector<Oid> types;
};

// true with *form filled when the query has such literals and nothing the reading here
// cannot be sure of (dollar quotes, escape strings, parameters of its own); false leaves
// the statement to be cached by its whole text.
bool MakeSharedForm(const std::string& sql, SharedForm* form);

// SQLBRIDGE_STATEMENT_CACHE: the statements a session keeps prepared. Unset or empty:
// the default (100); 0: none (every statement sent as it is, as behind a pooler that
// hands a session's statements to different server sessions); another positive number:
// that many.
std::size_t StatementCacheCapacity();

class StatementCache {
public:
    // Sends one request on the connection (PQsend...), 1 when it was sent.
    using Send = std::function<int(PGconn*)>;
    // Sends with the function given and waits for the answer as the session waits for any
    // statement: the last result (the failed one when one failed), or null when none came.
    using Runner = std::function<PGresult*(const Send&)>;

    explicit StatementCache(std::size_t capacity);
    bool Enabled() const { return m_capacity > 0; }

    // Runs one statement as the session would send it plainly, through its prepared form
    // where there is (or now is) one; the caller owns the result. Statements that are not
    // queries, or are met for the first time, are sent plainly. Outside a transaction a
    // prepared form that cannot be made or has gone from the server (a pooler, a DISCARD)
    // gives way to the plain statement, whose answer is then the statement's; inside one
    // only whole texts are prepared, so that a failure is the text's own.
    PGresult* Execute(PGconn* conn, const std::string& sql, bool inTransaction, const Runner& run);

    // How many statements are prepared on the server now.
    std::size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string key;  // the text prepared
        std::string name;
        int params;
    };

    PGresult* RunPrepared(const Entry& entry, const std::vector<std::string>& values, const Runner& run);
    // Makes room for one more, deallocating the least recently used; false with *failed
    // set when the connection failed on the way.
    bool MakeRoom(PGconn* conn, const Runner& run, PGresult** failed);
    void Forget();

    std::size_t m_capacity;
    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
    std::unordered_set<std::size_t> m_seenOnce;  // hashes of keys met once, not prepared yet
    unsigned long m_serial = 0;
    std::string m_prefix;  // the session's part of every statement name
};

}  // namespace sqlbridge

#endif
