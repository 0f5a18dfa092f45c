// Engine-independent reading of statement texts: what kind a statement is (for the
// Oracle transaction rules) and the cutting of a batch at its ';' separators.
#ifndef SQLBRIDGE_SQL_TEXT_H
#define SQLBRIDGE_SQL_TEXT_H

#include <string>
#include <vector>

namespace sqlbridge {

enum class StatementKind {
    Query,     // select, with, values, pragma, explain
    Change,    // insert, update, delete, replace, merge: opens a transaction
    Schema,    // create, drop, alter, truncate, ...: commits pending work first
    Commit,    // commit [work], end
    Rollback,  // rollback [work] (not "rollback to savepoint")
    Other      // passed to the engine as it is
};

// The kind, by the first words after leading blanks, comments and '('.
StatementKind KindOf(const std::string& sql);

// The statements of a batch, cut at each ';' outside '...' literals, "..." names and
// -- / /* */ comments; pieces holding nothing but blanks and comments are dropped.
std::vector<std::string> SplitStatements(const std::string& sqls);

// The text on one line: every CR and LF replaced by a blank.
std::string OneLine(const std::string& text);

}  // namespace sqlbridge

#endif
