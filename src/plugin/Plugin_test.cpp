// The exported entry points, the function table, the call wrapper and the envelope.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "error/ErrorInfo.h"
#include "plugin/CallWrapper.h"
#include "host/HostInterfaces.h"
#include "host/HostGlobals.h"
#include "platform/Platform.h"
#include "unit/FakeHost.h"
#include "platform/TestSeams.h"

extern "C" {
// These declarations have to be kept in step with Exports.cpp by hand: names with C linkage carry
// no parameter types, so a mismatch would still link.
int32_t GetBizFunctionsInfo(int32_t iIndex, BizFunctionInfo* pInfo);
void SetIKnown(IKnown* pKnown);
const char* GetLibVersion();
}

namespace {

// Taking the lines also empties the fake host's log, so each call returns only what was logged
// since the previous one. The exact line counts below depend on that.
std::vector<fakehost::LogLine> Lines() { return fakehost::Host().log.Take(); }

bool HasLine(const std::vector<fakehost::LogLine>& lines, const std::string& text) {
    for (auto& l : lines)
        if (l.text == text) return true;
    return false;
}

// Each test starts with a freshly installed fake host and a drained log, so lines from
// installation or an earlier test are not counted. The tick hook is cleared in TearDown, which
// runs even after a failed ASSERT, so a manual clock cannot leak into the next test.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakehost::Install();
        Lines();
    }
    void TearDown() override { platform::SetTickCountHook(nullptr); }
};

TEST_F(PluginTest, FunctionTableRows) {
    struct Row {
        int index;
        int number;
        const char* name;
    } rows[] = {{0, 1202, "get_instance_detail2"}, {1, 1204, "get_pcf_info"}, {2, 1205, "get_purchasing_info"}};
    for (const Row& r : rows) {
        BizFunctionInfo info;
        // The non-zero fill exposes a field the call forgets to write: a skipped dwReserved would
        // read 0x5A5A5A5A, not 0.
        memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(1, GetBizFunctionsInfo(r.index, &info));
        EXPECT_EQ(r.number, info.iFunctionNo);
        EXPECT_EQ(20090806u, info.dwVersion);
        EXPECT_NE(nullptr, info.pfnEntry);
        EXPECT_EQ(0u, info.dwReserved);
        EXPECT_STREQ(r.name, info.szName);
        auto lines = Lines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(0, lines[0].level);
        EXPECT_EQ(std::string("功能函数") + r.name + "注册成功", lines[0].text);
        EXPECT_EQ(4242u, lines[0].context);
    }
}

