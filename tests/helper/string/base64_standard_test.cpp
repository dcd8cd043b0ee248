/*
 * Compares the padded base64 text of short byte strings with known results.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "helper/string/base64.hpp"

namespace tavrelo::helper::string {
namespace {

std::string encoded(std::string_view text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return base64_encode(bytes);
}

TEST(Base64Standard, TheVectorsOfTheStandardAndBothHighCharacters) {
    // Lengths 0 to 6 reach each padding: one byte left over ends in ==, two in =. The bytes fb ff
    // fe split into the six-bit values 62, 63, 63, 62, hence +//+.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xfe", "+//+"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(encoded(text), expected) << text;
}

}  // namespace
}  // namespace tavrelo::helper::string
