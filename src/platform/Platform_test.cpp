// The file primitives of the platform layer on Linux: a replacement tied to the file
// read, the reading of what is not a regular file, the in-place write of a folder that
// takes no new file, the working folder of any length, and programs started by path.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/morel-platform-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/if-config.xml";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    platform::FileIdentity Read(const std::string& path) {
        std::vector<char> bytes;
        platform::FileIdentity id;
        EXPECT_EQ(platform::FileFault::kNone, platform::ReadRegularFile(path, bytes, &id));
        EXPECT_TRUE(id.known);
        return id;
    }
    size_t Entries() const { return (size_t)std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }
    std::string dir_, path_;
};

// Whatever took the name after the read (another file renamed over it, a link to another
// file, nothing) is left as it is, and no temporary file stays.
TEST_F(PlatformFiles, ReplacementLeavesANameThatNoLongerLeadsToTheFileRead) {
    const std::string other = dir_ + "/other.xml";
    struct Case {
        const char* name;
        std::function<void()> swap;
    };
    const Case cases[] = {
        {"a file renamed over it", [&] { fs::rename(other, path_); }},
        {"a link to another file", [&] { fs::remove(path_); fs::create_symlink(other, path_); }},
        {"removed", [&] { fs::remove(path_); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(path_, ec);
        WriteText(path_, "<old/>");
        WriteText(other, "<other/>");
        const platform::FileIdentity id = Read(path_);
        c.swap();
        const size_t before = Entries();
        EXPECT_EQ(platform::FileFault::kChanged, platform::ReplaceFileAtomically(path_, "<new/>", id));
        if (fs::exists(other)) { EXPECT_EQ("<other/>", ReadText(other)); }
        if (fs::exists(path_)) { EXPECT_EQ("<other/>", ReadText(path_)); }
        EXPECT_EQ(before, Entries());
    }
    // No identity: nothing can be checked, nothing is written.
    WriteText(path_, "<old/>");
    EXPECT_EQ(platform::FileFault::kChanged, platform::ReplaceFileAtomically(path_, "<new/>", platform::FileIdentity()));
    EXPECT_EQ("<old/>", ReadText(path_));
    // The file read itself is replaced.
    EXPECT_EQ(platform::FileFault::kNone, platform::ReplaceFileAtomically(path_, "<new/>", Read(path_)));
    EXPECT_EQ("<new/>", ReadText(path_));
}

// A FIFO (no writer: an opening that waited would never return), a folder and a device
// are refused before a byte is read; a missing file is missing.
TEST_F(PlatformFiles, ReadingRefusesWhatIsNotARegularFile) {
    const std::string fifo = dir_ + "/fifo", folder = dir_ + "/folder";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    fs::create_directory(folder);
    struct Case {
        std::string path;
        platform::FileFault fault;
    };
    const Case cases[] = {{fifo, platform::FileFault::kNotRegular},
                          {folder, platform::FileFault::kNotRegular},
                          {"/dev/null", platform::FileFault::kNotRegular},
                          {dir_ + "/missing", platform::FileFault::kMissing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<char> bytes(3, 'x');
        platform::FileIdentity id;
        EXPECT_EQ(c.fault, platform::ReadRegularFile(c.path, bytes, &id));
        EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(id.known);
    }
}

// A folder that takes no new file (immutable; root too is refused): the file is written
// in place, a shorter text padded first and the file cut to it once written, never
// truncated before.
TEST_F(PlatformFiles, AFolderThatTakesNoNewFileGetsTheFileWrittenInPlace) {
    const std::string longer = "<old>" + std::string(5000, 'o') + "</old>";
    WriteText(path_, longer);
    struct stat before {};
    ASSERT_EQ(0, stat(path_.c_str(), &before));
    const platform::FileIdentity id = Read(path_);
    if (std::system(("chattr +i '" + dir_ + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system or the user cannot make a folder immutable";
    const platform::FileFault fault = platform::ReplaceFileAtomically(path_, "<new/>", id);
    std::system(("chattr -i '" + dir_ + "'").c_str());
    EXPECT_EQ(platform::FileFault::kNone, fault);
    EXPECT_EQ("<new/>", ReadText(path_));
    struct stat after {};
    ASSERT_EQ(0, stat(path_.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(1u, Entries());
}

// A working folder longer than PATH_MAX is answered whole.
TEST_F(PlatformFiles, TheWorkingFolderIsNeverCut) {
    int home = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(home, 0);
    ASSERT_EQ(0, chdir(dir_.c_str()));
    std::string expected = dir_;
    const std::string name(200, 'd');
    while (expected.size() <= 5000) {
        ASSERT_EQ(0, mkdir(name.c_str(), 0755));
        ASSERT_EQ(0, chdir(name.c_str()));
        expected += "/" + name;
    }
    const std::string got = platform::GetCurrentDir();
    ASSERT_EQ(0, fchdir(home));
    close(home);
    EXPECT_EQ(expected, got);
}

// Programs are started by their full path only: a bare name is never looked up (the
// working folder holds a program of that name), and the arguments reach the program.
TEST_F(PlatformFiles, ProgramsStartByTheirFullPathOnly) {
    fs::create_directories(dir_ + "/bin");
    const std::string tool = dir_ + "/bin/sqlplus";
    WriteText(tool, "#!/bin/sh\necho \"ran $1\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    std::string out;
    auto collect = [&](const char* p, size_t n) { out.append(p, n); };
    EXPECT_TRUE(platform::RunHiddenProbe(tool, {"-v"}, collect));
    EXPECT_EQ("ran -v\n", out);
    out.clear();
    int home = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(0, chdir((dir_ + "/bin").c_str()));
    const bool bare = platform::RunHiddenProbe("sqlplus", {"-v"}, collect);
    ASSERT_EQ(0, fchdir(home));
    close(home);
    EXPECT_FALSE(bare);
    EXPECT_FALSE(platform::RunHiddenProbe(dir_ + "/bin", {}, collect)) << "a folder is no program";
    EXPECT_EQ("", out);
}

}  // namespace
