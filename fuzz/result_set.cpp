// CResultSet::Load on any dataset text and every read on the result: by index and by
// name on every row, past the end, and on copies, which must read the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "FuzzSupport.h"
#include "data/ResultSet.h"

namespace {

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = (char)(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = (char)(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Every cell of every row as read by index; checks the reads by name on the way.
std::vector<std::string> ReadAll(CResultSet& rs) {
    std::vector<std::string> cells;
    const size_t columns = rs.Columns().size();
    for (; rs.GetCurrentRow() <= rs.GetRowCount(); rs.Next()) {
        for (size_t i = 0; i < columns; ++i) {
            const ResultField* f = rs.GetFieldByIndex((int32_t)i);
            if (!f || f->pColumn != &rs.Columns()[i]) abort();
            cells.push_back(f->szValue);
            const std::string name = rs.Columns()[i].szName;
            int32_t found = rs.FindColumn(name);
            if (found < 0 || (size_t)found > i || !SameNameIgnoringCase(rs.Columns()[(size_t)found].szName, name))
                abort();
            const ResultField* byName = rs.GetField(name);
            if (!byName || byName->pColumn != &rs.Columns()[(size_t)found]) abort();
            rs.GetInteger(name);
            rs.GetDouble(name);
        }
        if (rs.GetFieldByIndex((int32_t)columns) || rs.GetFieldByIndex(-1)) abort();
    }
    // Past the end nothing is current, and Next stays there.
    uint32_t end = rs.GetCurrentRow();
    rs.Next();
    if (rs.GetCurrentRow() != end) abort();
    if (columns > 0 && (rs.GetFieldByIndex(0) || !rs.GetString(rs.Columns()[0].szName).empty())) abort();
    return cells;
}

void Rewind(CResultSet& rs, const std::string& text) { rs.Load(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzzsupport::Bytes(data, size);
    CResultSet rs;
    try {
        rs.Load(text);
    } catch (const rapidxml::parse_error&) {
        if (rs.GetRowCount() != 0 || !rs.Columns().empty()) abort();
        return 0;
    }
    if (rs.GetCurrentRow() != 1) abort();
    // A copy made with a current field must read like the original.
    if (!rs.Columns().empty() && rs.GetRowCount() > 0) rs.GetFieldByIndex(0);
    CResultSet copy(rs);
    std::vector<std::string> cells = ReadAll(rs);
    if (ReadAll(copy) != cells) abort();
    Rewind(rs, text);
    CResultSet moved(std::move(rs));
    if (ReadAll(moved) != cells) abort();
    CResultSet assigned;
    Rewind(copy, text);
    assigned = copy;
    if (ReadAll(assigned) != cells) abort();
    return 0;
}
