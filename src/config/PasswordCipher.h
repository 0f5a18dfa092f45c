// The password cipher of if-config.xml and qzuserpassword: two-key triple DES on one
// 16-byte block (the d3des double-block form), printed as 32 upper-case hex digits.
// Every call builds its own key schedules, so calls may run on any thread at once.
#ifndef MOREL_CONFIG_PASSWORDCIPHER_H
#define MOREL_CONFIG_PASSWORDCIPHER_H

#include <cstdint>
#include <string>

// Longest plain text and longest key text the cipher accepts.
const uint32_t CIPHER_MAX_PLAIN = 16;
const uint32_t CIPHER_MAX_KEY = 15;
// Length of the printed cipher text (without its terminator).
const uint32_t CIPHER_TEXT_LEN = 32;

// 0 and the 32 hex digits plus a terminator in szOut (at least 33 bytes); -1 with szOut
// untouched when the plain text is longer than 16 characters or the key longer than 15.
int32_t EncryptPassword(const char* szKey, char* szOut, const char* szPlain);

// 0 and the plain text plus a terminator in szOut (at least 17 bytes); -1 with szOut
// untouched when the cipher text is not exactly 32 characters or the key is longer than
// 15. Digits are read case-blind; any other character counts as its low four bits.
int32_t DecryptPassword(const char* szCipher, const char* szKey, char* szOut);

// Single DES, the core of the cipher: one 8-byte block through the schedule of an 8-byte
// key (decrypt false: encryption). Each call builds its own schedule.
void DesBlock(const unsigned char* key8, bool decrypt, const unsigned char* in8, unsigned char* out8);

// The plain text of DecryptPassword as a string; "" when the cipher text is refused.
std::string DecryptedPassword(const std::string& szCipher, const std::string& szKey);

// true when the cipher text decrypts with the key to what an encryption leaves: printable
// ASCII text, then only zero bytes to the end of the block. A cipher text made with
// another key decrypts to 16 bytes of noise, which passes with a chance below one in a
// million; false also when the cipher text is refused.
bool DecryptsToPassword(const std::string& szCipher, const std::string& szKey);

#endif
