/*
 * Checks two text helpers for amplifier replies: one capitalises the words of shouted names, the
 * other takes the strings out of a JSON array. Fixed tables give the edge cases, and a Python
 * script serves as a second opinion on Unicode letters.
 */
#include "core/amp_remote/reply_text.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::core::amp_remote {
namespace {

TEST(CapitalizeWords, EachWordCapitalisedAndSpacingKept) {
    const std::pair<std::string, std::string> cases[] = {
        {"DOLBY DIGITAL", "Dolby Digital"},
        {"MULTI CH IN", "Multi Ch In"},
        {"DTS  NEURAL:X", "Dts  Neural:x"},
        {"", ""},
        {" ", " "},
        {"  STEREO ", "  Stereo "},
        {"7CH", "7ch"},
        {"A\tB", "A\tb"},           // a tab is no separator
        {"ßIG", "SSig"},            // full upper-case mapping of the first character
        {"ÉCOLE ÖL", "École Öl"},
        {"ΟΔΟΣ", "Οδος"},           // Greek: final sigma of the lowered rest
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(capitalize_words(text), expected) << text;
}

// Python's str.capitalize per space-separated word is the same rule.
TEST(CapitalizeWords, AgreesWithPython) {
    // These have first letters whose upper case is special: the ligature becomes two letters, and
    // the single-character digraph has separate upper and title forms.
    const std::vector<std::string> texts = {"PURE DIRECT", "DOLBY ATMOS  ", "ﬁNE ǆUNGLA", "İSTANBUL ΣΟΦΙΑ"};
    for (const auto& text : texts) {
        // The text travels as a program argument, so its characters need no quoting inside the
        // script.
        const auto r = test::run_process(
            {"/usr/bin/python3", "-c",
             "import sys; sys.stdout.write(' '.join(w[:1].upper() + w[1:].lower() for w in sys.argv[1].split(' ')))",
             text});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(capitalize_words(text), r.out) << text;
    }
}

TEST(JsonTextItems, KeepsOnlyTheStrings) {
    // Just direct string elements count, including empty ones. Nested values are not searched, and
    // a document that is not an array gives an empty list.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"(["Hall in Munich", 3, "Standard"])", {"Hall in Munich", "Standard"}},
        {R"([])", {}},
        {R"([null, true, {"a":"b"}, ["c"], 1.5, ""])", {""}},
        {R"({"sound_program_list":["x"]})", {}},
        {R"("text")", {}},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(json_text_items(boost::json::parse(json)), expected) << json;
}

}  // namespace
}  // namespace tavrelo::core::amp_remote
