// SHA-256 (FIPS 180-4), for the digests of a package's files: written here so that both
// builds of morel-host check a package with nothing but themselves.
#ifndef MOREL_HOST_SHA256_H
#define MOREL_HOST_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace morelhost {

class Sha256 {
public:
    Sha256();
    void Add(const void* data, size_t len);
    // The digest as 64 lower-case hexadecimal digits; the object is spent after it.
    std::string HexDigest();

private:
    void Block(const unsigned char* p);
    uint32_t m_h[8];
    unsigned char m_buf[64];
    size_t m_used = 0;
    uint64_t m_bytes = 0;
};

// The digest of a file's bytes; false when it cannot be read to its end.
bool Sha256OfFile(const std::string& path, std::string* hex);

}  // namespace morelhost

#endif
