// Files without bound: a configuration far larger than any real one (the good file
// followed by NUL bytes, sparse) is refused by its size, through the logger's creation
// in GetBizFunctionsInfo and the connection's read, and the host goes on; the bound
// itself on the platform's reader, at its edge.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigFile.h"
#include "platform/Platform.h"
#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

// The good configuration of the folder followed by NUL bytes up to `size` (a sparse file).
void PadConfig(const std::string& dir, uintmax_t size) { fs::resize_file(dir + "/if-config.xml", size); }

}  // namespace

TEST(FileBounds, ReaderRefusesAFileLongerThanItsBoundWithoutReadingIt) {
    const std::string dir = harness::MakeWorkdir("bound-edge");
    const std::string path = dir + "/f";
    struct Case {
        size_t size;
        uint64_t bound;
        platform::FileFault fault;
    } cases[] = {
        {0, 0, platform::FileFault::kNone},
        {4096, 4096, platform::FileFault::kNone},
        {4097, 4096, platform::FileFault::kTooLarge},
        {(size_t)kMaxConfigBytes, kMaxConfigBytes, platform::FileFault::kNone},
        {(size_t)kMaxConfigBytes + 1, kMaxConfigBytes, platform::FileFault::kTooLarge},
    };
    for (const Case& c : cases) {
        harness::WriteFile(path, std::string(c.size, 'x'));
        std::vector<char> bytes;
        platform::FileIdentity id;
        EXPECT_EQ(c.fault, platform::ReadRegularFile(path, bytes, &id, c.bound)) << c.size << " " << c.bound;
        EXPECT_EQ(c.fault == platform::FileFault::kNone ? c.size : 0u, bytes.size()) << c.size;
    }
}

TEST(FileBounds, AHugeConfigurationIsUnreadableWithALogLineAndTheHostGoesOn) {
    const std::string dir = harness::SampleWorkdir("huge-config", 0);
    PadConfig(dir, 300u * 1024 * 1024);
    // The logger is made in GetBizFunctionsInfo, the connection's read in the call.
    harness::RunResult r = harness::RunHost(dir, {"--raw", "call", "get_pcf_info", "510050|1001"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(0u, r.out.find("<out><ErrorMsg code=\"-1\""));
    const std::string log = harness::ReadFile(dir + "/morel-host.log");
    EXPECT_NE(std::string::npos, log.find("if-config.xml],文件超过1MiB上限，未读取")) << log;
    // A configuration of the bound's size is still read (the level 0 of the good file).
    PadConfig(dir, kMaxConfigBytes);
    r = harness::RunHost(dir, {"functions"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, harness::ReadFile(dir + "/morel-host.log").find("功能函数get_pcf_info注册成功"));
}
