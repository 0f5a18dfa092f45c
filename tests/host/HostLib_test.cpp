// The host library: its records and text helpers, and the built plug-in loaded once
// in this process with its log lines read from memory.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "HostLib.h"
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
