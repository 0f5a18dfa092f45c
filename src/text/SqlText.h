// SQL literals of the statements this library builds. Pure and thread-safe.
#ifndef MOREL_TEXT_SQLTEXT_H
#define MOREL_TEXT_SQLTEXT_H

#include <string>

namespace text {

// 'value' with every single quote doubled, enclosed in single quotes.
std::string SqlQuote(const std::string& value);
// The same literal appended to 'out'.
void AppendSqlQuoted(std::string& out, const std::string& value);

}  // namespace text

#endif
