// Smart playlists through the real command table: rules checked, stored in
// their normalised form, evaluated and counted on a real catalogue.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// The tests share five tracks: t1 to t4 in local library 1 and r1 in library 2, which belongs to
// server 7. Rules travel as JSON text through the commands and the answers are reduced to track
// ids, so an expected result is a short list such as t1, t3. The expected lists depend on the
// titles, genres, tags and play counts set here; changing one row shifts several tests.
class SmartPlaylistTest : public BrowseTest {
protected:
    // The titles hold what text matching gets wrong easily: accented capitals, the LIKE wildcards
    // % and _, a backslash and a single quote.
    void SetUp() override {
        library(1);
        server(7, true);
        library(2, 1, 7);
        artist("ar", "Été Rouge");
        struct Row {
            const char* id;
            const char* title;
            const char* genre;
            std::optional<std::string> tags;
            std::int64_t library = 1;
        };
        // t1 carries "mood" twice, as "x" at the top level and as "calme" among the custom tags,
        // so tag:custom:mood proves which one is read. t2 has NULL tags and t3 an empty string;
        // both must count as having no label.
        const Row rows[] = {
            {"t1", "Été", "Jazz", R"({"custom_tags":[["mood","calme"]],"mood":"x"})"},
            {"t2", "ÉTÉ indien", "Rock", std::nullopt},
            {"t3", "50% off_it\\s", "Jazz", ""},
            {"t4", "O'Hara", "Pop", R"({"label":"Blue"})"},
            {"r1", "Remote été", "Jazz", std::nullopt, 2},
        };
        for (const Row& r : rows) {
            TrackRow t;
            t.id = r.id;
            t.title = r.title;
            t.genre = r.genre;
            t.tags = r.tags;
            t.library_id = r.library;
            t.artist_id = "ar";
            if (r.library == 2) t.path = std::string("remote://7/") + r.id;
            track(t);
        }
        // Summed per genre on the local tracks, Jazz has 9 + 1 = 10 plays, Rock 5 and Pop 0. r1 is
        // Jazz as well but falls under ELSE with 0, so it does not alter the sum.
        sql("UPDATE library_tracks SET play_count = CASE id WHEN 't1' THEN 9 WHEN 't2' THEN 5 WHEN 't3' THEN 1 ELSE 0 END");
    }
    // Keeps the order of the answer, so a test about sorting can compare the result directly.
    Strings ids(std::string_view command, std::string_view args) {
        Strings out;
        const json::value answer = ok(std::string(command), args);
        for (const auto& t : answer.as_array()) out.emplace_back(t.at("library_track_id").as_string());
        return out;
    }
    // The second argument is pasted after the rules as raw JSON. The default, source 0, keeps to
    // the local libraries; an empty text leaves the key out and every source is searched.
    Strings preview(std::string_view rules, std::string_view source = R"(,"sourceId":0)") {
        Strings out = ids("preview_smart_playlist", R"({"rules":)" + std::string(rules) + std::string(source) + "}");
        return out;
    }
    // For rules that set no sort, where the order of the tracks is not what is being tested.
    static Strings sorted(Strings s) {
        std::sort(s.begin(), s.end());
        return s;
    }
};

TEST_F(SmartPlaylistTest, VocabularyListsFieldsAndOperatorsPerKind) {
    const json::object v = ok("get_rule_vocabulary", "{}").as_object();
    EXPECT_EQ(v.at("fields").as_array().size(), 24u);
    EXPECT_EQ(v.at("fields").as_array().at(0), json::parse(R"({"key":"title","label":"Titre","kind":"text"})"));
    Strings kinds;
    for (const auto& kv : v.at("operators").as_object()) kinds.emplace_back(kv.key());
    // Boost.JSON iterates an object in insertion order, so this also fixes the order in which the
    // kinds are sent.
    EXPECT_EQ(kinds, (Strings{"bool", "date", "number", "text"}));
    EXPECT_EQ(v.at("operators").at("bool").as_array().size(), 2u);
    EXPECT_EQ(v.at("operators").at("date").as_array().size(), 6u);
    // The position is part of the check: in_top_played is the ninth text operator, and its arity
    // of 1 says that it takes one value.
    EXPECT_EQ(v.at("operators").at("text").as_array().at(8),
              json::parse(R"({"key":"in_top_played","label":"parmi les N plus écoutés","arity":1})"));
}

