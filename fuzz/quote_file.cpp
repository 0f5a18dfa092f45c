// The market-data library's reading of the quote file on any file bytes: it ends, keeps
// to its limits (no key longer than a market character and a 64-byte code, no more
// securities than the limit, every line over 64 KB counted as skipped), says whether the
// last line lacks its line end, and a second reading of the same bytes is the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "quote_file.h"

namespace {

std::string g_path;

// The lines of the input over the line limit, counted as the reader counts them.
size_t LongLines(const std::string& text) {
    size_t count = 0, start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        if (end - start > tickport::kMaxLineBytes) ++count;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_path = fuzzsupport::MakeWorkdir(argc, argv) + "/quotes.csv";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzzsupport::Bytes(data, size);
    fuzzsupport::WriteText(g_path, text);
    const tickport::FileStamp stamp = tickport::StampOf(g_path);
    fuzzsupport::Require(stamp.exists && stamp.regular && stamp.size == size, "the file as written");
    tickport::FileRead read = tickport::ReadQuoteFile(stamp);
    fuzzsupport::Require(read.outcome == tickport::FileRead::kRead, "a file nobody changes is read");
    fuzzsupport::Require(read.records.size() <= tickport::kMaxSecurities, "at most the securities' limit");
    for (const auto& kv : read.records)
        fuzzsupport::Require(kv.first.size() >= 2 && kv.first.size() <= 1 + tickport::kMaxFieldBytes,
                             "a key of a market character and a code of at most 64 bytes");
    fuzzsupport::Require(read.longLines == LongLines(text), "every line over the limit counted");
    fuzzsupport::Require(read.unterminated == (!text.empty() && text.back() != '\n'), "an unterminated last line");
    tickport::FileRead again = tickport::ReadQuoteFile(stamp);
    fuzzsupport::Require(again.records.size() == read.records.size(), "the same bytes read the same");
    for (const auto& kv : read.records) {
        auto it = again.records.find(kv.first);
        fuzzsupport::Require(it != again.records.end() &&
                                 std::memcmp(it->second.get(), kv.second.get(), TICKPORT_RECORD_SIZE) == 0,
                             "the same records");
    }
    return 0;
}
