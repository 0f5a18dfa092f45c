// A stand-in for the database library that fails on cue: each export answers from a
// queue the test fills through fake_push, and every call is written to a journal.
// Without a scripted answer: connectDb gives the next handle from 1, fetchSql an empty
// dataset, reLinkDb and disConnectDb 0. The texts handed out are counted until freed.
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#if defined(_WIN32)
// C linkage keeps each exported name unmangled, so a lookup by plain name finds it.
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps the symbol exported even when the library is built with hidden
// visibility.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct Answer {
    int code;
    bool hasText;
    std::string text;
};

// The mutex is not recursive. Pop, HandOut and Note touch these fields without locking, so their
// caller must hold it; Fetch and Simple take it themselves, so an export that calls them must not
// lock first or it would deadlock.
struct State {
    std::mutex mutex;
    std::map<std::string, std::deque<Answer>> answers;
    std::string journal;
    // Texts handed out and not yet given back; deleteP frees only pointers found here.
    std::set<char*> live;
    int deletes = 0;
    int nextHandle = 1;
};

// The object is never destroyed, so a call that arrives during process exit still finds a live
// mutex and maps.
State& S() {
    static State* s = new State;
    return *s;
}

// With an empty queue this returns false and leaves out untouched, which is how callers keep the
// default they put there beforehand.
bool Pop(const char* function, Answer& out) {
    auto& q = S().answers[function];
    if (q.empty()) return false;
    out = q.front();
    q.pop_front();
    return true;
}

char* HandOut(const std::string& text) {
    char* p = new char[text.size() + 1];
    memcpy(p, text.c_str(), text.size() + 1);
    S().live.insert(p);
    return p;
}

void Note(const std::string& line) { S().journal += line + "\n"; }

// Cuts the text to errsize - 1 characters and always terminates it: with errsize 4, "login"
// arrives as "log".
void CopyError(const std::string& text, char* errbuf, int errsize) {
    if (!errbuf || errsize <= 0) return;
    snprintf(errbuf, (size_t)errsize, "%s", text.c_str());
}

int Fetch(const char* name, int handle, const char* sql, char** result) {
    std::lock_guard<std::mutex> g(S().mutex);
    Note(std::string(name) + "(" + std::to_string(handle) + "," + (sql ? sql : "(null)") + ")");
    Answer a{0, true, "<DATAPACKET><METADATA></METADATA><ROWDATA></ROWDATA></DATAPACKET>"};
    // The queue is fetchSql's whatever name was called, so all the fetch and execute exports draw
    // on the same answers in call order; name only reaches the journal.
    Pop("fetchSql", a);
    if (a.hasText && result) *result = HandOut(a.text);
    return a.code;
}

int Simple(const std::string& call, const char* function, int defaultCode) {
    std::lock_guard<std::mutex> g(S().mutex);
    Note(call);
    Answer a{defaultCode, false, ""};
    Pop(function, a);
    return a.code;
}

}  // namespace

// ---- scripting -----------------------------------------------------------

FAKE_EXPORT void fake_reset() {
    // The live texts stay: their callers still hold them, and deleteP must recognise them after a
    // reset.
    std::lock_guard<std::mutex> g(S().mutex);
    S().answers.clear();
    S().journal.clear();
    S().deletes = 0;
    S().nextHandle = 1;
}

// Queues one answer of connectDb, fetchSql, reLinkDb or disConnectDb; a null text
// gives no text (fetchSql leaves the pointer null).
FAKE_EXPORT void fake_push(const char* function, int code, const char* text) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().answers[function].push_back(Answer{code, text != nullptr, text ? text : ""});
}

// The calls since the last fake_journal or fake_reset, one per line.
FAKE_EXPORT const char* fake_journal() {
    static std::string copy;
    std::lock_guard<std::mutex> g(S().mutex);
    copy = S().journal;
    S().journal.clear();
    return copy.c_str();
}

FAKE_EXPORT int fake_live_texts() {
    std::lock_guard<std::mutex> g(S().mutex);
    return (int)S().live.size();
}

FAKE_EXPORT int fake_deletes() {
    std::lock_guard<std::mutex> g(S().mutex);
    return S().deletes;
}

// ---- the thirteen exports --------------------------------------------------

FAKE_EXPORT int connectDb(const char* dbname, const char* user, const char* password, char* errbuf, int errsize) {
    std::lock_guard<std::mutex> g(S().mutex);
    Note(std::string("connectDb(") + dbname + "," + user + "," + password + ")");
    Answer a{0, false, ""};
    if (Pop("connectDb", a)) {
        if (a.hasText) CopyError(a.text, errbuf, errsize);
        return a.code;
    }
    // A scripted answer uses up no handle: after one pushed -1, three calls return -1, 1 and 2.
    return S().nextHandle++;
}

FAKE_EXPORT int fetchSql(int handle, const char* sql, char** result) { return Fetch("fetchSql", handle, sql, result); }

FAKE_EXPORT void deleteP(char* p) {
    std::lock_guard<std::mutex> g(S().mutex);
    // Counts every call, even one with a null, foreign or already freed pointer; those are
    // journaled and not passed to delete[].
    ++S().deletes;
    if (S().live.erase(p) == 0) {
        Note("deleteP(unknown pointer)");
        return;
    }
    delete[] p;
}

FAKE_EXPORT int disConnectDb(int handle) {
    return Simple("disConnectDb(" + std::to_string(handle) + ")", "disConnectDb", 0);
}

#ifndef FAKE_WITHOUT_RELINK
// Built with FAKE_WITHOUT_RELINK, the library lacks this symbol, which lets a test see how a host
// copes without it.
FAKE_EXPORT int reLinkDb(int handle, char* errbuf, int errsize) {
    std::lock_guard<std::mutex> g(S().mutex);
    Note("reLinkDb(" + std::to_string(handle) + ")");
    Answer a{0, false, ""};
    Pop("reLinkDb", a);
    if (a.hasText) CopyError(a.text, errbuf, errsize);
    return a.code;
}
#endif

FAKE_EXPORT int executeSql(int handle, const char* sql, char** result) { return Fetch("executeSql", handle, sql, result); }
FAKE_EXPORT int fetchSqlEx(int handle, const char* sql, char** result, int) {
    return Fetch("fetchSqlEx", handle, sql, result);
}
FAKE_EXPORT int batchExecuteSql(int handle, const char* sqls, char** result) {
    return Fetch("batchExecuteSql", handle, sqls, result);
}
FAKE_EXPORT int executeSqlEx(int handle, const char* sql, char** result, int* affected) {
    // The count is 0 even when the scripted answer reports a failure.
    if (affected) *affected = 0;
    return Fetch("executeSqlEx", handle, sql, result);
}
// Answers pushed under "commit" or "rollback" are used too, each from its own queue.
FAKE_EXPORT int commit(int handle) { return Simple("commit(" + std::to_string(handle) + ")", "commit", 0); }
FAKE_EXPORT int rollback(int handle) { return Simple("rollback(" + std::to_string(handle) + ")", "rollback", 0); }
FAKE_EXPORT int fetchSqlIF2(int handle, const char* sql, char** result) {
    return Fetch("fetchSqlIF2", handle, sql, result);
}
FAKE_EXPORT int fetchSqlExIF2(int handle, const char* sql, char** result, int) {
    return Fetch("fetchSqlExIF2", handle, sql, result);
}
