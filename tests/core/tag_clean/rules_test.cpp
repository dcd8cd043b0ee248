// The five cleaning rules, alone and together, on the workshop's examples.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tag_clean/rules.hpp"
#include "helper/string/search_key.hpp"

namespace tavrelo::core::tag_clean {
namespace {

// Each row gives the rules, an input and the exact result, including inputs that must come back
// unchanged. A leading number goes only when a separator follows it and some text remains, so "12
// Song" and "1." stay as they are.
TEST(TagClean, EachRuleOnItsCases) {
    struct Case {
        std::vector<std::string> rules;
        std::string value;
        std::string expected;
    };
    // The rows with several rules show that order matters. "03__-__my_song" first becomes "03  -
    // my song", and only then can the number be removed to leave "my song". Likewise "for" is
    // capitalised as the last word only once the spaces rule has removed the trailing space.
    const Case cases[] = {
        {{"underscores"}, "a_b__c", "a b  c"},
        {{"leading_number"}, "01 - Intro", "Intro"},
        {{"leading_number"}, "7) Outro", "Outro"},
        {{"leading_number"}, "12_Song", "Song"},
        {{"leading_number"}, "2-Step Dance", "Step Dance"},
        {{"leading_number"}, "  03 .  Intro  ", "Intro  "},
        {{"leading_number"}, "12 Song", "12 Song"},
        {{"leading_number"}, "101 Dalmatians", "101 Dalmatians"},
        {{"leading_number"}, "1.", "1."},
        {{"leading_number"}, "1. \u00a0", "1. \u00a0"},
        {{"featuring"}, "Song (Ft. Guest)", "Song (feat. Guest)"},
        {{"featuring"}, "Song feat.Guest", "Song feat.Guest"},
        {{"featuring"}, "A FEAT B Featuring. C", "A FEAT B feat. C"},
        {{"featuring"}, "A FEAT B", "A feat. B"},
        {{"featuring"}, "A ft. B featuring C", "A ft. B feat. C"},
        {{"featuring"}, "A featuring B ft. C", "A feat. B feat. C"},
        {{"featuring"}, "left 50ft featured feat.X feat.", "left 50ft featured feat.X feat."},
        {{"featuring"}, "ft", "feat."},
        {{"featuring"}, "éft", "éft"},
        {{"spaces"}, " a \t b\u00a0\nc  ", "a b c"},
        {{"title_case"}, "the sound of silence", "The Sound of Silence"},
        {{"title_case"}, "war and peace", "War and Peace"},
        {{"title_case"}, "songs in the key of LIFE", "Songs in the Key of LIFE"},
        {{"title_case"}, "mccartney's 3D world", "Mccartney's 3d World"},
        {{"title_case"}, "a day in the life", "A Day in the Life"},
        {{"title_case"}, "the end of the line", "The End of the Line"},
        {{"title_case"}, "THE SOUND OF SILENCE", "THE SOUND OF SILENCE"},
        {{"title_case"}, "the sound OF silence", "The Sound OF Silence"},
        {{"title_case"}, "I saw A cat (live)", "I Saw a Cat (live)"},
        {{"title_case"}, "what it's for ", "What It's for "},
        {{"title_case"}, "straße of,", "Straße Of,"},
        {{"title_case"}, "ßig", "SSig"},
        {{"spaces", "title_case"}, "what it's for ", "What It's For"},
        {{"title_case", "underscores"}, "war_and_peace", "War and Peace"},
        {{"underscores", "leading_number", "spaces"}, "03__-__my_song", "my song"},
    };
    // Rules are passed in the order of the row. Listing title_case before underscores still gives
    // "War and Peace", so clean_value applies its own order, not the caller's.
    for (const auto& c : cases) {
        std::vector<CleanRule> rules;
        // The result is dereferenced directly, so the table may hold only names that
        // clean_rule_from_name knows.
        for (const auto& name : c.rules) rules.push_back(*clean_rule_from_name(name));
        EXPECT_EQ(clean_value(c.value, rules), c.expected) << c.value;
    }
}

TEST(TagClean, OnlyChangedEntriesComeBack) {
    // Pairs, not a map: the key k1 appears twice, and both entries must come back separately and
    // in input order.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"k1", "the end"}, {"k2", "Already Fine"}, {"k1", "war_and_peace"}};
    // The unknown name is skipped without spoiling the rest, and the repeated one changes nothing.
    // k2 is left out because its value is already clean.
    const auto out = clean_tags(values, {"title_case", "nonsense", "underscores", "title_case"});
    EXPECT_EQ(out, (std::vector<std::pair<std::string, std::string>>{{"k1", "The End"}, {"k1", "War and Peace"}}));
    EXPECT_TRUE(clean_tags(values, {}).empty());
    // Rule names match exactly, so a different case or a trailing space makes them unknown.
    EXPECT_TRUE(clean_tags(values, {"Title_Case", ""}).empty());
    for (const auto* bad : {"", "Spaces", "spaces "}) EXPECT_FALSE(clean_rule_from_name(bad)) << bad;
}

TEST(SearchKey, FoldsAccentsCaseAndSeparators) {
    struct Case {
        const char* text;
        const char* key;
    };
    // Latin accents are folded, but ø, ð, þ, ß and accented Greek stay apart from their plain
    // letters. Symbols and the invalid byte act as separators, and runs of them shrink to one
    // space. The literal "a\xff" "b" is split because the hex escape would otherwise swallow the
    // b.
    const Case cases[] = {
        {"  Beyoncé ", "beyonce"},     {"AC/DC", "ac dc"},      {"Guns N' Roses", "guns n roses"},
        {"Sigur Rós", "sigur ros"},    {"!!!", ""},             {"Ærøskøbing ÐÞß", "ærøskøbing ðþß"},
        {"ÀÉÎÕÜÇÑÝ", "aeioucny"},      {"Σίγουρα", "σίγουρα"},  {"東京 ½ ²", "東京 ½ ²"},
        {"a\xff" "b", "a b"},          {"x © y", "x y"},
    };
    for (const auto& c : cases) EXPECT_EQ(helper::string::fold_to_search_key(c.text), c.key) << c.text;
}

}  // namespace
}  // namespace tavrelo::core::tag_clean
