/*
 * Pins down how an artist credit is cut at its separators and regrouped, and how decisions about
 * such credits are stored and loaded. The cutting and grouping tests work on plain values. The
 * others each build a CatalogueDatabase of their own, write through the service, the repository or
 * raw SQL, and check the result through the sqlite3 program or the service's readers. The split
 * rules in memory are shared by the whole process, so the test that reads them empties them first.
 */
#include "service/library/artist_split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repository/library/artist_split_repository.hpp"
#include "service/library/catalogue_support.hpp"
#include "service/library/composer.hpp"

namespace lib = tavrelo::service::library;
using tavrelo::test::CatalogueDatabase;
using Names = std::vector<std::string>;

namespace {

namespace repo = tavrelo::repository::library;

TEST(CandidateParts, CutsAtTheSeparatorsAsSpelledAndRefusesEmptyParts) {
    // An uncut name gives one part, the trimmed name, and no separators. A cut one has one
    // separator fewer than parts, each kept with its own case and spaces.
    struct Case {
        std::string name;
        Names parts;
        Names separators;
    };
    // "/" and "," cut without spaces around them, while "&", "+", "x", "et" and "and" are cut here
    // only between plain spaces: "Max" stays whole, and so does a name with a no-break space
    // before "&". One empty part refuses the whole cut, so "A,,B" comes back as it was rather than
    // as "A" and "B".
    const std::vector<Case> cases = {
        {"Simon & Garfunkel", {"Simon", "Garfunkel"}, {" & "}},
        {"Crosby, Stills, Nash & Young", {"Crosby", "Stills", "Nash", "Young"}, {", ", ", ", " & "}},
        {"AC/DC", {"AC", "DC"}, {"/"}},
        {"A/B,C", {"A", "B", "C"}, {"/", ","}},
        {"Hall AND Oates", {"Hall", "Oates"}, {" AND "}},
        {"Jean et Marie", {"Jean", "Marie"}, {" et "}},
        {"Jean ET Marie", {"Jean", "Marie"}, {" ET "}},
        {"Ty x Nas", {"Ty", "Nas"}, {" x "}},
        {"Ty X Nas", {"Ty", "Nas"}, {" X "}},
        {"A + B", {"A", "B"}, {" + "}},
        {"Andrew", {"Andrew"}, {}},
        {"Etienne", {"Etienne"}, {}},
        {"Xzibit", {"Xzibit"}, {}},
        {"Max", {"Max"}, {}},
        {"A,,B", {"A,,B"}, {}},
        {",A", {",A"}, {}},
        {"A /", {"A /"}, {}},
        {"/", {"/"}, {}},
        {"  Solo  ", {"Solo"}, {}},
        {"", {""}, {}},
        // Lower-casing changes the length of "İ" and "ẞ": the cut still
        // falls where the separator stands in the name itself.
        {"İSTANBUL ẞAND & Ünal", {"İSTANBUL ẞAND", "Ünal"}, {" & "}},
        {"ÉLODIE ET MARC", {"ÉLODIE", "MARC"}, {" ET "}},
        // Unicode white space around a part is trimmed.
        {"A\u00a0& B\u2003", {"A\u00a0& B"}, {}},
        {"A\u00a0 & B", {"A", "B"}, {" & "}},
    };
    for (const auto& c : cases) {
        const auto got = lib::split_candidate_parts(c.name);
        EXPECT_EQ(got.parts, c.parts) << c.name;
        EXPECT_EQ(got.separators, c.separators) << c.name;
        // A name is doubtful exactly when the cut finds at least two parts.
        EXPECT_EQ(lib::artist_name_is_doubtful(c.name), c.parts.size() >= 2) << c.name;
    }
}

TEST(CandidateParts, JoinsRunsOfNeighbours) {
    const auto cut = lib::split_candidate_parts("Earth, Wind & Fire");
    ASSERT_EQ(cut.parts, (Names{"Earth", "Wind", "Fire"}));
    // Both indexes are inclusive, and separators[i] stands between parts i and i + 1: 0 to 1 takes
    // separators[0], ", ", and leaves out " & ".
    EXPECT_EQ(lib::join_candidate_parts(cut.parts, cut.separators, 0, 1), "Earth, Wind");
    EXPECT_EQ(lib::join_candidate_parts(cut.parts, cut.separators, 0, 2), "Earth, Wind & Fire");
    EXPECT_EQ(lib::join_candidate_parts(cut.parts, cut.separators, 1, 2), "Wind & Fire");
    EXPECT_EQ(lib::join_candidate_parts(cut.parts, cut.separators, 2, 2), "Fire");
}

TEST(CandidateParts, HugeCreditsStayLinearAndSafe) {
    // 1 MB of separators and NUL characters: one pass, no crash.
    std::string huge;
    // The explicit length of 6 matters: built from the bare literal, the string would end at the
    // NUL, after "ab".
    for (int i = 0; i < 100000; ++i) huge += std::string("ab\0 & ", 6);
    EXPECT_EQ(lib::split_candidate_parts(huge).parts.size(), 1u);  // ends on a separator: whole name
    // The last separator now has a part behind it, so the cut is accepted: 100000 parts "ab\0" and
    // "end".
    huge += "end";
    const auto cut = lib::split_candidate_parts(huge);
    ASSERT_EQ(cut.parts.size(), 100001u);
    // The NUL stays in the part: it neither ends the text nor is trimmed as white space.
    EXPECT_EQ(cut.parts[0], std::string("ab\0", 3));
    std::string many;
    for (int i = 0; i < 200000; ++i) many += "a/";
    many += "z";
    EXPECT_EQ(lib::split_candidate_parts(many).parts.size(), 200001u);
    // Groupings double with each further part, so a count this large must be turned down before
    // any are built.
    EXPECT_TRUE(lib::candidate_groupings(200001).empty());
}

// A grouping lists inclusive {first, last} ranges of parts. Each of the n - 1 gaps is either cut
// or joined, and joining all of them is left out, which gives 2^(n-1) - 1 groupings: 3 for three
// parts, 7 for four, 31 for six. Among equal group counts, the mask of cut gaps decides, gap 0
// being the lowest bit: with four parts in three groups the masks run 3, 5, 6.
TEST(CandidateGroupings, FewestGroupsFirstThenByMask) {
    using G = lib::Grouping;
    EXPECT_TRUE(lib::candidate_groupings(0).empty());
    EXPECT_TRUE(lib::candidate_groupings(1).empty());
    EXPECT_EQ(lib::candidate_groupings(2), (std::vector<G>{{{0, 0}, {1, 1}}}));
    EXPECT_EQ(lib::candidate_groupings(3),
              (std::vector<G>{{{0, 0}, {1, 2}}, {{0, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}}));
    EXPECT_EQ(lib::candidate_groupings(4), (std::vector<G>{{{0, 0}, {1, 3}},
                                                           {{0, 1}, {2, 3}},
                                                           {{0, 2}, {3, 3}},
                                                           {{0, 0}, {1, 1}, {2, 3}},
                                                           {{0, 0}, {1, 2}, {3, 3}},
                                                           {{0, 1}, {2, 2}, {3, 3}},
                                                           {{0, 0}, {1, 1}, {2, 2}, {3, 3}}}));
    const auto six = lib::candidate_groupings(6);
    ASSERT_EQ(six.size(), 31u);
    EXPECT_EQ(six.back().size(), 6u);
    for (const auto& g : six) {
        // The index at which the next range must start: the ranges have to cover parts 0 to 5 in
        // order, with no gap or overlap.
        std::size_t next = 0;
        for (auto [first, last] : g) {
            EXPECT_EQ(first, next);
            EXPECT_LE(first, last);
            next = last + 1;
        }
        EXPECT_EQ(next, 6u);
    }
    // Six parts is the limit: beyond it there are no groupings at all, not a shortened list.
    EXPECT_TRUE(lib::candidate_groupings(7).empty());
}

TEST(SplitRuleStore, UpsertKeysOnTheTrimmedLowerCasedNameAndReplacesEveryColumn) {
    CatalogueDatabase db;
    auto& pool = *db.pool();
    // Gives the run_id 12 stored below a run to point at.
    db.db().execute("INSERT INTO artist_check_runs (id) VALUES (12)");
    repo::upsert_split_rule(pool, "  Simon & Garfunkel ", "split", {"Paul Simon", "Art Garfunkel"}, "musicbrainz", 12);
    EXPECT_EQ(db.cli("SELECT name_key, name, decision, parts, source, run_id FROM artist_split_rules"),
              "simon & garfunkel|Simon & Garfunkel|split|[\"Paul Simon\",\"Art Garfunkel\"]|musicbrainz|12\n");
    // Backdated because the stored time has whole seconds: two writes within one second would
    // otherwise look the same.
    db.db().execute("UPDATE artist_split_rules SET updated_at = '2000-01-01 00:00:00'");
    // Same key in another case, so the single row is overwritten: empty parts and an absent run
    // become NULL instead of leaving the old values.
    repo::upsert_split_rule(pool, "SIMON & GARFUNKEL", "whole", {}, "user", std::nullopt);
    EXPECT_EQ(db.cli("SELECT name_key, name, decision, parts IS NULL, source, run_id IS NULL, "
                     "updated_at <> '2000-01-01 00:00:00' FROM artist_split_rules"),
              "simon & garfunkel|SIMON & GARFUNKEL|whole|1|user|1|1\n");

    // "É" and "é" must share a key, which SQLite's built-in lower() would not give, as it folds
    // only ASCII.
    repo::upsert_split_rule(pool, "ÉLODIE", "whole", {}, "tag", std::nullopt);
    repo::upsert_split_rule(pool, "élodie", "split", {"A", "B"}, "tag", std::nullopt);
    repo::upsert_split_rule(pool, "Q\"uote's %_", "split", {"say \"hi\"", "back\\slash\n", "Ünal"}, "user",
                            std::nullopt);
    // The length counts characters, not bytes: 37 shows the quotes, backslash and newline escaped
    // as two characters each and "Ü" stored as one.
    EXPECT_EQ(db.cli("SELECT name_key, parts, length(parts) FROM artist_split_rules WHERE name_key <> "
                     "'simon & garfunkel' ORDER BY name_key"),
              "q\"uote's %_|[\"say \\\"hi\\\"\",\"back\\\\slash\\n\",\"Ünal\"]|37\n"
              "élodie|[\"A\",\"B\"]|9\n");

    const auto found = repo::find_split_rule(pool, "  simon & GARFUNKEL");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "SIMON & GARFUNKEL");
    EXPECT_FALSE(repo::find_split_rule(pool, "Nobody"));
    // The stored JSON reads back through the report entry.
    const auto entry = tavrelo::entity::split_decision_entry(*repo::find_split_rule(pool, "q\"UOTE's %_"));
    EXPECT_EQ(entry.parts, (Names{"say \"hi\"", "back\\slash\n", "Ünal"}));
}

TEST(SplitRules, ReloadBuildsTheMapAndReadersKeepTheirSnapshot) {
    CatalogueDatabase db;
    // Only the first two rows can become rules: a split into one part, parts that are not JSON and
    // an unknown decision are each passed over without stopping the load.
    db.db().execute_script(
        "INSERT INTO artist_split_rules (name_key, name, decision, parts, source) VALUES "
        "('simon & garfunkel', '  Simon & Garfunkel ', 'whole', NULL, 'user'),"
        "('a & b', 'A & B', 'split', '[\"A\",\"B\"]', 'user'),"
        "('one', 'One', 'split', '[\"One\"]', 'user'),"
        "('bad', 'Bad', 'split', 'not json', 'user'),"
        "('maybe', 'Maybe', 'unknown', '[\"M\",\"B\"]', 'tag')");
    // Clears whatever an earlier test in this process left, or `before` might not be empty.
    lib::replace_split_rules({});
    auto before = lib::split_rules_snapshot();
    lib::reload_split_rules(*db.pool());
    auto after = lib::split_rules_snapshot();
    EXPECT_TRUE(before->empty());
    ASSERT_EQ(after->size(), 2u);
    // A "whole" rule maps to one part, the name column exactly as stored, spaces included; the
    // map's key comes from name_key.
    EXPECT_EQ(after->at("simon & garfunkel"), Names{"  Simon & Garfunkel "});
    EXPECT_EQ(after->at("a & b"), (Names{"A", "B"}));

    // An unreadable table empties the map.
    db.db().execute_script("DROP TABLE artist_split_rules");
    lib::reload_split_rules(*db.pool());
    EXPECT_TRUE(lib::split_rules_snapshot()->empty());
    // The reload put a new map in place and left the old one alone, so a reader holding a snapshot
    // still sees both rules.
    EXPECT_EQ(after->size(), 2u);
}

TEST(ComposerImages, ArtistPortraitsWinAndEmptyPathsAreLeftOut) {
    CatalogueDatabase db;
    db.db().execute_script(
        "INSERT INTO artists (id, name, name_normalized, sort_name, image_url) VALUES "
        "('a1', 'Bach', 'bach', 'Bach', '/img/artist_bach.jpg'), ('a2', 'Nobody', 'nobody', 'Nobody', '')");
    lib::upsert_composer_image(*db.pool(), "Bach", "/img/composer_bach.jpg");
    lib::upsert_composer_image(*db.pool(), "Ravel", "");
    lib::upsert_composer_image(*db.pool(), "Satie", "/img/old.jpg");
    // Case and punctuation drop out of the key, so this replaces the row written for "Satie".
    lib::upsert_composer_image(*db.pool(), "SATIE!", "/img/satie.jpg");
    EXPECT_EQ(db.cli("SELECT name_key, image_url FROM composer_images WHERE name_key = 'satie'"),
              "satie|/img/satie.jpg\n");

    const auto index = lib::composer_image_index(*db.pool());
    // Only Bach and Satie remain: Bach has two images and the artist's is taken, while Ravel and
    // Nobody have empty paths.
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at("bach"), "/img/artist_bach.jpg");
    EXPECT_EQ(index.at("satie"), "/img/satie.jpg");
    EXPECT_FALSE(index.contains("ravel"));
    EXPECT_FALSE(index.contains("nobody"));
}

}  // namespace