TEST_F(PluginTest, FunctionTableRejectsOtherIndicesAndNullRecord) {
    // 3 is the first index past the table. Comparing the bytes before and after shows that a
    // rejected index leaves the record untouched.
    for (int index : {3, -1, 100}) {
        BizFunctionInfo info;
        memset(&info, 0x5A, sizeof info);
        BizFunctionInfo before = info;
        EXPECT_EQ(0, GetBizFunctionsInfo(index, &info));
        EXPECT_EQ(0, memcmp(&before, &info, sizeof info));
    }
    // A valid index with no record still answers 1, but returns before the registration line is
    // logged, hence the empty log below.
    EXPECT_EQ(1, GetBizFunctionsInfo(1, nullptr));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(PluginTest, SetIKnownKeepsEarlierRegistryOnNull) {
    fakehost::Registry other;
    other.withProcC = false;
    IContext* ctx = g_pContext;
    SetIKnown(&other);
    EXPECT_EQ(&other, g_pKnown);
    EXPECT_EQ(ctx, g_pContext) << "a registry without proc_c leaves the context";
    SetIKnown(nullptr);
    EXPECT_EQ(&other, g_pKnown);
    // This also stops g_pKnown pointing at the local registry before it goes out of scope.
    SetIKnown(&fakehost::Host());
    EXPECT_EQ(&fakehost::Host(), g_pKnown);
    EXPECT_EQ(&fakehost::Host().procC.context, g_pContext);
}

TEST_F(PluginTest, LibVersionIsTheBuildDate) {
    const char* v = GetLibVersion();
    // Compares pointers, not text: repeated calls must return the same static string.
    EXPECT_EQ(v, GetLibVersion());
    EXPECT_STREQ(MOREL_BUILD_DATE[0] ? MOREL_BUILD_DATE : __DATE__, v);
}

// BusinessHandler is a plain function pointer and cannot capture, so the handler passes what it
// received to the test through this global.
std::string g_seenInput;
int32_t EchoHandler(const std::string& in, std::string& out) {
    g_seenInput = in;
    out = "0123456789";
    return 0;
}
int32_t ThrowingHandler(const std::string&, std::string&) { throw std::runtime_error("boom"); }

TEST_F(PluginTest, WrapperReadsRequestAndWritesOneField) {
    fakehost::Request req;
    req.strs["in_param"] = "abc";
    req.ints["corporationId"] = 7;
    req.ints["departmentId"] = 9;
    fakehost::Reply reply;
    EXPECT_EQ(0, CallBusinessFunction("fn", EchoHandler, &req, &reply));
    EXPECT_EQ("abc", g_seenInput);
    ASSERT_EQ(1u, reply.fields.size());
    EXPECT_EQ(1, reply.packs);
    EXPECT_EQ("out_param", reply.fields[0].name);
    EXPECT_EQ('S', reply.fields[0].type);
    EXPECT_EQ(11, reply.fields[0].width) << "byte length of the output plus one";
    EXPECT_EQ(4, reply.fields[0].scale);
    EXPECT_EQ("0123456789", reply.fields[0].value);
    auto lines = Lines();
    EXPECT_TRUE(HasLine(lines, "[fn][公司id=7][部门id=9]输入参数(in_param): abc"));
    EXPECT_TRUE(HasLine(lines, "[fn]输出参数(out_param): 0123456789"));
}

// With the request at its end the handler is not run, so the marker in g_seenInput survives. The
// reply still gets its single field, with width 0 + 1 = 1.
TEST_F(PluginTest, WrapperWithoutDataAnswersEmptyField) {
    fakehost::Request req;
    req.eof = true;
    req.strs["in_param"] = "ignored";
    fakehost::Reply reply;
    g_seenInput = "untouched";
    EXPECT_EQ(0, CallBusinessFunction("fn", EchoHandler, &req, &reply));
    EXPECT_EQ("untouched", g_seenInput);
    ASSERT_EQ(1u, reply.fields.size());
    EXPECT_EQ(1, reply.fields[0].width);
    EXPECT_EQ("", reply.fields[0].value);
    auto lines = Lines();
    ASSERT_EQ(2u, lines.size()) << "no input line, the output and timing lines";
    EXPECT_EQ("[fn]输出参数(out_param): ", lines[0].text);
    EXPECT_EQ(0u, lines[1].text.find("[fn]执行时间: "));
}

uint32_t g_tick;
uint32_t ManualTick() { return g_tick; }
int32_t AdvancingHandler(const std::string&, std::string& out) {
    g_tick = 0x10;  // the counter wraps while the call runs
    out = "x";
    return 0;
}

// The elapsed time must be taken in unsigned 32-bit arithmetic: 0x10 - 0xFFFFFFF0 wraps to 0x20,
// which is 32. The timing line is the last one a call logs.
TEST_F(PluginTest, WrapperTimingSurvivesTickWrap) {
    g_tick = 0xFFFFFFF0u;
    platform::SetTickCountHook(ManualTick);
    fakehost::Request req;
    fakehost::Reply reply;
    CallBusinessFunction("fn", AdvancingHandler, &req, &reply);
    auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("[fn]执行时间: 32", lines.back().text);
}

TEST_F(PluginTest, ExceptionInHandlerAnswersEnvelope) {
    fakehost::Request req;
    req.strs["in_param"] = "x";
    fakehost::Reply reply;
    // The return value stays 0 even when the handler throws; the failure shows only in the reply
    // and the log.
    EXPECT_EQ(0, CallBusinessFunction("fn", ThrowingHandler, &req, &reply));
    ASSERT_EQ(1u, reply.fields.size());
    EXPECT_EQ("<out><ErrorMsg code=\"-1\" msg=\"处理请求发生异常：boom\"/></out>", reply.fields[0].value);
    auto lines = Lines();
    bool fatal = false;
    for (auto& l : lines)
        if (l.level == 4 && l.text.find("boom") != std::string::npos) fatal = true;
    EXPECT_TRUE(fatal);
    EXPECT_EQ("<ErrorMsg code=\"0\" msg=\"正常\"/>", MakeErrorMsgXml()) << "the record was rendered and reset";
}

TEST(ErrorInfoTest, RenderAndReset) {
    // The record outlives a test on the same thread, so it is cleared before the first
    // expectation.
    ResetErrorInfo();
    EXPECT_EQ("<ErrorMsg code=\"0\" msg=\"正常\"/>", MakeErrorMsgXml());
    SetErrorMsg("first");
    SetErrorMsg("second");
    // The later message replaces the earlier one, and rendering clears the record, so the next
    // render is back to code 0.
    EXPECT_EQ("<ErrorMsg code=\"-1\" msg=\"second\"/>", MakeErrorMsgXml());
    EXPECT_EQ("<ErrorMsg code=\"0\" msg=\"正常\"/>", MakeErrorMsgXml());
    // An empty message still counts as an error: the code depends on a message having been set,
    // not on its text.
    SetErrorMsg("");
    EXPECT_EQ("<ErrorMsg code=\"-1\" msg=\"\"/>", MakeErrorMsgXml());
    SetErrorMsg("a<b & \"c\"");
    EXPECT_EQ("<ErrorMsg code=\"-1\" msg=\"a&lt;b &amp; &quot;c&quot;\"/>", MakeErrorMsgXml());
}

TEST(ErrorInfoTest, RecordIsPerThread) {
    ResetErrorInfo();
    SetErrorMsg("main");
    std::string other;
    std::thread t([&] { other = MakeErrorMsgXml(); });
    // The join must come before other is read, since the thread writes it through a reference.
    t.join();
    EXPECT_EQ("<ErrorMsg code=\"0\" msg=\"正常\"/>", other);
    EXPECT_EQ("<ErrorMsg code=\"-1\" msg=\"main\"/>", MakeErrorMsgXml());

    // The records that calls hand back serve the next failures of any thread, clean.
    std::thread([] { SetErrorMsg(std::string(5000, 'x')); }).join();  // ends inside its call
    // Each thread renders before setting anything, so text left by the long message or by the
    // previous round would show up in the first half of the result.
    for (int k = 0; k < 3; ++k) {
        std::thread([&] {
            other = MakeErrorMsgXml();
            SetErrorMsg("t" + std::to_string(k));
            other += MakeErrorMsgXml();
        }).join();
        EXPECT_EQ("<ErrorMsg code=\"0\" msg=\"正常\"/><ErrorMsg code=\"-1\" msg=\"t" + std::to_string(k) + "\"/>",
                  other);
    }
    // The earlier render on this thread reset its record, and the failures set on the other
    // threads must not have reached it.
    EXPECT_EQ("<ErrorMsg code=\"0\" msg=\"正常\"/>", MakeErrorMsgXml());
}

TEST(GbkLiteralTest, ExecutionCharsetIsGbk) {
    const char* s = "正常";
    // Two bytes per character in GBK; the same literal in UTF-8 would be six bytes long.
    ASSERT_EQ(4u, strlen(s));
    // The cast matters where char is signed: 0xD5 would otherwise compare as -43.
    EXPECT_EQ(0xD5, (unsigned char)s[0]);
    EXPECT_EQ(0xFD, (unsigned char)s[1]);
    EXPECT_EQ(0xB3, (unsigned char)s[2]);
    EXPECT_EQ(0xA3, (unsigned char)s[3]);
}

}  // namespace
