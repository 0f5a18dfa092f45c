// morel-host as the trading server would be: function table, single calls, the reply
// field, failures, the log file, and batches on several threads.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Harness.h"

using harness::RunHost;
using harness::RunResult;

namespace {

// A folder with a configuration but no database: enough for calls that never reach it.
std::string ConfigOnlyWorkdir(const std::string& name) {
    std::string dir = harness::MakeWorkdir(name);
    harness::Config cfg;
    // The path is inside the new folder and nothing here creates the file, so a test that uses
    // this folder must stay with calls that need no data.
    cfg.dbname = dir + "/none.db";
    harness::WriteConfig(dir, cfg);
    return dir;
}

// It stops before the code's value, so it matches a reply that reports success as well as one that
// reports an error. Tests that care about the code spell it out.
const char kEnvelopeStart[] = "<out><ErrorMsg code=";

}  // namespace

TEST(HostProgram, FunctionsListsTheThreeFunctionsWithVersionWord) {
    // The whole output is compared, so the order by number and the single blanks between the
    // columns are part of what callers may rely on.
    RunResult r = RunHost(ConfigOnlyWorkdir("functions"), {"functions"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("1202 20090806 get_instance_detail2\n"
              "1204 20090806 get_pcf_info\n"
              "1205 20090806 get_purchasing_info\n",
              r.out);
}

TEST(HostProgram, CallAnswersTheEnvelopeAsUtf8AndAsRawGbk) {
    std::string dir = harness::SampleWorkdir("call");
    RunResult raw = RunHost(dir, {"--raw", "call", "get_pcf_info", "X|1"});
    RunResult utf8 = RunHost(dir, {"call", "get_pcf_info", "X|1"});
    ASSERT_EQ(0, raw.exitCode) << raw.err;
    ASSERT_EQ(0, utf8.exitCode) << utf8.err;
    EXPECT_EQ(0u, raw.out.find(kEnvelopeStart)) << raw.out;
    // Without this guard a shorter output would make size() - 7 wrap round to a huge position, and
    // substr would throw. Seven is the six characters of the closing tag and the line end.
    ASSERT_GE(raw.out.size(), 7u);
    EXPECT_EQ("</out>\n", raw.out.substr(raw.out.size() - 7));
    // The default output is the same reply converted from GBK.
    EXPECT_EQ(harness::ToUtf8(raw.out), utf8.out);
    // The program adds one line end to the reply, and harness::Call gives the reply without it, so
    // the last byte is dropped before comparing.
    EXPECT_EQ(raw.out.substr(0, raw.out.size() - 1), harness::Call(dir, "get_pcf_info", "X|1"));
}

TEST(HostProgram, ShowFieldsGivesTheReplyWidth) {
    // With --eof the plug-in reads nothing and answers an empty out_param of width 1.
    RunResult eof = RunHost(ConfigOnlyWorkdir("eof"), {"--show-fields", "--eof", "call", "get_pcf_info", "X|1"});
    ASSERT_EQ(0, eof.exitCode) << eof.err;
    // The first line end closes the field's line and the second follows the empty reply.
    EXPECT_EQ("out_param S 1 4\n\n", eof.out);

    std::string dir = harness::SampleWorkdir("width");
    // The raw form is needed here: the width counts the bytes of the reply as the plug-in gave it,
    // and a conversion to UTF-8 can change their number.
    RunResult r = RunHost(dir, {"--raw", "--show-fields", "call", "get_pcf_info", "X|1"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    size_t eol = r.out.find('\n');
    ASSERT_NE(std::string::npos, eol);
    ASSERT_EQ('\n', r.out.back());
    // The value lies between the first line end and the last one. For the output "out_param S 1
    // 4\n\n" the size is 17 and eol is 15, which leaves a length of 0.
    std::string value = r.out.substr(eol + 1, r.out.size() - eol - 2);
    EXPECT_EQ(0u, value.find(kEnvelopeStart)) << value;
    // The width is one more than the number of bytes in the reply, which agrees with the width of
    // 1 shown for an empty one.
    EXPECT_EQ("out_param S " + std::to_string(value.size() + 1) + " 4", r.out.substr(0, eol));
}

// The status tells the kind of failure: 2 for a command line or an input that cannot be used, 3
// for a library that cannot be loaded or lacks exports, 4 for a function the table does not hold.
// A new kind of failure needs a row here.
TEST(HostProgram, FailuresExitWithTheirStatusAndOneLineReason) {
    std::string dir = ConfigOnlyWorkdir("failures");
    // A bad command line adds one line of short usage after its reason.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* reasonPart;
    } cases[] = {
        {{"--lib", dir + "/missing.so", "functions"}, 3, "cannot load library"},
        {{"--lib", harness::BinDir() + "/libtickport.so", "functions"}, 3, "lacks the export(s) OnLoad"},
        {{"call", "no_such_function", "x"}, 4,
         "unknown function no_such_function; known: 1202 get_instance_detail2, 1204 get_pcf_info, 1205 get_purchasing_info"},
        {{"call", "9999", "x"}, 4, "unknown function 9999; known: 1202"},
        {{"call", "get_pcf_info"}, 2, "takes 2 argument"},
        {{"call", "get_pcf_info", "@" + dir + "/missing.txt"}, 2, "cannot read parameter file"},
        {{"call", "get_pcf_info", "X|1", "--corp", "12x"}, 2, "bad value for --corp"},
        {{"--frobnicate", "functions"}, 2, "unknown option --frobnicate"},
        {{"-x", "functions"}, 2, "unknown option -x"},
        {{"functions", "--lib"}, 2, "--lib needs a value"},
        {{"--json=yes", "functions"}, 2, "--json=yes: the option takes no value"},
        {{"--", "--version"}, 2, "unknown command --version"},
        {{"--log-stderr", "loud", "functions"}, 2, "bad value for --log-stderr"},
        {{"--key", "k", "functions"}, 2, "--key is for encrypt and decrypt"},
        {{"encrypt", "seventeen-chars-1"}, 2, "at most 16"},
        {{"decrypt", "ABC"}, 2, "it must have 32"},
        {{"dance"}, 2, "unknown command"},
        {{}, 2, "no command"},
        {{"batch", dir + "/missing.txt"}, 2, "cannot read batch file"},
        {{"--workdir", dir + "/no/such/folder", "functions"}, 2, "cannot change to folder"},
    };
    for (const auto& c : cases) {
        RunResult r = RunHost(dir, c.args);
        // One case has no arguments at all, and reading args[0] of an empty vector would be
        // undefined.
        std::string shown = c.args.empty() ? "(none)" : c.args[0] + " ...";
        EXPECT_EQ(c.exitCode, r.exitCode) << shown;
        std::vector<std::string> lines = harness::SplitAt(r.err, '\n');
        // Only status 2 is followed by the usage line, so it has two lines where the others have
        // one. The assertion also protects lines[0] and lines[1] below.
        ASSERT_EQ(c.exitCode == 2 ? 2u : 1u, lines.size()) << shown << ": " << r.err;
        EXPECT_NE(std::string::npos, lines[0].find(c.reasonPart)) << shown << ": " << r.err;
        if (c.exitCode == 2) { EXPECT_EQ(0u, lines[1].find("usage: morel-host")) << shown << ": " << r.err; }
        // A caller that reads standard output must find nothing there after a failure, not even
        // part of a reply.
        EXPECT_EQ("", r.out) << shown;
    }
}

TEST(HostProgram, WithoutTheLogComponentCallsStillAnswer) {
    std::string dir = harness::SampleWorkdir("no-dlog");
    RunResult r = RunHost(dir, {"--raw", "--no-dlog", "call", "get_pcf_info", "X|1"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(0u, r.out.find(kEnvelopeStart)) << r.out;
    EXPECT_EQ("", harness::HostLog(dir));
}

TEST(HostProgram, LogLinesCarryTimeLevelAndTheTextAsGiven) {
    std::string dir = harness::SampleWorkdir("log", 0);
    // The department is negative on purpose: "-9" after --dept is taken as its value and not as an
    // option. Both numbers come back in the record looked for at the end.
    RunResult r = RunHost(dir, {"call", "get_pcf_info", "X|1", "--corp", "7", "--dept", "-9"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    std::string log = harness::HostLog(dir);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ('\n', log.back());
    // A text may hold line ends of its own; every line that starts a record has the form.
    const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}");
    // This is the stamp followed by a blank, one of five level words, a blank and the text. The
    // log's first line must have this form, since no record can be continued from before it.
    const std::regex form("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (DEBUG|INFO|WARN|ERROR|FATAL) .*");
    std::vector<std::string> lines = harness::SplitAt(log, '\n');
    EXPECT_TRUE(std::regex_match(lines[0], form)) << harness::ToUtf8(lines[0]);
    for (const auto& line : lines)
        if (line.size() >= 23 && std::regex_match(line.substr(0, 23), stamp)) {
            // The stamp takes 23 characters: 10 for the day, a blank and 12 for the time with
            // milliseconds. Lines that do not begin with one continue a record's text and are
            // passed over.
            EXPECT_TRUE(std::regex_match(line, form)) << harness::ToUtf8(line);
        }
    // The text after the level word is the plug-in's, byte for byte (GBK), as one record.
    auto hasRecord = [&](const std::string& levelAndText) {
        // Position 24 is just behind the stamp and its blank, so the level word and the text are
        // compared as a whole and a record with anything added does not count.
        for (const auto& line : lines)
            if (line.size() > 24 && std::regex_match(line.substr(0, 23), stamp) && line.substr(24) == levelAndText)
                return true;
        return false;
    };
    EXPECT_TRUE(hasRecord("DEBUG 功能函数get_pcf_info注册成功"));
    EXPECT_TRUE(hasRecord("DEBUG [get_pcf_info][公司id=7][部门id=-9]输入参数(in_param): X|1")) << harness::ToUtf8(log);
}

TEST(HostProgram, BatchAnswersInFileOrderAndAgreesAcrossThreads) {
    std::string dir = harness::SampleWorkdir("batch", 3);
    // The instance detail of the sample's first instance spans several lines.
    harness::WriteFile(dir + "/calls.txt",
                       "# a comment, then a blank line\n\n"
                       "get_pcf_info\tX|1\r\n"
                       "get_instance_detail2\t3001\n"
                       "get_pcf_info\t510050|1\n");
    // Of the five lines in the file three are calls. Each is first made in a run of its own to get
    // the expected reply, so a carriage return left on the first call's parameter, or a comment
    // taken for a call, would show as a difference.
    std::vector<std::string> alone = {harness::Call(dir, "get_pcf_info", "X|1"),
                                      harness::Call(dir, "get_instance_detail2", "3001"),
                                      harness::Call(dir, "get_pcf_info", "510050|1")};
    // Replies may hold line ends of their own, so they are parted at the NUL that --print0 puts
    // behind each. For "a\0b\0" the result is a and b with from at 4, the size; bytes behind the
    // last NUL would leave from short of it and fail.
    auto replies = [](const std::string& out) {
        std::vector<std::string> v;
        size_t from = 0;
        for (size_t nul; (nul = out.find('\0', from)) != std::string::npos; from = nul + 1)
            v.push_back(out.substr(from, nul - from));
        EXPECT_EQ(out.size(), from) << "output does not end with a reply";
        return v;
    };

    RunResult one = RunHost(dir, {"--raw", "--print0", "batch", "calls.txt"});
    ASSERT_EQ(0, one.exitCode) << one.err;
    EXPECT_EQ(alone, replies(one.out));

    RunResult many =
        RunHost(dir, {"--raw", "--print0", "batch", "calls.txt", "--threads", "4", "--repeat", "3", "--check"});
    ASSERT_EQ(0, many.exitCode) << many.err;
    std::vector<std::string> got = replies(many.out);
    // Four threads each go through the three calls three times: 4 * 3 * 3 = 36 replies, the same
    // number the summary on stderr must name. The assertion comes first because the loop compares
    // whatever number of replies it finds.
    ASSERT_EQ(4u * 3u * alone.size(), got.size());
    // The replies come out in whole rounds of the file, never mixed between threads, so the index
    // modulo 3 gives the call. Reply 7, for example, must equal alone[1].
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(alone[i % alone.size()], got[i]) << "reply " << i;
    EXPECT_NE(std::string::npos, many.err.find("36 calls, 4 thread(s)")) << many.err;

    harness::WriteFile(dir + "/bad.txt", "get_pcf_info\tX|1\nget_nothing\tX\n");
    RunResult bad = RunHost(dir, {"batch", "bad.txt"});
    EXPECT_NE(0, bad.exitCode);
    EXPECT_NE(std::string::npos, bad.err.find("line 2: unknown function get_nothing")) << bad.err;
    // The first line is a good call, yet no reply to it is printed: one unknown function anywhere
    // in the file keeps the whole batch from answering.
    EXPECT_EQ("", bad.out);
}

TEST(HostProgram, LogLevelDecidesWhetherTheWrapperLinesReachTheLog) {
    // Literals are GBK, like the log.
    const std::string input = "[get_pcf_info][公司id=5][部门id=6]输入参数(in_param): 510050|1001";
    // The text is cut behind the code, and the next one before the measured time, because what
    // follows differs with the data or from run to run.
    const std::string output = "[get_pcf_info]输出参数(out_param): <out><ErrorMsg code=\"0\"";
    const std::string timing = "[get_pcf_info]执行时间: ";
    struct Case {
        int level;
        bool delivered;
    } cases[] = {{0, true}, {3, false}};
    for (const Case& c : cases) {
        // Each level has a folder of its own, so a line found or missed at level 3 cannot come
        // from the log of the run at level 0.
        std::string dir = harness::SampleWorkdir("loglevel-" + std::to_string(c.level), c.level);
        RunResult r = RunHost(dir, {"--raw", "call", "get_pcf_info", "510050|1001", "--corp", "5", "--dept", "6"});
        ASSERT_EQ(0, r.exitCode) << r.err;
        // The reply must be a success at both levels; the level may change what is logged but not
        // what is answered.
        EXPECT_EQ(0u, r.out.find("<out><ErrorMsg code=\"0\"")) << r.out.substr(0, 200);
        EXPECT_EQ(c.delivered, harness::LogHas(dir, input)) << "level " << c.level;
        EXPECT_EQ(c.delivered, harness::LogHas(dir, output)) << "level " << c.level;
        EXPECT_EQ(c.delivered, harness::LogHas(dir, timing)) << "level " << c.level;
    }
}

TEST(HostProgram, FailAndJsonReportEachReplysCode) {
    std::string dir = harness::SampleWorkdir("fail-json");
    struct Case {
        std::vector<std::string> args;
        // Without --fail an answered call exits with 0 whatever code its reply carries. With it, a
        // reply whose code is not 0, or that has none, gives 5.
        int plain, withFail;  // exit status without and with --fail
    } cases[] = {
        {{"call", "get_pcf_info", "510050|1001"}, 0, 0},
        {{"call", "1204", "510050|1001"}, 0, 0},
        {{"call", "get_instance_detail2", "999999"}, 0, 5},
        {{"--eof", "call", "1202", "3002"}, 0, 5},  // an empty reply carries no code 0
    };
    for (const Case& c : cases) {
        // Every case ends with the function and its parameter, even the one that starts with
        // --eof, so counting from the end names the call.
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        RunResult r = RunHost(dir, c.args);
        EXPECT_EQ(c.plain, r.exitCode) << r.err;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--fail");
        EXPECT_EQ(c.withFail, RunHost(dir, args).exitCode);
    }

    harness::WriteFile(dir + "/calls.txt", "1204\t510050|1001\nget_instance_detail2\t999999\n");
    EXPECT_EQ(0, RunHost(dir, {"batch", "calls.txt"}).exitCode);
    // Only the second of the two calls fails, and that is enough for status 5. Both documents are
    // still printed, so a failed reply does not stop the batch.
    RunResult batch = RunHost(dir, {"--fail", "--json", "batch", "calls.txt"});
    EXPECT_EQ(5, batch.exitCode) << batch.err;
    std::vector<std::string> lines = harness::SplitAt(batch.out, '\n');
    ASSERT_EQ(2u, lines.size()) << batch.out;
    const std::string ok = harness::ToUtf8("正常");  // the documents are UTF-8, the literal GBK
    // One document per line, the reply's code a number.
    const nlohmann::json pcf = nlohmann::json::parse(lines[0], nullptr, false);
    // The parse is told not to throw, so text that is not JSON gives a discarded value. That is no
    // object, and the test stops here with the line shown.
    ASSERT_TRUE(pcf.is_object()) << lines[0].substr(0, 300);
    EXPECT_EQ("get_pcf_info", pcf.value("function", ""));
    // Comparing with a JSON number makes the type count as well: a code written as the text "0"
    // would not be equal.
    EXPECT_EQ(nlohmann::json(0), pcf["code"]);
    EXPECT_EQ(ok, pcf.value("msg", ""));
    EXPECT_TRUE(pcf["ms"].is_number());
    EXPECT_EQ(0u, pcf.value("reply", "").find("<out><ErrorMsg code=\"0\" msg=\"" + ok + "\"/><pcf code=\"510050\">"));
    const nlohmann::json failed = nlohmann::json::parse(lines[1], nullptr, false);
    EXPECT_EQ("get_instance_detail2", failed.value("function", "")) << lines[1];
    EXPECT_EQ(nlohmann::json(-1), failed["code"]) << lines[1];
    // Threads print the same documents.
    RunResult threads = RunHost(dir, {"--json", "batch", "calls.txt", "--threads", "2"});
    // Two threads with two calls each give four documents, and since each is one line, counting
    // lines is enough.
    EXPECT_EQ(4u, harness::SplitAt(threads.out, '\n').size()) << threads.out;

    // start: OnStart answers -1 without a listener.
    RunResult start = RunHost(dir, {"--fail", "start"});
    EXPECT_EQ(5, start.exitCode);
    EXPECT_EQ("-1\n", start.out);
}

TEST(HostProgram, StandardOutputCarriesRepliesOnlyAndFailuresShowOnStderr) {
    // No if-config.xml: the library prints its own message on standard output, the log
    // lines name the cause, and the reply is the only thing on stdout.
    std::string empty = harness::MakeWorkdir("no-config");
    RunResult r = RunHost(empty, {"--raw", "call", "get_pcf_info", "510050|1001"});
    // The reply reports -1 and the status is still 0, because --fail was not given.
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(0u, r.out.find("<out><ErrorMsg code=\"-1\"")) << r.out;
    // The library's own message must not add a second line here; it is looked for on stderr next.
    EXPECT_EQ(1u, harness::SplitAt(r.out, '\n').size()) << r.out;
    // Standard error mixes two encodings: what the library prints passes through as GBK, while the
    // log lines the host repeats there are converted to UTF-8. That is why only the latter
    // expectations use ToUtf8.
    EXPECT_NE(std::string::npos, r.err.find("[CQZLog::GetPerfomConfig]出现严重异常！")) << r.err;  // GBK, as printed
    EXPECT_NE(std::string::npos,
              r.err.find("morel-host: log FATAL " + harness::ToUtf8("[CQrySQL::Connect]打开配置文件if-config.xml错误！")))
        << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("morel-host: log ERROR " + harness::ToUtf8("[CQrySQL::Connect]读取数据库配置失败，配置文件:")))
        << r.err;
    RunResult quiet = RunHost(empty, {"--log-stderr", "none", "call", "get_pcf_info", "510050|1001"});
    EXPECT_EQ(std::string::npos, quiet.err.find("morel-host: log")) << quiet.err;
    RunResult fatalOnly = RunHost(empty, {"--log-stderr", "fatal", "call", "get_pcf_info", "510050|1001"});
    // The option sets the lowest level shown, so "fatal" drops the ERROR line and keeps the FATAL
    // one that the same failure writes.
    EXPECT_EQ(std::string::npos, fatalOnly.err.find("morel-host: log ERROR")) << fatalOnly.err;
    EXPECT_NE(std::string::npos, fatalOnly.err.find("morel-host: log FATAL")) << fatalOnly.err;

    // A database that refuses the account: the library ends the process (exit -1), and
    // its last line is on stderr.
    std::string refused = harness::MakeWorkdir("refused");
    harness::Config cfg;
    cfg.dbname = refused + "/none.db";
    harness::WriteConfig(refused, cfg);
    RunResult ended = RunHost(refused, {"call", "1204", "510050|1001"});
    // A process that ends with exit(-1) is seen with status 255, as only the low eight bits are
    // kept. It is none of the host's own statuses, so a caller can tell the two apart.
    EXPECT_EQ(255, ended.exitCode);
    EXPECT_EQ("", ended.out);
    std::vector<std::string> errLines = harness::SplitAt(ended.err, '\n');
    // Calling back() on an empty vector would be undefined, so a run that printed nothing has to
    // stop here.
    ASSERT_FALSE(errLines.empty());
    EXPECT_EQ(0u, errLines.back().find("morel-host: log ERROR terrible Error ORA-")) << ended.err;
}

TEST(HostProgram, ParameterFromAFileOrStandardInput) {
    std::string dir = harness::SampleWorkdir("parameter");
    const std::string direct = harness::Call(dir, "get_pcf_info", "510050|1001");
    // The line end behind the parameter belongs to the file and not to the value. If it were
    // passed on, the reply could differ from the direct call's.
    harness::WriteFile(dir + "/param.txt", "510050|1001\r\n");
    RunResult file = RunHost(dir, {"--raw", "call", "get_pcf_info", "@param.txt"});
    EXPECT_EQ(direct + "\n", file.out);
    // The shell gets the program's path as $0, and the quotes keep it whole if it holds blanks.
    // The function is given by number here and by name above, and both must give the same reply.
    RunResult piped = harness::RunProgram(
        {"/bin/sh", "-c", "printf '510050|1001\\n' | \"$0\" --raw --workdir . call 1204 -", harness::BinDir() + "/morel-host"},
        dir);
    EXPECT_EQ(0, piped.exitCode) << piped.err;
    EXPECT_EQ(direct + "\n", piped.out);
}

TEST(HostProgram, EncryptAndDecryptWithTheLibrarysCipher) {
    std::string dir = harness::MakeWorkdir("cipher");
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"encrypt", "abc"}, "936ED703FAADF6D68032040552BCDBA0\n"},  // the built-in key
        {{"encrypt", "--key", "", "abc"}, "936ED703FAADF6D68032040552BCDBA0\n"},
        {{"decrypt", "936ED703FAADF6D68032040552BCDBA0"}, "abc\n"},
        {{"decrypt", "--key", "PiCkLeJaRdOg", "936ed703faadf6d68032040552bcdba0"}, "abc\n"},
    };
    // The cases also fix the form of the text: encrypt writes its 32 hex digits in upper case, and
    // decrypt takes them in lower case too.
    for (const Case& c : cases) {
        RunResult r = RunHost(dir, c.args);
        EXPECT_EQ(0, r.exitCode) << c.args[0] << ": " << r.err;
        EXPECT_EQ(c.out, r.out) << c.args[0];
    }
    // Sixteen characters is the longest text encrypt takes. The result still has 32 digits, 33
    // characters with the line end, which substr(0, 32) removes before the text goes back to
    // decrypt.
    RunResult enc = RunHost(dir, {"encrypt", "--key", "other", "sixteen-chars-16"});
    ASSERT_EQ(33u, enc.out.size());
    EXPECT_EQ("sixteen-chars-16\n", RunHost(dir, {"decrypt", "--key", "other", enc.out.substr(0, 32)}).out);
    // After all these runs in the folder there is no log file, so the cipher commands must not
    // open one under the default name.
    EXPECT_FALSE(std::filesystem::exists(dir + "/morel-host.log"));
}

TEST(HostProgram, HelpAndVersion) {
    std::string dir = harness::MakeWorkdir("help");
    for (const char* flag : {"-h", "--help"}) {
        RunResult r = RunHost(dir, {flag});
        EXPECT_EQ(0, r.exitCode) << flag;
        EXPECT_EQ(0u, r.out.find("usage: morel-host")) << flag;
        EXPECT_NE(std::string::npos, r.out.find("check [--json] [--quiet] [--strict]")) << flag;
        // Help that was asked for is a normal result and goes to standard output, unlike the short
        // usage line after a bad command line, which goes to stderr.
        EXPECT_EQ("", r.err) << flag;
    }
    // check and call have texts of their own, wherever the option stands.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", "--help"}, {"--help", "check"}, {"call", "-h"}}) {
        RunResult r = RunHost(dir, args);
        EXPECT_EQ(0, r.exitCode);
        // The option may stand before or behind the command, so both places are searched for
        // "call". The two usage texts share their start up to the bracket, and the rest tells
        // which one was printed.
        EXPECT_EQ(0u, r.out.find("usage: morel-host [" + std::string(args[0] == "call" || args[1] == "call" ? "options] call" : "--lib PATH] [--workdir DIR] check")))
            << r.out;
    }
    RunResult v = RunHost(dir, {"--version"});
    // The pattern below must match the whole output with its line end. The commit part may be
    // absent, and "-dirty" can stand only behind a commit.
    EXPECT_EQ(0, v.exitCode);
    // The project's version, the commits since it was set, the commit.
    EXPECT_TRUE(std::regex_match(v.out, std::regex("morel-host [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+(-g[0-9a-f]+(-dirty)?)?\n")))
        << v.out;
}

TEST(HostProgram, OptionsTakeTheirValueEitherWayAnywhereAndDashDashEndsThem) {
    std::string dir = harness::MakeWorkdir("options");
    const std::string expected = RunHost(dir, {"encrypt", "--key", "other", "abc"}).out;
    // Without this check two runs that both failed would compare equal as empty outputs.
    ASSERT_EQ(33u, expected.size());
    // These are the joined form, the option before the command, and the option behind the text.
    // Each must give the same digits as the separate form behind the command.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"encrypt", "--key=other", "abc"}, {"--key", "other", "encrypt", "abc"}, {"encrypt", "abc", "--key=other"}}) {
        RunResult r = RunHost(dir, args);
        EXPECT_EQ(0, r.exitCode) << args[1] << ": " << r.err;
        EXPECT_EQ(expected, r.out) << args[1];
    }
    // A text that starts with '-' follows "--"; without it, it is an option.
    RunResult enc = RunHost(dir, {"encrypt", "--", "-abc"});
    ASSERT_EQ(0, enc.exitCode) << enc.err;
    EXPECT_EQ("-abc\n", RunHost(dir, {"decrypt", enc.out.substr(0, 32)}).out);
    // Without "--" the same text is read as an unknown option, so the run ends with the status of
    // a bad command line instead of encrypting it.
    EXPECT_EQ(2, RunHost(dir, {"encrypt", "-abc"}).exitCode);
}
