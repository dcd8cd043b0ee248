/*
 * Pins down how names are folded to plain text for comparison. normalize_name drops a leading
 * article and fold_for_search keeps it, while transliterate_ascii only replaces characters. The
 * tables hold exact results, so a change in the order of the steps shows up as a changed key.
 */
#include "helper/string/name_key.hpp"

#include <gtest/gtest.h>

using tavrelo::helper::string::normalize_name;

namespace {

struct KeyCase {
    const char* name;
    const char* key;
};

TEST(NormalizeName, KeysOfTheReferenceNames) {
    // Lower-casing comes before transliteration: 中国 keeps the capitals of Zhong Guo while a typed
    // Zhong Guo loses them, so their keys differ. The article is matched before transliteration
    // and needs a plain space after it, so full-width letters, a tab or U+00A0 keep it. One
    // article goes at most: The The leaves the, and The alone stays. L' needs no space, so alone
    // it leaves nothing, but with a curly apostrophe its l remains.
    const KeyCase cases[] = {
        {"The Beatles", "beatles"},
        {"THE BEATLES", "beatles"},
        {"  the   Rolling  Stones ", "rolling stones"},
        {"A Tribe Called Quest", "tribe called quest"},
        {"Les Négresses Vertes", "negresses vertes"},
        {"L'Arc~en~Ciel", "arcenciel"},
        {"L\u2019Arc~en~Ciel", "larcenciel"},
        {"Die Ärzte", "arzte"},
        {"El Último de la Fila", "ultimo de la fila"},
        {"The 1975", "1975"},
        {"The The", "the"},
        {"AC/DC", "acdc"},
        {"Guns N' Roses", "guns n roses"},
        {"Blink-182", "blink182"},
        {"Straße", "strasse"},
        {"Мумий Тролль", "mumii troll"},
        {"中国", "Zhong Guo"},
        {"Zhong Guo", "zhong guo"},
        {"Ｔｈｅ Ｂｅａｔｌｅｓ", "the beatles"},
        {"The\u00a0Beatles", "the beatles"},
        {"The\tBeatles", "the beatles"},
        {"Beatles, The", "beatles the"},
        {"Theory", "theory"},
        {"Anathema", "anathema"},
        {"Alt-J", "altj"},
        {"Lobos", "lobos"},
        {"The", "the"},
        {"Les", "les"},
        {"L'", ""},
        {"", ""},
        {" \t ", ""},
        {"!!!", ""},
        {"Sigur Rós \U0001F3B5", "sigur ros"},
        {"\u05D0", ""},
        {"\u0301\u0308", ""},
        {"한", "han"},
        {"あ", "a"},
        {"ⅳ", "iv"},
        {"Øystein Łukasz", "oystein lukasz"},
        {"Жанна", "zhanna"},
        // The transliteration table's promised entries.
        {"ıştır", "istir"},
        {"Æon Œuvre Þór Ðað", "aeon oeuvre thor dad"},
        {"σας Йод ב", "sas iod b"},
        {"国", "Guo"},
        {"½ ’ – … «", "12"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_name(c.name), c.key) << c.name;
}

TEST(NormalizeName, TheTransliterationStepAloneKeepsCaseAndPunctuation) {
    using tavrelo::helper::string::transliterate_ascii;
    EXPECT_EQ(transliterate_ascii("É"), "E");
    // The trailing space keeps neighbouring syllables apart; the foldings trim the last one.
    EXPECT_EQ(transliterate_ascii("中"), "Zhong ");
    EXPECT_EQ(transliterate_ascii("’…"), "'...");
    // The ill-formed byte and the character without a mapping both vanish, and no space takes
    // their place.
    EXPECT_EQ(transliterate_ascii("a\xF6🎵b"), "ab");
}

// The search compares this form: the key's folding, articles kept.
TEST(NormalizeName, TheSearchFoldingKeepsTheArticle) {
    using tavrelo::helper::string::fold_for_search;
    // The l of L'Été stays, and quotes, star, hyphen and colon disappear, leaving words and single
    // spaces.
    const std::pair<const char*, const char*> cases[] = {
        {"The Beatles", "the beatles"}, {"  L'Été  Indien ", "lete indien"}, {"AC/DC", "acdc"},
        {"Straße", "strasse"},          {"\"x\" NEAR * -y:", "x near y"},    {"中国", "Zhong Guo"},
        {"Bj\xF6rk", "bjrk"},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(fold_for_search(text), folded) << text;
}

TEST(NormalizeName, IllFormedBytesMapToNothing) {
    EXPECT_EQ(normalize_name("Bj\xF6rk"), "bjrk");
}

}  // namespace
