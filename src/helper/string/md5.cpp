#include "helper/string/md5.hpp"

#include <openssl/evp.h>

#include "helper/string/hex.hpp"

namespace tavrelo::helper::string {

namespace {

// The algorithm fetched once: `EVP_md5()` makes OpenSSL look it up again at
// every digest, which cost as much as hashing a short text (a pass over a
// media server's catalogue digests every track). A fetched algorithm is
// immutable and shared by every thread; it lives as long as the program.
const EVP_MD* md5_algorithm() {
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched ? fetched : EVP_md5();
}

}  // namespace

std::string md5_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md5_algorithm(), nullptr);
    return to_hex(std::span<const std::uint8_t>(digest, length));
}

std::string md5_hex(std::string_view text) {
    return md5_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tavrelo::helper::string
