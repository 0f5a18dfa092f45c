// The hostile requests of the robustness tests: SQL fragments in every field of every
// function's in_param, hostile XML documents, texts of a megabyte, invalid GBK bytes
// and control characters. No in_param holds a line end or a NUL byte (one call a line).
#ifndef MOREL_TESTS_ROBUSTNESS_HOSTILECALLS_H
#define MOREL_TESTS_ROBUSTNESS_HOSTILECALLS_H

#include <string>
#include <vector>

namespace hostile {

// Every SQL fragment carries this word after whatever could end a literal or a number,
// so a statement that let a fragment out of its literal shows the word outside one.
extern const char kMarker[];

struct Call {
    std::string function, inParam;
};

std::vector<Call> HostileCalls();

// The batch file of morel-host for the calls: NAME<TAB>IN_PARAM, one a line.
std::string Batch(const std::vector<Call>& calls);

}  // namespace hostile

#endif
