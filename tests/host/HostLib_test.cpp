// The host library: its records and text helpers, and the built plug-in loaded once
// in this process with its log lines read from memory.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "HostLib.h"
#include "PrettyXml.h"
#include "SessionClock.h"
#include "TerminalText.h"
#include "support/AllocationFault.h"
#include "support/Harness.h"

using namespace morelhost;

TEST(HostLib, RequestAnswersEmptyTextAndZeroForMissingFields) {
    Request r("X|1", 5, 6);
    EXPECT_STREQ("X|1", r.GetStr("in_param"));
    EXPECT_EQ(5, r.GetInt("corporationId"));
    EXPECT_EQ(6, r.GetInt("departmentId"));
    ASSERT_NE(nullptr, r.GetStr("no_field"));
    EXPECT_STREQ("", r.GetStr("no_field"));
    EXPECT_EQ(0, r.GetInt("no_field"));
    EXPECT_EQ(0, r.IsEof());
}

TEST(HostLib, PrettyXmlIndentsElementsAndLeavesTextsAlone) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<out><ErrorMsg code=\"0\" msg=\"a > b\"/><pcf><stock a='1'/><n>x y</n></pcf></out>",
         "<out>\n  <ErrorMsg code=\"0\" msg=\"a > b\"/>\n  <pcf>\n    <stock a='1'/>\n    <n>x y</n>\n  </pcf>\n</out>"},
        {"<?xml version=\"1.0\"?>\n<a>\n <b></b>\n</a>", "<?xml version=\"1.0\"?>\n<a>\n  <b></b>\n</a>"},
        {"<a><!-- c --><b>1</b></a>", "<a>\n  <!-- c -->\n  <b>1</b>\n</a>"},
        {"", ""},
        {"plain text", "plain text"},
        {"<a><b attr=\"unclosed", "<a><b attr=\"unclosed"},  // not XML: as it came
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, PrettyXml(c.in)) << c.in;
}

TEST(HostLib, TerminalTextShowsControlCharactersAsEscapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain \xE6\xAD\xA3\xE5\xB8\xB8 text", "plain \xE6\xAD\xA3\xE5\xB8\xB8 text"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("a\0b\r\n\t", 6), "a\\x00b\\x0d\\x0a\\x09"},
        {"del\x7f", "del\\x7f"},
        {"csi \xC2\x9B" "31m nel \xC2\x85", "csi \\u009b31m nel \\u0085"},  // C1 controls, UTF-8
        {"nbsp \xC2\xA0 and a cut \xC2", "nbsp \xC2\xA0 and a cut \xC2"},    // not controls
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, TerminalText(c.in)) << c.in;
}

