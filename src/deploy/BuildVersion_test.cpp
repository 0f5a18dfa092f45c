// Build versions read from the real libraries of both builds, hostile images, and the
// copies of the plug-in found beside it.
#include "deploy/BuildVersion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Taken from the running program, so the tests find the built libraries from any working folder.
// It relies on Linux's /proc.
fs::path BinDir() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

std::vector<unsigned char> Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Linux plug-in beside this program and, once built, the Windows one.
struct Built {
    fs::path path;
    const char* originalName;
};

TEST(BuildVersion, BothBuildsOfThePluginCarryTheirVersionAndCommit) {
    std::vector<Built> builds = {{BinDir() / "libmorel_data.so", "libmorel_data.so"}};
    const fs::path dll = BinDir() / "../../win32/bin/morel_data.dll";
    // The Windows library is checked only if that build exists; the Linux one is required.
    if (fs::exists(dll)) builds.push_back({dll, "morel_data.dll"});
    for (const Built& b : builds) {
        SCOPED_TRACE(b.path.string());
        const BuildVersion v = VersionOfFile(b.path.string());
        ASSERT_TRUE(v.bKnown);
        EXPECT_TRUE(std::regex_match(v.szFileVersion, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"))) << v.szFileVersion;
        EXPECT_EQ(b.originalName, v.szOriginalName);
        // find must return 0, that is, the product version begins with the file version.
        EXPECT_EQ(0u, v.szProductVersion.find(v.szFileVersion)) << v.szProductVersion;
        if (!v.szCommit.empty()) {
            // Puts the product version together again from its parts. This also holds for a
            // "-dirty" build, because szCommit keeps that ending.
            EXPECT_EQ(v.szFileVersion + "-g" + v.szCommit, v.szProductVersion);
        }
        EXPECT_EQ("file version " + v.szFileVersion + (v.szCommit.empty() ? ", no commit" : ", commit " + v.szCommit),
                  VersionWords(v));
    }
}

TEST(BuildVersion, CutOrSpoiltImagesReadAsUnknownWithoutReadingPastTheirEnd) {
    std::vector<fs::path> files = {BinDir() / "libmorel_data.so"};
    if (fs::exists(BinDir() / "../../win32/bin/morel_data.dll")) files.push_back(BinDir() / "../../win32/bin/morel_data.dll");
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        const std::vector<unsigned char> whole = Bytes(f);
        // Every cut of the file: the reader finds its structures past the end or not at all.
        for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(63), size_t(64), size_t(512), size_t(4096),
                         whole.size() / 2, whole.size() - 1}) {
            // A vector of exactly the cut's length, so that a memory checker can notice a read
            // past the end.
            std::vector<unsigned char> cut(whole.begin(), whole.begin() + (ptrdiff_t)std::min(n, whole.size()));
            const BuildVersion v = VersionOfImage(cut.data(), cut.size());
            // A cut may leave the version intact. It need not be unknown then, but it must equal
            // the one read from the whole file.
            if (v.bKnown) {
                EXPECT_EQ(VersionOfImage(whole.data(), whole.size()).szFileVersion, v.szFileVersion) << n;
            }
        }
        // Offsets and counts of the headers turned to 0xFF one byte at a time.
        for (size_t at = 0; at < 0x200 && at < whole.size(); ++at) {
            // Each round starts from a fresh copy, so exactly one byte differs from the real file.
            std::vector<unsigned char> spoilt = whole;
            spoilt[at] = 0xFF;
            // The result is ignored on purpose: a changed byte may or may not matter. The test is
            // that the reader returns without crashing.
            VersionOfImage(spoilt.data(), spoilt.size());
        }
    }
    // Neither "MZ" nor the ELF magic, so no reader is chosen.
    const unsigned char text[] = "not a library";
    EXPECT_FALSE(VersionOfImage(text, sizeof text).bKnown);
    EXPECT_FALSE(VersionOfFile("/nonexistent/libmorel_data.so").bKnown);
    EXPECT_EQ("no file version", VersionWords(BuildVersion()));
}

TEST(BuildVersion, OtherCopiesAreTheLibrariesNamedAfterThePluginOrCarryingItsName) {
    // The process id keeps test runs at the same time apart; a folder left over from an earlier
    // run with that id is removed first.
    const fs::path dir = fs::temp_directory_path() / ("morel-copies-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path plugin = BinDir() / "libmorel_data.so";
    fs::copy_file(plugin, dir / "libmorel_data.so");
    fs::copy_file(plugin, dir / "libmorel_data.so.bak");    // named after it
    fs::copy_file(plugin, dir / "old-release.so");          // renamed, its version names it
    fs::copy_file(plugin, dir / "libmorel_data.so.debug");  // the debug file: not a copy
    // A real library with another original name: it is examined for its ending but must not be
    // reported. The notes file is the opposite case, with the right prefix but no library content.
    fs::copy_file(BinDir() / "libtickport.so", dir / "libtickport.so");
    std::ofstream(dir / "libmorel_data-notes.txt") << "not a library";
    const std::vector<PluginCopy> copies = OtherPluginCopies((dir / "libmorel_data.so").string());
    // Two of the five neighbours remain: the .bak file by its name and old-release.so by the
    // version inside it.
    ASSERT_EQ(2u, copies.size());
    // The fixed positions rely on the sorting by path: 'l' comes before 'o'.
    EXPECT_EQ((dir / "libmorel_data.so.bak").string(), copies[0].szPath);
    EXPECT_EQ((dir / "old-release.so").string(), copies[1].szPath);
    EXPECT_TRUE(copies[1].version.bKnown);
    fs::remove(dir / "libmorel_data.so.bak");
    fs::remove(dir / "old-release.so");
    // With both copies gone, the debug file, the other library and the notes must still not count.
    EXPECT_TRUE(OtherPluginCopies((dir / "libmorel_data.so").string()).empty());
    fs::remove_all(dir);
}

}  // namespace
