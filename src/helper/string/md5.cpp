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

// One digest context per thread, set up again for each text: EVP_Digest
// makes and frees a context at every call, some 7% of the time a text of
// half a kilobyte takes (a pass digests every track of a catalogue).
struct Md5Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Md5Context() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string md5_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    thread_local Md5Context context;
    EVP_MD_CTX* ctx = context.ctx;
    if (!ctx || EVP_DigestInit_ex2(ctx, md5_algorithm(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx, digest, &length) != 1)
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, md5_algorithm(), nullptr);
    return to_hex(std::span<const std::uint8_t>(digest, length));
}

std::string md5_hex(std::string_view text) {
    return md5_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tavrelo::helper::string
