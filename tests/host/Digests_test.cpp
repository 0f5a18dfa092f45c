// The host's SHA-256 against the standard's test vectors and sha256sum, and the check
// of a package's SHA256SUMS.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PackageDigests.h"
#include "Sha256.h"
#include "support/Harness.h"

namespace {

namespace fs = std::filesystem;
using morelhost::DigestEntry;

// The digest must depend on the bytes alone, so each text is hashed again for several piece sizes
// and has to end in the same digest.
TEST(Sha256, StandardVectorsWhateverTheSizesOfThePiecesAdded) {
    const struct {
        std::string text;
        size_t repeat;
        const char* digest;
    } cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,  // 56 bytes: the length spills a block
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu", 1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // SHA-256 works on blocks of 64 bytes: 63 leaves a block one byte short, 65 spills one
        // byte into the next, and 100000 gives every short text in a single piece.
        for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(100000)}) {
            SCOPED_TRACE(c.text.substr(0, 8) + " in pieces of " + std::to_string(piece));
            std::string all;
            for (size_t k = 0; k < c.repeat; ++k) all += c.text;
            // The million-byte text is not added byte by byte, which would take a million calls;
            // in pieces of 63 it takes 15874.
            if (piece == 1 && all.size() > 1000) continue;
            morelhost::Sha256 h;
            // The last piece is cut to what is left: 112 bytes in pieces of 65 go in as 65 and 47.
            // For the empty text the loop never runs, so the digest is taken without any Add.
            for (size_t at = 0; at < all.size(); at += piece) h.Add(all.data() + at, std::min(piece, all.size() - at));
            EXPECT_EQ(c.digest, h.HexDigest());
        }
    }
}

TEST(PackageDigests, AListMadeBySha256sumChecksEveryFileAndNamesAChangedOrMissingOne) {
    const std::string dir = harness::MakeWorkdir("digests");
    std::string big(300000, '\0');
    // The pattern repeats every 251 bytes, a prime, so no two neighbouring 64-byte blocks are
    // alike and a block skipped or read twice changes the digest.
    for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 131 % 251);
    harness::WriteFile(dir + "/tickport.dll", big);
    harness::WriteFile(dir + "/OPERATING.md", "# guide\n");
    harness::WriteFile(dir + "/if-config.xml", "<if-config/>\n");  // not listed: the library rewrites it
    harness::RunResult made = harness::RunProgram({"/bin/sh", "-c", "sha256sum tickport.dll OPERATING.md > SHA256SUMS"}, dir, {}, 30);
    ASSERT_EQ(0, made.exitCode) << made.err;

    morelhost::DigestListCheck c = morelhost::CheckDigestList(dir);
    ASSERT_TRUE(c.present);
    EXPECT_EQ(0, c.badLine);
    ASSERT_EQ(2u, c.entries.size());
    for (const DigestEntry& e : c.entries) EXPECT_EQ(DigestEntry::kSame, e.result) << e.name;

    // Flipping a bit keeps the file's size, so only the digest can tell the change.
    big[123456] ^= 1;  // one byte of the library changed
    harness::WriteFile(dir + "/tickport.dll", big);
    fs::remove(dir + "/OPERATING.md");
    c = morelhost::CheckDigestList(dir);
    ASSERT_EQ(2u, c.entries.size());
    EXPECT_EQ("tickport.dll", c.entries[0].name);
    EXPECT_EQ(DigestEntry::kChanged, c.entries[0].result);
    EXPECT_EQ(DigestEntry::kMissing, c.entries[1].result);

    // A line that is not a digest and a name, or names a file outside the folder.
    for (const std::string& bad : {std::string(64, 'a') + "  ../if-config.xml", std::string(64, 'a') + "  sub/x",
                                  std::string(63, 'a') + "  x", std::string("garbage")}) {
        // The first line is well formed, with the mark sha256sum puts before a name read in binary
        // mode, so the number reported must be 2. That OPERATING.md is gone by now does not make
        // its line a bad one.
        harness::WriteFile(dir + "/SHA256SUMS", std::string(64, '0') + " *OPERATING.md\n" + bad + "\n");
        c = morelhost::CheckDigestList(dir);
        EXPECT_EQ(2, c.badLine) << bad;
    }
    fs::remove(dir + "/SHA256SUMS");
    EXPECT_FALSE(morelhost::CheckDigestList(dir).present);
}

}  // namespace
