#include "helper/string/md5.hpp"

#include <openssl/evp.h>

#include "helper/string/hex.hpp"

namespace tavrelo::helper::string {

std::string md5_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return to_hex(std::span<const std::uint8_t>(digest, length));
}

std::string md5_hex(std::string_view text) {
    return md5_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tavrelo::helper::string
