// The password cipher: the published vectors, round trips, length rules, key masking.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/PasswordCipher.h"

namespace {

// Checks the cipher against fixed answers and against itself. DesBlock is tried alone first, then
// the password functions through Encrypt and Decrypt, which supply buffers of the exact sizes
// needed (33 and 17 bytes) and turn a refusal into "<failed>", so that a test can compare plain
// strings. The length tests call the C functions directly, because they must look at the buffer
// after a refusal.
std::string Encrypt(const std::string& key, const std::string& plain) {
    char out[33];
    if (EncryptPassword(key.c_str(), out, plain.c_str()) != 0) return "<failed>";
    return out;
}

std::string Decrypt(const std::string& cipher, const std::string& key) {
    char out[17];
    if (DecryptPassword(cipher.c_str(), key.c_str(), out) != 0) return "<failed>";
    return out;
}

// Takes two digits at a time, so "8001" gives the bytes 0x80 and 0x01. An odd last digit is
// dropped, and std::stoi throws on a pair that does not start with a number.
std::vector<unsigned char> Bytes(const char* hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back((unsigned char)std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

// Known answers of single DES from the published test sets (the worked example of the
// standard's tutorials, the "Now is t" sample, and the variable-plaintext and
// variable-key tables of the validation suite), both ways.
TEST(PasswordCipherTest, DesCoreKnownAnswers) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.plain);
        std::vector<unsigned char> key = Bytes(c.key), plain = Bytes(c.plain), cipher = Bytes(c.cipher);
        unsigned char out[8];
        DesBlock(key.data(), false, plain.data(), out);
        EXPECT_EQ(std::vector<unsigned char>(out, out + 8), cipher);
        // Decryption starts from the table's cipher text and not from the block just produced, so
        // an error in encryption cannot cancel itself out here.
        DesBlock(key.data(), true, cipher.data(), out);
        EXPECT_EQ(std::vector<unsigned char>(out, out + 8), plain);
    }
}

// The second row shows that the cipher takes an empty key as it is; putting the built-in key in
// its place is left to KeyInUse in the settings.
TEST(PasswordCipherTest, PublishedVectors) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"PiCkLeJaRdOg", "abc", "936ED703FAADF6D68032040552BCDBA0"},
        {"", "abc", "F0EFBBEC56A1A013AB56DCC172D3EF0B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Encrypt(c.key, c.plain), c.cipher);
        EXPECT_EQ(Decrypt(c.cipher, c.key), c.plain);
    }
}

TEST(PasswordCipherTest, RoundTripsAreExactAndDeterministic) {
    // The lists reach both limits: a key of 15 and a plain text of 16. With 16 characters the
    // block has no zero byte left, so the terminator has to be added by DecryptPassword. The bytes
    // above 0x7F in the plain texts must come back with all eight bits.
    const std::string keys[] = {"", "k", "PiCkLeJaRdOg", "fifteen-chars!!", "\xC3\xDC\xD4\xBF"};
    const std::string plains[] = {"", "a", "Trade#2018", "sixteen-chars-16", "\xD6\xD0\xCE\xC4\xC3\xDC\xC2\xEB"};
    for (const std::string& key : keys)
        for (const std::string& plain : plains) {
            SCOPED_TRACE(key + " / " + plain);
            std::string cipher = Encrypt(key, plain);
            ASSERT_EQ(cipher.size(), 32u);
            EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos);
            EXPECT_EQ(Encrypt(key, plain), cipher);
            EXPECT_EQ(Decrypt(cipher, key), plain);
        }
    // A different key does not give the plain text back.
    EXPECT_NE(Decrypt(Encrypt("one", "secret"), "two"), "secret");
}

TEST(PasswordCipherTest, LengthRulesFailWithoutTouchingTheBuffer) {
    char out[40];
    struct Case {
        const char *key, *plain;
    } encryptCases[] = {
        {"key", "seventeen-chars-1"},
        {"sixteen-chars-16", "abc"},
    };
    for (const Case& c : encryptCases) {
        memset(out, 'x', sizeof out);
        EXPECT_EQ(EncryptPassword(c.key, out, c.plain), -1) << c.key << " " << c.plain;
        EXPECT_EQ(out[0], 'x');
    }
    // Starting from a valid cipher text lets each row break one rule: 31 characters, 33, none at
    // all, or a key of 16.
    const std::string good = Encrypt("", "abc");
    struct DecryptCase {
        std::string cipher;
        const char* key;
    } decryptCases[] = {
        {good.substr(0, 31), ""},
        {good + "0", ""},
        {"", ""},
        {good, "sixteen-chars-16"},
    };
    for (const DecryptCase& c : decryptCases) {
        memset(out, 'x', sizeof out);
        EXPECT_EQ(DecryptPassword(c.cipher.c_str(), c.key, out), -1) << c.cipher << " " << c.key;
        EXPECT_EQ(out[0], 'x');
    }
}

TEST(PasswordCipherTest, KeyBytesCountWithTheirLowSevenBitsOnly) {
    std::string key = "PiCkLeJaRdOg";
    std::string high = key;
    // Sets the top bit of each key byte: 'P' goes from 0x50 to 0xD0, and the low seven bits are
    // still 0x50.
    for (char& c : high) c = (char)(c | 0x80);
    EXPECT_EQ(Encrypt(high, "abc"), Encrypt(key, "abc"));
    // Ties the masked key to a fixed answer; the comparison of two encryptions above would also
    // pass if the key were ignored altogether.
    EXPECT_EQ(Decrypt("936ED703FAADF6D68032040552BCDBA0", high), "abc");
}

// The low four bits alone would read 'a' (0x61) as 1 instead of 10, so letters depend on the
// case-blind rule.
TEST(PasswordCipherTest, LowerCaseDigitsReadLikeUpperCase) {
    EXPECT_EQ(Decrypt("936ed703faadf6d68032040552bcdba0", "PiCkLeJaRdOg"), "abc");
}

TEST(PasswordCipherTest, CallsOnSeveralThreadsDoNotDisturbEachOther) {
    std::vector<std::thread> threads;
    // One int for each thread: separate elements may be written at the same time without a lock.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &failures] {
            // Odd and even threads use different keys, so a key schedule shared between calls
            // would show up as a wrong cipher text.
            std::string key = t % 2 ? "PiCkLeJaRdOg" : "";
            const char* expected = t % 2 ? "936ED703FAADF6D68032040552BCDBA0" : "F0EFBBEC56A1A013AB56DCC172D3EF0B";
            for (int i = 0; i < 200; ++i) {
                char out[33];
                if (EncryptPassword(key.c_str(), out, "abc") != 0 || strcmp(out, expected) != 0) ++failures[t];
            }
        });
    // The counts may be read only after every thread has ended, and destroying a thread that was
    // not joined would terminate the program.
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
