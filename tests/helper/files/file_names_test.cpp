/*
 * Checks how a title becomes a single file name: separators, reserved device names, blanks and
 * dots at the ends, and the cut at a number of characters. The tables pair an input with its exact
 * result, and an empty result means that nothing usable was left.
 */
#include "helper/files/file_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrelo::helper::files {
namespace {

TEST(SanitizeFileName, GivesOneSafeComponent) {
    const std::pair<std::string, std::string> cases[] = {
        {"AC/DC: Live", "AC - DC - Live"},
        {"a|b", "a - b"},
        {"What?", "What"},
        {"  -Song-  ", "Song"},
        {"Title...", "Title"},
        {"CON", "_CON"},
        {"con.mp3", "_con.mp3"},
        {"Lpt3.flac", "_Lpt3.flac"},
        {"COM0", "COM0"},
        {"Con Air.mp3", "Con Air.mp3"},
        {"a\tb\n  c", "a b c"},
        {"a - - b", "a - b"},
        {"a--b", "a-b"},
        {"?*??", ""},
        {"..", ""},
        {"../../etc/passwd", ".. - .. - etc - passwd"},  // one component, no separator
        {"C:\\Windows", "C - Windows"},
        {"<b>x</b>", "bx - b"},
        {"\xC3\xA9t\xC3\xA9 \x7F", "\xC3\xA9t\xC3\xA9 \x7F"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(SanitizeFileName, CutsAt255Characters) {
    EXPECT_EQ(sanitize_file_name(std::string(300, 'a')), std::string(255, 'a'));
    std::string letters;
    // Each letter takes two bytes, so a limit counted in bytes would cut this name.
    for (int i = 0; i < 200; ++i) letters += "\xC3\xA9";
    EXPECT_EQ(sanitize_file_name(letters), letters);  // 400 bytes, 200 characters
    // The cut at 255 keeps the space after the 254 letters, and that space is then trimmed.
    EXPECT_EQ(sanitize_file_name(std::string(254, 'a') + " b"), std::string(254, 'a'));
}

TEST(TruncateName, CountsCharactersAndDropsTrailingDots) {
    EXPECT_EQ(truncate_name("Fin...", 60), "Fin");
    EXPECT_EQ(truncate_name("abcdef", 3), "abc");
    EXPECT_EQ(truncate_name("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    // Four characters leave "ab. ", whose trailing space and dot both go.
    EXPECT_EQ(truncate_name("ab. cd", 4), "ab");
}

}  // namespace
}  // namespace tavrelo::helper::files