// Every case runs on the local tracks, so r1 is missing from the expected lists even where its
// title or genre would match.
TEST_F(SmartPlaylistTest, TextOperatorsFoldCaseBeyondAsciiAndBindEveryValue) {
    struct Case {
        std::string rules;
        Strings expected;
    };
    // An unescaped % would match every title, yet t3 alone is expected; the quoted "x' OR 1=1 --"
    // must match nothing, as an ordinary title would. For in_top_played with 1, Jazz leads with 10
    // plays, which gives t1 and t3. The bounds [9,5] are accepted in reverse and include both
    // ends: 9 for t1, 5 for t2. The text " 4,5 " is read as 4.5, decimal comma and spaces
    // included. An empty rule list matches all tracks.
    const Case cases[] = {
        {R"({"match":"all","rules":[{"field":"title","op":"is","value":"été"}]})", {"t1"}},
        {R"({"match":"all","rules":[{"field":"title","op":"starts_with","value":"été"}]})", {"t1", "t2"}},
        {R"({"match":"all","rules":[{"field":"artist","op":"contains","value":"ÉTÉ"}]})", {"t1", "t2", "t3", "t4"}},
        {R"({"match":"all","rules":[{"field":"title","op":"contains","value":"%"}]})", {"t3"}},
        {R"({"match":"all","rules":[{"field":"title","op":"contains","value":"f_i"}]})", {"t3"}},
        {R"({"match":"all","rules":[{"field":"title","op":"ends_with","value":"\\s"}]})", {"t3"}},
        {R"({"match":"all","rules":[{"field":"title","op":"is","value":"O'Hara"}]})", {"t4"}},
        {R"({"match":"all","rules":[{"field":"title","op":"is","value":"x' OR 1=1 --"}]})", {}},
        {R"({"match":"any","rules":[{"field":"genre","op":"is","value":"pop"},{"field":"title","op":"is","value":"été"}]})", {"t1", "t4"}},
        {R"({"match":"all","rules":[{"field":"tag:custom:mood","op":"is","value":"Calme"}]})", {"t1"}},
        {R"({"match":"all","rules":[{"field":"tag:label","op":"is_not_empty"}]})", {"t4"}},
        {R"({"match":"all","rules":[{"field":"tag:label","op":"is_empty"}]})", {"t1", "t2", "t3"}},
        {R"({"match":"all","rules":[{"field":"genre","op":"in_top_played","value":"1"}]})", {"t1", "t3"}},
        {R"({"match":"all","rules":[{"field":"play_count","op":"between","value":[9,5]}]})", {"t1", "t2"}},
        {R"({"match":"all","rules":[{"field":"play_count","op":"gte","value":" 4,5 "}]})", {"t1", "t2"}},
        {R"({"match":"all","rules":[]})", {"t1", "t2", "t3", "t4"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sorted(preview(c.rules)), c.expected) << c.rules;
    // The catalogue must be intact after the cases whose values look like SQL.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_tracks"), "5\n");
}

// The date columns have numeric affinity: a year bound as it stands would
// be compared as a number, below every date text.
TEST_F(SmartPlaylistTest, ABareYearInADateRuleIsThatWholeYear) {
    // The times sit on the edges of 2026: t1 one second before it, t2 on its first second, t3 on
    // its last, t4 just after. The second CASE has no ELSE, so last_played_at becomes NULL except
    // on t2.
    sql("UPDATE library_tracks SET created_at = CASE id WHEN 't1' THEN '2025-12-31 23:59:59' "
        "WHEN 't2' THEN '2026-01-01 00:00:00' WHEN 't3' THEN '2026-12-31 23:59:59' ELSE '2027-01-01 00:00:00' END, "
        "last_played_at = CASE id WHEN 't2' THEN '2026-05-01 10:00:00' END");
    // The value is inserted as raw JSON, so a case chooses between the text "2026" in quotes and
    // the bare number 2026.
    const auto rule = [](const char* field, const char* op, const char* value) {
        return std::string(R"({"match":"all","rules":[{"field":")") + field + R"(","op":")" + op +
               R"(","value":)" + value + "}]}";
    };
    // Before 2026 leaves t1 alone, since t2 at midnight on 1 January is already in the year; after
    // 2026 leaves t4 alone, since t3 at 23:59:59 is still in it. A full date is not widened in
    // that way: t3 counts as after 2026-12-31 because its time lies later on that day. Tracks with
    // a NULL date match neither operator, which is why last_played_at yields just t2.
    const struct {
        std::string rules;
        Strings expected;
    } cases[] = {
        {rule("created_at", "before", R"("2026")"), {"t1"}},
        {rule("created_at", "after", R"("2026")"), {"t4"}},
        {rule("created_at", "before", "2026"), {"t1"}},
        {rule("created_at", "after", R"(" 2025 ")"), {"t2", "t3", "t4"}},
        {rule("created_at", "before", R"("2026-06-01")"), {"t1", "t2"}},
        {rule("created_at", "after", R"("2026-12-31")"), {"t3", "t4"}},
        {rule("last_played_at", "before", R"("2027")"), {"t2"}},
        {rule("last_played_at", "after", R"("2025")"), {"t2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sorted(preview(c.rules)), c.expected) << c.rules;
}

// The list counts each smart playlist once per state of the catalogue: a
// count is read back while nothing it could read has changed, and made
// again after any write to the catalogue, a rule change or for a rule on
// the clock.
TEST_F(SmartPlaylistTest, TheListKeepsCountsUntilTheCatalogueChanges) {
    // Gives the id as text because counts() uses it as a map key; "?" stands for an answer that is
    // not an integer.
    const auto make = [&](const std::string& rules) {
        const json::value id = ok("create_smart_playlist", R"({"profilId":1,"name":"n","rules":)" + rules + "}");
        return id.is_int64() ? std::to_string(id.as_int64()) : std::string("?");
    };
    const std::string jazz = make(R"({"match":"all","rules":[{"field":"genre","op":"is","value":"jazz"}]})");
    const std::string recent = make(R"({"match":"all","rules":[{"field":"last_played_at","op":"in_last","value":7}]})");
    using Counts = std::pair<std::int64_t, std::int64_t>;
    // Asking for the list is what makes or reads back the counts, so each call is a step of the
    // test and not a passive look. A playlist missing from the list reads as 0, because operator[]
    // creates the entry.
    const auto counts = [&] {
        std::map<std::string, std::int64_t> out;
        const json::value listed = ok("get_playlists", R"({"profilId":1})");
        if (listed.is_array())
            for (const auto& p : listed.as_array())
                out[json::serialize(p.at("id"))] = p.at("track_count").to_number<std::int64_t>();
        return Counts{out[jazz], out[recent]};
    };
    EXPECT_EQ(counts(), Counts(2, 0));  // t1 and t3 (local playlists)
    // A kept count is what the list shows: spoilt by hand, it stays...
    sql("UPDATE smart_playlist_counts SET track_count = 99");
    EXPECT_EQ(counts().first, 99);
    // ...until the catalogue changes, even behind the program's back.
    EXPECT_EQ(cli("UPDATE library_cache SET genre = 'Jazz' WHERE title = 'O''Hara'"), "");
    // O'Hara was the Pop track t4; now t1, t3 and t4 are Jazz.
    EXPECT_EQ(counts().first, 3);
    // A rule on the clock is counted again once its minute is over.
    sql("UPDATE library_tracks SET last_played_at = datetime('now') WHERE id = 't2'");
    // Playing t2 now puts it within the last 7 days, and the Jazz count stays at 3.
    EXPECT_EQ(counts(), Counts(3, 1));
    sql("UPDATE smart_playlist_counts SET track_count = 99");
    EXPECT_EQ(counts(), Counts(99, 99));
    // Moves the counts 61 seconds into the past, just over the minute for which a clock rule's
    // count is kept.
    sql("UPDATE smart_playlist_counts SET counted_at = counted_at - 61");
    // Just the in_last rule is counted again. The genre rule does not depend on the time, so its
    // spoilt 99 remains however old it is.
    EXPECT_EQ(counts(), Counts(99, 1));
    // New rules are counted at once.
    ASSERT_EQ(call("update_smart_playlist", R"({"playlistId":)" + jazz +
                                                R"(,"rules":{"match":"all","rules":[{"field":"genre","op":"is","value":"pop"}]}})"),
              "ok:null");
    // Zero is the true count and not a missing one: the sole Pop track was turned into Jazz above.
    // It also shows that the spoilt 99 was dropped.
    EXPECT_EQ(counts().first, 0);
    // A removed playlist takes its kept count with it.
    ASSERT_EQ(call("delete_playlist", R"({"playlistId":)" + jazz + "}"), "ok:null");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM smart_playlist_counts WHERE playlist_id = " + jazz), "0\n");
}

TEST_F(SmartPlaylistTest, SourcesLimitsAndCounts) {
    const std::string all = R"({"match":"all","rules":[{"field":"title","op":"contains","value":"été"}]})";
    // Without a source the remote "Remote été" is found along with t1 and t2; source 7 narrows the
    // same rules to r1.
    EXPECT_EQ(sorted(preview(all, "")), (Strings{"r1", "t1", "t2"}));
    EXPECT_EQ(sorted(preview(all, R"(,"sourceId":7)")), (Strings{"r1"}));
    const std::string limited =
        R"({"match":"all","rules":[],"limit":{"count":2,"sort":"play_count","desc":true}})";
    // Compared unsorted, since the order is the point: t1 with 9 plays comes before t2 with 5.
    EXPECT_EQ(preview(limited), (Strings{"t1", "t2"}));
    // The count ignores the limit of 2 and gives all 4 local tracks.
    EXPECT_EQ(ok("count_smart_playlist", R"({"rules":)" + limited + R"(,"sourceId":0})"), 4);
    EXPECT_EQ(ok("count_smart_playlist", R"({"rules":)" + all + "}"), 3);
}

TEST_F(SmartPlaylistTest, RulesAreCheckedStoredNormalisedAndCountedLive) {
    // The input is loose on purpose: an unknown member "extra", a null color, an integer 4 and a
    // limit without "desc". The stored row shows what becomes of each.
    const json::value id = ok("create_smart_playlist",
                              R"({"profilId":1,"name":"Jazz","color":null,"rules":{"match":"all","extra":1,)"
                              R"("rules":[{"field":"genre","op":"is","value":"jazz"},{"field":"play_count","op":"gt","value":4}],)"
                              R"("limit":{"count":1,"sort":"title"}}})");
    // Tail shared by the queries on this playlist, put after their column lists.
    const std::string where = " FROM playlists WHERE id = " + std::to_string(id.as_int64());
    // In the stored text "extra" is gone, 4 has become 4.0 and desc is filled in as false; the
    // null color became a default one, as did the icon that was not given. The track count is 1
    // because t1 is the one Jazz track with more than 4 plays.
    EXPECT_EQ(cli("SELECT rules, color, icon, pinned, is_mix, track_count" + where),
              R"({"match":"all","rules":[{"field":"genre","op":"is","value":"jazz"},{"field":"play_count","op":"gt","value":4.0}],"limit":{"count":1,"sort":"title","desc":false}}|#8b5cf6|lucide:sparkles|1|0|1)"
              "\n");
    EXPECT_EQ(ok("get_smart_playlist_rules", R"({"playlistId":)" + std::to_string(id.as_int64()) + "}")
                  .at("rules")
                  .at(1)
                  .at("value"),
              4.0);
    EXPECT_EQ(ids("get_playlist_tracks", R"({"playlistId":)" + std::to_string(id.as_int64()) + "}"), Strings{"t1"});

    // The list counts live (the limit ignored); get_playlist keeps the stored count.
    sql("UPDATE library_tracks SET play_count = 7 WHERE id = 't3'");
    // With 7 plays t3 now matches beside t1, so the list says 2 even though the rules keep 1
    // track, while the stored count stays at 1 until the rules are saved again.
    const json::value listed = ok("get_playlists", R"({"profilId":1})");
    EXPECT_EQ(listed.at(0).at("track_count"), 2);
    EXPECT_EQ(ok("get_playlist", R"({"playlistId":)" + std::to_string(id.as_int64()) + "}").at("track_count"), 1);

    // A null name keeps "Jazz", whereas the rules are replaced as a whole: the limit left out here
    // becomes null instead of surviving from before. Matching "any" of no rules selects
    // everything, hence a stored count of 4.
    ASSERT_EQ(call("update_smart_playlist", R"({"playlistId":)" + std::to_string(id.as_int64()) +
                                                R"(,"name":null,"rules":{"match":"any","rules":[]}})"),
              "ok:null");
    EXPECT_EQ(cli("SELECT name, rules, track_count" + where),
              R"(Jazz|{"match":"any","rules":[],"limit":null}|4)"
              "\n");

    // A mix differs in its defaults: it is not pinned, while the ordinary playlist above is.
    const json::value mix = ok("create_smart_playlist",
                               R"({"profilId":1,"name":"M","isMix":true,"rules":{"match":"all","rules":[]}})");
    EXPECT_EQ(cli("SELECT pinned, is_mix FROM playlists WHERE id = " + std::to_string(mix.as_int64())), "0|1\n");
    // An unknown playlist is answered with null and not with an error.
    EXPECT_EQ(call("get_smart_playlist_rules", R"({"playlistId":4242})"), "ok:null");
    // Written directly to the table, since the commands check rules before storing them. Both
    // readers must report the broken text instead of treating it as an empty rule list, which
    // would select every track.
    sql("UPDATE playlists SET rules = 'not json' WHERE id = " + std::to_string(mix.as_int64()));
    EXPECT_EQ(error("get_smart_playlist_rules", R"({"playlistId":)" + std::to_string(mix.as_int64()) + "}")
                  .rfind("Règles illisibles : ", 0),
              0u);
    EXPECT_EQ(error("get_playlist_tracks", R"({"playlistId":)" + std::to_string(mix.as_int64()) + "}")
                  .rfind("Règles illisibles : ", 0),
              0u);
}

TEST_F(SmartPlaylistTest, RefusalsCarryTheirFrenchTextAndStoreNothing) {
    // Each of the 101 rules also names an unknown field, so the expected message shows that the
    // number of rules is checked before their fields.
    std::string hundred_and_one = R"({"match":"all","rules":[)";
    for (int i = 0; i < 101; ++i) hundred_and_one += std::string(i ? "," : "") + R"({"field":"nope","op":"is_true"})";
    hundred_and_one += "]}";
    struct Case {
        std::string rules;
        std::string expected;
    };
    // The nested case has four groups below the root, one more than allowed. Field keys are
    // case-sensitive, so "Title" is unknown. A rank of 0 has its own message, apart from the
    // fractions 3.7 and "2.5" and from 1e300, which is far beyond 100000.
    const Case cases[] = {
        {hundred_and_one, "Trop de règles (101, maximum 100)."},
        {R"({"match":"all","rules":[{"match":"all","rules":[{"match":"all","rules":[{"match":"all","rules":[{"match":"all","rules":[]}]}]}]}]})",
         "Groupes imbriqués trop profondément (maximum 3)."},
        {R"({"match":"all","rules":[{"field":"Title","op":"is","value":"x"}]})", "Champ inconnu : « Title »."},
        {R"({"match":"all","rules":[],"limit":{"sort":"nope"}})", "Champ de tri inconnu : « nope »."},
        {R"({"match":"all","rules":[{"field":"title","op":"is"}]})", "L'opérateur « est » attend une valeur."},
        {R"({"match":"all","rules":[{"field":"rating","op":"gt"}]})", "L'opérateur « supérieur à » attend un nombre."},
        {R"({"match":"all","rules":[{"field":"year","op":"gt","value":"abc"}]})", "« abc » n'est pas un nombre."},
        {R"({"match":"all","rules":[{"field":"year","op":"between","value":"1990"}]})", "L'opérateur « entre » attend deux valeurs."},
        {R"({"match":"all","rules":[{"field":"genre","op":"in_top_played","value":0}]})", "Le classement demande au moins un rang."},
        {R"({"match":"all","rules":[{"field":"genre","op":"in_top_played","value":3.7}]})",
         "Le classement demande un nombre entier de rangs entre 1 et 100000."},
        {R"({"match":"all","rules":[{"field":"artist","op":"in_top_played","value":"2.5"}]})",
         "Le classement demande un nombre entier de rangs entre 1 et 100000."},
        {R"({"match":"all","rules":[{"field":"genre","op":"in_top_played","value":1e300}]})",
         "Le classement demande un nombre entier de rangs entre 1 et 100000."},
    };
    // The refusals go through create_smart_playlist and not the preview, so that the empty table
    // checked at the end means something.
    for (const Case& c : cases)
        EXPECT_EQ(error("create_smart_playlist", R"({"profilId":1,"name":"x","rules":)" + c.rules + "}"), c.expected);
    // Reader refusals are argument errors.
    for (std::string_view bad : {R"({"match":"some","rules":[]})", R"({"match":"all","match":"any","rules":[]})",
                                 R"({"match":"all","rules":[{"field":"title","op":"is","value":true}]})",
                                 R"({"match":"all","rules":[{"field":"title","op":"is","value":[1]}]})",
                                 R"({"match":"all","rules":[7]})", R"({"match":"all","rules":[],"limit":{"count":1.5}})"})
        EXPECT_EQ(error("create_smart_playlist", R"({"profilId":1,"name":"x","rules":)" + std::string(bad) + "}")
                      .rfind("invalid args `rules`", 0),
                  0u)
            << bad;
    // Twelve refused rule sets and six unreadable ones were sent, and none may have left a
    // playlist.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM playlists"), "0\n");
    // A tag key that is no JSON path fails in the database, as a rules evaluation.
    EXPECT_EQ(error("preview_smart_playlist", R"({"rules":{"match":"all","rules":[{"field":"tag:[","op":"is_empty"}]}})")
                  .rfind("Évaluation des règles : ", 0),
              0u);
}

}  // namespace
}  // namespace tavrelo::test
