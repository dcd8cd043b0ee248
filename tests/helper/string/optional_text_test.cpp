/*
 * Checks a tolerant comparison of two optional texts and the splitting of raw tag values into
 * clean pieces. Both ignore white space at the ends and treat a blank text as no text.
 */
#include "helper/string/optional_text.hpp"

#include <gtest/gtest.h>

namespace tavrelo::helper::string {
namespace {

using Text = std::optional<std::string>;

// A missing or blank side agrees with anything, so only two non-blank texts that differ after
// trimming and lower-casing disagree. White space inside a text still counts.
TEST(OptionalTextsAgree, LooseComparisonTable) {
    struct Case {
        Text a;
        Text b;
        bool agree;
    } cases[] = {
        {"  Miles Davis\t", "MILES DAVIS", true},
        {"Miles Davis", "John Coltrane", false},
        {"Miles Davis", std::nullopt, true},
        {"", "Miles Davis", true},
        {" \u00a0\u3000", "Miles Davis", true},  // only white space: absent
        {std::nullopt, std::nullopt, true},
        {"\u00c9T\u00c9", "\u00e9t\u00e9", true},  // full Unicode lower-casing
        {"\u0130stanbul", "i\u0307stanbul", true},
        {"Straße", "STRASSE", false},  // lower-casing, not case folding
        {"a b", "ab", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(optional_texts_agree(c.a, c.b), c.agree) << c.a.value_or("<none>") << " / " << c.b.value_or("<none>");
        // The swapped call shows that the order of the arguments does not matter.
        EXPECT_EQ(optional_texts_agree(c.b, c.a), c.agree);
    }
}

TEST(SplitTagValues, PiecesInOrder) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL; a plain literal would end the string at Alice.
    const std::string first = "Alice\0Bob"s;
    EXPECT_EQ(split_tag_values({first, "  Carol \n\n Dave  "}),
              (std::vector<std::string>{"Alice", "Bob", "Carol", "Dave"}));
    EXPECT_TRUE(split_tag_values({"", "  "}).empty());
    EXPECT_TRUE(split_tag_values({}).empty());
    // NUL and line feed both separate, the carriage return is trimmed off Eve, and the empty
    // pieces at the edges are dropped.
    const std::string edges = "\0\n Eve\r\n\0"s;
    EXPECT_EQ(split_tag_values({edges}), std::vector<std::string>{"Eve"});
    // Other separators are kept inside a value.
    EXPECT_EQ(split_tag_values({"A; B / C"}), std::vector<std::string>{"A; B / C"});
}

}  // namespace
}  // namespace tavrelo::helper::string
