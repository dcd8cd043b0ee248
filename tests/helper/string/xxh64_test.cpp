#include "helper/string/xxh64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tavrelo::helper::string {
namespace {

// The values are the reference library's (libxxhash's XXH64), for lengths
// on each side of its 4-, 8- and 32-byte steps and for a seed: a stored
// digest must keep its meaning from one version of the program to the next.
TEST(Xxh64, GivesTheReferenceValues) {
    std::string long_text;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) long_text += static_cast<char>(b);
    long_text += "xyz";
    const std::string stripe = "0123456789abcdef0123456789abcdef";
    const struct {
        std::string bytes;
        std::uint64_t seed0, seed;
    } cases[] = {
        {"", 0xef46db3751d8e999ULL, 0xac75fda2929b17efULL},
        {"a", 0xd24ec4f1a98c6e5bULL, 0x393da8b78992279bULL},
        {"abc", 0x44bc2cf5ad770999ULL, 0x1318df30094a85fdULL},
        {"abcd", 0xde0327b0d25d92ccULL, 0x66150d50767198eeULL},
        {"abcdefg", 0x1860940e2902822dULL, 0xec472d1bcfbb2cbcULL},
        {"abcdefgh", 0x3ad351775b4634b7ULL, 0xdcf6c3eae6ea060fULL},
        {stripe.substr(0, 31), 0x1fdfc63febacfde7ULL, 0x853670caa921316aULL},
        {stripe, 0x642a94958e71e6c5ULL, 0xdfad85ccf8285222ULL},
        {long_text, 0xe921a1b45bd779f8ULL, 0xf4d70d6f815a5b88ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xxh64(c.bytes), c.seed0) << c.bytes.size();
        EXPECT_EQ(xxh64(c.bytes, 2654435761ULL), c.seed) << c.bytes.size();
    }
}

}  // namespace
}  // namespace tavrelo::helper::string
