// The reading of a market-data library's tickStatus answer, and time spans for people.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TickStatus.h"

namespace {

using morelhost::TickStatus;

// One TickStatus serves the whole test: the full answer fills it, and the refused answers then
// reuse it, so for those just the return value and the reason are checked.
TEST(TickStatus, ReadsEveryFieldAndRefusesWhatIsNotNameValueLines) {
    TickStatus st;
    std::string why;
    // future_field matches no member; parsing must still succeed, so an unknown name is no error.
    ASSERT_TRUE(morelhost::ParseTickStatus(
        "file=C:\\srv\\quotes.csv\nreading=whole\nsecurities=61\nrefused=2\nfirst_refused=7\n"
        "first_refused_reason=field 3 is not a number\nsettled=no\nwarning=rewritten in place\nage_ms=1500\n"
        "file_time_ahead_ms=3600000\nfuture_field=x\n",
        st, &why))
        << why;
    EXPECT_EQ("C:\\srv\\quotes.csv", st.file);
    EXPECT_TRUE(st.whole);
    EXPECT_EQ(61, st.securities);
    EXPECT_EQ(2, st.refused);
    EXPECT_EQ(7, st.firstRefused);
    EXPECT_EQ("field 3 is not a number", st.firstRefusedReason);
    EXPECT_FALSE(st.settled);
    EXPECT_EQ("rewritten in place", st.warning);
    EXPECT_EQ(1500, st.ageMs);
    EXPECT_EQ(3600000, st.fileTimeAheadMs);

    // Each row breaks one rule. In 6x a number is followed by a letter, and the empty answer gets
    // the same reason as one without its file= line.
    const struct {
        const char* text;
        const char* why;
    } bad[] = {
        {"reading=whole\n", "no file= line"},
        {"file=q.csv\n", "no reading= line"},
        {"file=q.csv\nreading=none\nsecurities=6x\n", "securities is not a number"},
        {"file=q.csv\nreading=none\njunk\n", "a line without a name"},
        {"", "no file= line"},
    };
    for (const auto& b : bad) {
        // Otherwise a reason left by the row before could satisfy the search below.
        why.clear();
        EXPECT_FALSE(morelhost::ParseTickStatus(b.text, st, &why)) << b.text;
        EXPECT_NE(std::string::npos, why.find(b.why)) << why;
    }
}

// A library that needs 5,000 bytes: -1 until the buffer holds them.
int LongStatus(char* buf, int size) {
    std::string text = "file=q.csv\nreading=whole\nwarning=" + std::string(5000, 'w') + "\n";
    // The text is 11 + 14 + 8 + 5000 + 1 = 5034 bytes, so with its closing NUL it needs a size of
    // 5035. The length returned leaves the NUL out.
    if ((int)text.size() + 1 > size) return -1;
    memcpy(buf, text.c_str(), text.size() + 1);
    return (int)text.size();
}
int NeverEnough(char*, int) { return -1; }

TEST(TickStatus, AsksWithALargerBufferWhileTheLibraryAnswersTooSmall) {
    TickStatus st;
    std::string why;
    ASSERT_TRUE(morelhost::AskTickStatus(LongStatus, st, &why)) << why;
    EXPECT_EQ(5000u, st.warning.size());
    // A library that is never satisfied must end in a refusal that names the limit, not in endless
    // growth.
    EXPECT_FALSE(morelhost::AskTickStatus(NeverEnough, st, &why));
    EXPECT_NE(std::string::npos, why.find("1 MiB")) << why;
}

// Below a second in milliseconds, else in the whole units check uses for every age.
TEST(TickStatus, DurationsInHumanUnits) {
    // At most two units are shown and the rest is dropped: 183600000 ms is 51 h, so 2 d 3 h, and
    // the last 2 min 1 s of the 20821 d row vanish. Zero and negative spans both read 0 s.
    const struct {
        long long ms;
        const char* text;
    } cases[] = {{0, "0 s"},           {850, "850 ms"},         {42000, "42 s"}, {200000, "3 min 20 s"},
                 {183600000, "2 d 3 h"}, {1798970521000LL, "20821 d 10 h"}, {-5, "0 s"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, morelhost::HumanMilliseconds(c.ms)) << c.ms;
}

}  // namespace
