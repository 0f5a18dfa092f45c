// The host library: its records and text helpers, and the built plug-in loaded once
// in this process with its log lines read from memory.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "HostLib.h"
#include "PrettyXml.h"
#include "TerminalText.h"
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
