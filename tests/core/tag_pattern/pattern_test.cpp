// The rename pattern language: what parses, the seven refusals with their
// French texts, and rendering with widths, alternatives and optional groups.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tag_pattern/pattern.hpp"

namespace tavrelo::core::tag_pattern {
namespace {

// Feeds rename patterns to the parser, the field listing and the renderer, and compares the
// results with literal expectations. A parse either returns a value or throws PatternError, and
// error_of folds both into one string so that a single table can mix accepted and refused
// patterns. Rendering takes the parsed pattern plus a FieldValues array, which values() fills by
// position in kFieldNames.
const std::string kUnknownArtiste =
    "Champ inconnu : « artiste ». Champs disponibles : artist, albumartist, album, title, year, genre, track, disc, "
    "composer, ext";

std::string error_of(std::string_view pattern) {
    try {
        parse_pattern(pattern);
    } catch (const PatternError& e) {
        return e.what();
    }
    return "ok";
}

TEST(RenamePattern, RefusalsCarryTheirMessages) {
    struct Case {
        const char* pattern;
        std::string expected;
    };
    // An empty alternative counts as empty braces: {artist||album} splits into artist, nothing and
    // album, and is refused like {}.
    const std::string empty_braces = "Accolades vides : « {} ».";
    const std::string no_field = "Groupe optionnel sans champ : il ne disparaîtrait jamais.";
    // The width is what follows the first colon, so {track:0:2} is refused with « 0:2 » in its
    // message. A leading space or plus sign is accepted, a minus sign is not. A stray ] is refused
    // while a stray } passes, and [[{disc}]-] passes because a field in a nested group counts for
    // the outer one.
    const Case cases[] = {
        {"{artiste}", kUnknownArtiste},
        {"{ti{tle}", "Champ inconnu : « ti{tle ». Champs disponibles : artist, albumartist, album, title, year, genre, "
                     "track, disc, composer, ext"},
        {"{title", "Accolade ouvrante sans fermeture."},
        {"[{disc}-", "Crochet ouvrant sans fermeture."},
        {"{title}]", "Crochet fermant sans ouverture."},
        {"{}", empty_braces},
        {"{ }", empty_braces},
        {"{:02}", empty_braces},
        {"{artist||album}", empty_braces},
        {"{|title}", empty_braces},
        {"[]", no_field},
        {"[ - ]", no_field},
        {"[[ - ]]", no_field},
        {"{track:}", "Complément invalide : «  ». Attendu un nombre, par exemple « 02 »."},
        {"{track:-2}", "Complément invalide : « -2 ». Attendu un nombre, par exemple « 02 »."},
        {"{track:2x}", "Complément invalide : « 2x ». Attendu un nombre, par exemple « 02 »."},
        {"{track:0:2}", "Complément invalide : « 0:2 ». Attendu un nombre, par exemple « 02 »."},
        // Padding is defined up to 65535; wider is refused, never built.
        {"{track:65536}", "Complément invalide : « 65536 ». Attendu un nombre, par exemple « 02 »."},
        {"{track:99999999999999999999}",
         "Complément invalide : « 99999999999999999999 ». Attendu un nombre, par exemple « 02 »."},
        {"", "ok"},
        {"{track: 2}", "ok"},
        {"{track:+2}", "ok"},
        {"{track:65535}", "ok"},
        {"[[{disc}]-]", "ok"},
        {"a}b{title}", "ok"},
        {"{ TITLE }/{Title}", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.pattern), c.expected) << c.pattern;
}

TEST(RenamePattern, CheckAnswersSortedDistinctFields) {
    // The result is sorted and free of duplicates, and includes fields found inside a group (disc)
    // or as an alternative (artist).
    EXPECT_EQ(check_pattern("{title} [{disc}] {title|artist}"), (std::vector<std::string>{"artist", "disc", "title"}));
    EXPECT_TRUE(check_pattern("").empty());
    const auto parsed = parse_pattern("{ track : 02 }{albumartist|artist:02}");
    // std::get throws if the segment holds another kind of value, which fails the test.
    const auto& first = std::get<PatternField>(parsed.segments[0].value);
    EXPECT_EQ(first.width, 2u);
    const auto& second = std::get<PatternField>(parsed.segments[1].value);
    EXPECT_EQ(second.alternatives.size(), 2u);
    EXPECT_EQ(second.width, 2u);
    // Unlike check_pattern, the fields come in order of appearance, so track precedes albumartist.
    EXPECT_EQ(pattern_fields(parsed), (std::vector<std::string>{"track", "albumartist", "artist"}));
}

// A name that matches no entry of kFieldNames is dropped silently, so a typo in a row behaves like
// a value that was not given.
FieldValues values(std::initializer_list<std::pair<std::string_view, std::string>> given) {
    FieldValues out;
    for (const auto& [name, value] : given)
        for (std::size_t i = 0; i < kFieldNames.size(); ++i)
            if (kFieldNames[i] == name) out[i] = value;
    return out;
}

TEST(RenamePattern, RendersWidthsAlternativesAndGroups) {
    struct Case {
        const char* pattern;
        FieldValues values;
        std::string text;
        // A field with alternatives is reported once, under its joined name, and only when none of
        // them has a value. Unfilled fields inside optional groups are not reported.
        std::vector<std::string> missing;
    };
    // A group stays as soon as one of its fields has a value: [{year} {genre}] with 1999 alone
    // gives "1999 ", trailing space kept. Numbers are reread before padding, so 007 at width 2
    // becomes 07 and +3 becomes 03, while 3/12 is no number and passes unpadded.
    const Case cases[] = {
        {"[{disc}-]{track:02} - {title}.{ext}", values({{"track", "3"}, {"title", "Intro"}, {"ext", "flac"}}),
         "03 - Intro.flac", {}},
        {"[{disc}-]{track:02} - {title}.{ext}",
         values({{"track", "3"}, {"title", "Intro"}, {"ext", "flac"}, {"disc", "2"}}), "2-03 - Intro.flac", {}},
        {"{albumartist|artist}", values({{"albumartist", "  "}, {"artist", "Dozo"}}), "Dozo", {}},
        {"{albumartist|artist}", values({}), "", {"albumartist|artist"}},
        {"[{year} {genre}]", values({{"year", "1999"}}), "1999 ", {}},
        {"[{year} - {genre}]", values({{"year", "2001"}}), "2001 - ", {}},
        {"{track:02}", values({{"track", "3/12"}}), "3/12", {}},
        {"{track:02}|{disc:2}|{year:3}", values({{"track", "007"}, {"disc", "+3"}, {"year", "1234"}}), "07|03|1234", {}},
        {"{track:2}", values({{"track", " A1 "}}), "A1", {}},
        {"{track:00}", values({{"track", "7"}}), "7", {}},
        {"{title}{artist}", values({}), "", {"title", "artist"}},
        {"[[{disc}]x]", values({}), "x", {}},
        {"", values({{"title", "x"}}), "", {}},
    };
    for (const auto& c : cases) {
        const auto rendered = render_pattern(parse_pattern(c.pattern), c.values);
        EXPECT_EQ(rendered.text, c.text) << c.pattern;
        EXPECT_EQ(rendered.missing, c.missing) << c.pattern;
    }
}

}  // namespace
}  // namespace tavrelo::core::tag_pattern
