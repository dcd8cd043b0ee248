/*
 * Checks case handling restricted to ASCII: lowering a text, and equality, prefix and suffix tests
 * that ignore case for those letters alone.
 */
#include "helper/string/ascii.hpp"

#include <gtest/gtest.h>

namespace str = tavrelo::helper::string;

// Only A to Z change case: every other byte, UTF-8 ones included, is compared exactly.
TEST(AsciiCase, LowersAndComparesTheLettersAToZOnly) {
    EXPECT_EQ(str::ascii_lower("Content-Type: TEXT/Html; Été"), "content-type: text/html; Été");
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // [ is 0x5B and { is 0x7B, apart by the same 0x20 bit as A and a: folding by that bit without
    // a range check would call them equal.
    for (const Case& c : {Case{"LOCATION", "location", true}, Case{"St", "ST", true}, Case{"Été", "été", false},
                          Case{"http", "https", false}, Case{"", "", true}, Case{"[", "{", false}})
        EXPECT_EQ(str::ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_TRUE(str::ascii_istarts_with("HTTPS://127.0.0.1/", "https://"));
    EXPECT_FALSE(str::ascii_istarts_with("http", "https://"));
    EXPECT_TRUE(str::ascii_iends_with("Cover.JPEG", ".jpeg"));
    EXPECT_FALSE(str::ascii_iends_with("jpeg", ".jpeg"));
}
