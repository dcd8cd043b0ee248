/*
 * Checks how an artist credit is split into names, how split rules and tag values change the
 * result, and how a leading article moves behind a name. The tests are tables or single calls with
 * expected texts; resolve_track_artists is the widest of them, as it joins splitting, rule lookup
 * and the removal of duplicates.
 */
#include "helper/string/artist_credit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace str = tavrelo::helper::string;
using Names = std::vector<std::string>;

namespace {

// The credit is a std::string so that one with an embedded zero byte keeps its full length.
struct CreditCase {
    std::string credit;
    Names names;
};

TEST(SplitArtistCredit, FirstRuleThatAppliesDecides) {
    // The separators have a rank, and the first one found decides alone: a zero byte goes before
    // ";", which goes before " / ", which goes before "feat.". So "A feat. B; C" is cut only at
    // the semicolon. "feat." also beats an earlier "ft.", and only its first occurrence cuts. A
    // comma cuts only between parts of several words, which keeps "Smith, John" whole.
    const CreditCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"A;B; ;C", {"A", "B", "C"}},
        {";;", {}},
        {"A feat. B; C", {"A feat. B", "C"}},
        {std::string("A\0B;C", 5), {"A", "B;C"}},
        {"A / B feat. C", {"A", "B feat. C"}},
        {"AC/DC", {"AC/DC"}},
        {"Artist FEAT. Other", {"Artist", "Other"}},
        {"Artist Feat Other", {"Artist", "Other"}},
        {"Artist Featuring Other", {"Artist", "Other"}},
        {"Daft Punk", {"Daft Punk"}},
        {"Leftfield", {"Leftfield"}},
        {"A feat. B feat. C", {"A", "B feat. C"}},
        {"A ft. B feat. C", {"A ft. B", "C"}},
        {"A vs B", {"A", "B"}},
        {"A VS. B", {"A", "B"}},
        {"John Smith, Jane Doe", {"John Smith", "Jane Doe"}},
        {"Smith, John", {"Smith, John"}},
        {"Earth, Wind & Fire", {"Earth, Wind & Fire"}},
        {"A, B", {"A, B"}},
        {"John Smith,", {"John Smith,"}},
        {"  Nina Simone  ", {"Nina Simone"}},
        // Any Unicode white space separates the words; a zero-width space does not.
        {"John\u00a0Smith, Jane\u3000Doe", {"John\u00a0Smith", "Jane\u3000Doe"}},
        {"John\tSmith, Jane\nDoe", {"John\tSmith", "Jane\nDoe"}},
        {"John\u200bSmith, Jane Doe", {"John\u200bSmith, Jane Doe"}},
    };
    for (const auto& c : cases) EXPECT_EQ(str::split_artist_credit(c.credit), c.names) << c.credit;
}

TEST(SplitTrimmedParts, TrimsAndDropsEmptyPieces) {
    EXPECT_EQ(str::split_trimmed_parts(" a ; b ;; c ", ";"), (Names{"a", "b", "c"}));
    EXPECT_EQ(str::split_trimmed_parts(";", ";"), Names{});
    EXPECT_EQ(str::split_trimmed_parts(" ; \u00a0; ", ";"), Names{});
    EXPECT_EQ(str::split_trimmed_parts("  whole  ", ";"), Names{"whole"});
    EXPECT_EQ(str::split_trimmed_parts("a::b", "::"), (Names{"a", "b"}));
}

TEST(ResolveTrackArtists, RulesTagValuesAndDuplicates) {
    // Rule keys are lower case, and a credit is lower-cased to find them.
    const str::SplitRules rules = {
        {"simon & garfunkel", {"Paul Simon", "Art Garfunkel"}},
        {"a & b", {"Alpha", "Beta"}},
        {"sigur rós", {"Sigur Rós"}},
    };
    EXPECT_EQ(str::resolve_track_artists("Simon & Garfunkel", {}, rules), (Names{"Paul Simon", "Art Garfunkel"}));
    EXPECT_EQ(str::resolve_track_artists("SIGUR RÓS", {}, rules), Names{"Sigur Rós"});
    // The whole credit has no rule, so it is split first, and then the piece "A & B" finds one.
    EXPECT_EQ(str::resolve_track_artists("A & B feat. C", {}, rules), (Names{"Alpha", "Beta", "C"}));
    EXPECT_EQ(str::resolve_track_artists("A feat. a", {}, rules), Names{"A"});
    // Several tag values replace the credit; they are trimmed, and a repeat that differs only in
    // case is dropped.
    EXPECT_EQ(str::resolve_track_artists("x", {"B", " b ", "C"}, rules), (Names{"B", "C"}));
    // A single tag value is ignored in favour of the credit.
    EXPECT_EQ(str::resolve_track_artists("A feat. B", {"X"}, rules), (Names{"A", "B"}));
    // Several tag values are taken as they stand, neither split nor matched with rules.
    EXPECT_EQ(str::resolve_track_artists("x", {"A feat. B", "a & b"}, rules), (Names{"A feat. B", "a & b"}));
    EXPECT_EQ(str::resolve_track_artists("  ", {}, rules), Names{});
}

TEST(MakeSortName, MovesOneLeadingArticleBehind) {
    // An article needs its space, so "The" and "Abba" stay, while "L'" needs none. Just one space
    // goes with it, which leaves " Who". All capitals do not match, and the moved article gets its
    // standard spelling.
    const std::pair<const char*, const char*> cases[] = {
        {"The Beatles", "Beatles, The"},
        {"the beatles", "beatles, The"},
        {"THE BEATLES", "THE BEATLES"},
        {"A Tribe Called Quest", "Tribe Called Quest, A"},
        {"An Pierlé", "Pierlé, An"},
        {"Abba", "Abba"},
        {"L'Impératrice", "Impératrice, L'"},
        {"l'orchestre", "orchestre, L'"},
        {"Les Négresses Vertes", "Négresses Vertes, Les"},
        {"Le Tigre", "Tigre, Le"},
        {"i Muvrini", "Muvrini, I"},
        {"  The Cure  ", "Cure, The"},
        {"The  Who", " Who, The"},
        {"The", "The"},
        {"The The", "The, The"},
        {"L'", ", L'"},
        {"  ", ""},
    };
    for (const auto& [name, sort] : cases) EXPECT_EQ(str::make_sort_name(name), sort) << name;
}

}  // namespace
