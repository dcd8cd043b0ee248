/*
 * Checks the conversion of bytes to two hex digits each and back, with odd lengths and non-digits
 * refused.
 */
#include "helper/string/hex.hpp"

#include <gtest/gtest.h>

namespace tavrelo::helper::string {
namespace {

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
    const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa5ff");
    EXPECT_EQ(from_hex("000FA5ff"), bytes);
    // Empty text succeeds with zero bytes, which differs from the empty optional of a refusal.
    EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
    for (const char* bad : {"0", "0g", "zz", "0 ", "-1"}) EXPECT_FALSE(from_hex(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tavrelo::helper::string