TEST(HostLib, WrapTextBreaksAtBlanksCountsWideCharactersTwiceAndCutsLongWords) {
    const std::string wide = "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93";  // three CJK characters, 6 columns
    struct Case {
        std::string in;
        size_t width;
        std::vector<std::string> out;
    } cases[] = {
        {"ok    plugin: loads", 0, {"ok    plugin: loads"}},  // 0: never broken
        {"fail  db.limited: refused -> start the server", 24,
         {"fail  db.limited:", "      refused -> start", "      the server"}},
        {"warn  x: " + wide + " " + wide + " " + wide, 22, {"warn  x: " + wide + " " + wide, "      " + wide}},
        {"ok    p: /a/very/long/path/without/blanks", 20,
         {"ok    p:", "      /a/very/long/p", "      ath/without/bl", "      anks"}},
        {"short", 40, {"short"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, WrapText(c.in, c.width, 6)) << c.in;
}

TEST(HostLib, DurationsInHumanUnits) {
    const struct {
        long seconds;
        const char* text;
    } cases[] = {{0, "0 s"}, {59, "59 s"}, {61, "1 min 1 s"}, {3600, "1 h 0 min"}, {7325, "2 h 2 min"},
                 {86400 * 3 + 3600 * 4 + 5, "3 d 4 h"}, {1798970521, "20821 d 10 h"}, {-5, "0 s"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, HumanDuration(c.seconds)) << c.seconds;
}

// The session hours read in the zone given: the same moment is inside a session in one
// zone and after the close in another.
TEST(HostLib, SessionHoursAreReadInTheZoneGiven) {
    const struct {
        const char* text;
        bool ok;
        int minutes;
    } zones[] = {{"+08:00", true, 480}, {"UTC+8", true, 480}, {"-05:30", true, -330}, {"UTC", true, 0},
                 {"+8:0", false, 0},    {"08:00", false, 0},  {"+15", false, 0},      {"", false, 0}};
    for (const auto& z : zones) {
        SessionZone zone;
        EXPECT_EQ(z.ok, ParseSessionZone(z.text, &zone)) << z.text;
        if (z.ok) {
            EXPECT_FALSE(zone.local) << z.text;
            EXPECT_EQ(z.minutes, zone.minutes) << z.text;
        }
    }
    SessionZone local;
    EXPECT_TRUE(ParseSessionZone("local", &local) && local.local);

    // Wednesday 2027-01-06 02:00 UTC: 10:00 in UTC+8 (a session), 02:00 in UTC (none).
    const time_t now = 1799200800, written = now - 600;
    EXPECT_EQ(600, QuoteLag(now, written, SessionZone{false, 480}));
    EXPECT_EQ("UTC+08:00", ZoneName(SessionZone{false, 480}, now));
    EXPECT_EQ("UTC-05:30", ZoneName(SessionZone{false, -330}, now));
    // In UTC the last close was Tuesday 15:00, eleven hours before: a file written after it is not late.
    EXPECT_EQ(-(11 * 3600 - 600), QuoteLag(now, written, SessionZone{false, 0}));
    // On Saturday 10:00 in UTC+8 the last close is Friday's 15:00 (07:00 UTC).
    EXPECT_EQ(191400, QuoteLag(now + 3 * 86400, written, SessionZone{false, 480}));
}

TEST(HostLib, GbkToUtf8MarksBytesThatAreNotGbk) {
    EXPECT_EQ("\xE6\xAD\xA3\xE5\xB8\xB8", GbkToUtf8("\xD5\xFD\xB3\xA3"));
    EXPECT_EQ("ab\xEF\xBF\xBD", GbkToUtf8("ab\x81"));  // a lead byte cut off at the end
    EXPECT_EQ("", GbkToUtf8(""));
}

TEST(HostLib, LoadsThePluginOnceAndKeepsItsLogLinesInMemory) {
    // The plug-in's logger reads if-config.xml of the working folder at its first use.
    std::string dir = harness::SampleWorkdir("inprocess", 0);
    ASSERT_EQ(0, chdir(dir.c_str()));
    HostOptions options;
    options.libPath = MOREL_PLUGIN_PATH;
    options.logPath = dir + "/inprocess.log";
    static Host* host = new Host(options);  // the plug-in keeps its registry for the process's life
    std::string error;
    ASSERT_TRUE(host->Open(&error)) << error;
    ASSERT_EQ(3u, host->Functions().size());
    EXPECT_EQ("Feb  8 2018", host->GetPlugin().Version());

    std::string first = host->CallOut("get_pcf_info", "X|1", 3, 4);
    EXPECT_EQ(0u, first.find("<out><ErrorMsg code=")) << first;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(first, host->CallOut("get_pcf_info", "X|1", 3, 4));

    std::vector<LogLine> lines = host->Log().TakeLines();
    bool sawInput = false;
    for (const auto& l : lines) {
        EXPECT_EQ(getpid(), (pid_t)l.context);
        EXPECT_EQ(FormatLogLine(l.line.substr(0, 23), l.level, l.text), l.line);
        if (l.text == "[get_pcf_info][公司id=3][部门id=4]输入参数(in_param): X|1") sawInput = true;
    }
    EXPECT_TRUE(sawInput);
    EXPECT_EQ(1, host->GetRegistry().LookupCount("cloud.dlog"));
    // The file holds the same lines as the memory, in the same order.
    std::string file;
    for (const auto& l : lines) file += l.line;
    EXPECT_EQ(file, harness::ReadFile(options.logPath));
}

// A log deleted, then rotated (renamed away), while the host runs: each next line lands
// in a new file of the name, the rotated file keeps what it had.
TEST(HostLib, LogLinesLandInANewFileAfterTheLogIsDeletedOrRotated) {
    const std::string dir = harness::MakeWorkdir("log-rotate");
    const std::string path = dir + "/morel-host.log";
    morelhost::LogComponent log;
    ASSERT_TRUE(log.OpenFile(path));
    log.SetNameCheckInterval(0);  // the name looked at before every line
    auto write = [&log](const char* text) {
        ILogRecord* rec = log.NewRecord();
        rec->SetText(text);
        log.Write(0, 3, rec);
        rec->Release();
    };
    write("first");
    std::filesystem::remove(path);
    write("second");
    EXPECT_NE(std::string::npos, harness::ReadFile(path).find("second"));
    std::filesystem::rename(path, path + ".1");
    write("third");
    const std::string now = harness::ReadFile(path), rotated = harness::ReadFile(path + ".1");
    EXPECT_NE(std::string::npos, now.find("third")) << now;
    EXPECT_EQ(std::string::npos, now.find("second")) << now;
    EXPECT_NE(std::string::npos, rotated.find("second")) << rotated;
    EXPECT_EQ(std::string::npos, rotated.find("third")) << rotated;
}

// Memory that runs out inside an export (the logger's creation in GetBizFunctionsInfo,
// the start-up, a business call) never lets an exception reach the host; the logger is
// made at a later use, once memory is back. In a process of its own: the plug-in's
// services are process-wide.
TEST(HostLib, NothingThrownLeavesAnExportWhenMemoryRunsOut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = harness::SampleWorkdir("no-memory", 0);
    auto run = [&dir]() -> int {
        if (chdir(dir.c_str()) != 0) return 2;
        static Plugin* plugin = new Plugin;
        static Registry* registry = new Registry;
        std::string error;
        if (!plugin->Load(MOREL_PLUGIN_PATH, &error)) return 3;
        plugin->SetIKnown(registry);
        BizFunctionInfo info;
        int32_t found = 0;
        long refused = 0;
        {
            AllocationFault fault(0);
            found = plugin->GetBizFunctionsInfo(1, &info);
            refused = fault.Failures();
        }
        if (found != 1 || refused == 0) return 4;
        std::vector<FunctionInfo> functions = plugin->Functions();
        if (functions.size() != 3) return 5;
        Request request("510050|1001", 1, 2);
        Reply reply;
        {
            AllocationFault fault(0);
            found = plugin->GetBizFunctionsInfo(1, &info);
            plugin->OnStart();
            Plugin::Call(functions[1], request, reply);
            refused = fault.Failures();
        }
        if (found != 1 || refused == 0) return 6;
        // Memory back: the next call is answered and logged.
        Reply again;
        Plugin::Call(functions[1], request, again);
        const ReplyField* out = again.Find("out_param");
        return out && out->value.find("<out><ErrorMsg code=\"0\"") == 0 ? 0 : 7;
    };
    EXPECT_EXIT(_exit(run()), ::testing::ExitedWithCode(0), "");
}
