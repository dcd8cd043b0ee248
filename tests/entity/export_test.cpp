// The export file and the import records.

#include "entity/export.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "entity/entity_support.hpp"
#include "entity/record/json_parse.hpp"

namespace {

namespace rec = tavrelo::entity::record;
using namespace tavrelo::entity;
using tavrelo::test::error_of;

// One bundle serves both export tests. It mixes set and absent optionals, accented and quoted
// text, a playlist with tracks and one with rules, and a second profile whose lists are empty.
ExportBundle sample_bundle() {
    ExportBundle b;
    b.app_version = "0.1.0";
    b.exported_at = "2026-03-01T10:20:30Z";
    b.settings = {{"theme", "sombre"}, {"gapless", "true"}};
    ExportProfil p{"Default", "#22c55e", std::nullopt, "Bio \"citée\"", "admin", {}, {}};
    // The durations cover a fraction, 61.5, and a whole number, 120.0, which must keep its decimal
    // point when written.
    p.playlists.push_back({"Soir", std::nullopt, "#8b5cf6", "mynaui:music", 0,
                           {{"/m/a.flac", "A", "X", "Al", 61.5}, {"/m/b.flac", std::nullopt, std::nullopt, std::nullopt, 120.0}},
                           std::nullopt, false, true});
    // The rules are a string that happens to hold JSON. They are written as an escaped string and
    // not as a nested object.
    p.playlists.push_back({"Règles", "auto", "#000000", "mynaui:sparkles", 1, {}, R"({"all":[{"field":"genre"}]})", true, false});
    p.liked.push_back({"/m/gone.flac", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    b.profils.push_back(p);
    b.profils.push_back(ExportProfil{"Invité", "#fff", std::nullopt, std::nullopt, "guest", {}, {}});
    return b;
}

TEST(ExportBundle, WrittenPrettyAsPythonIndentsIt) {
    ExportBundle b = sample_bundle();
    std::string pretty = rec::to_json_pretty_text(b);
    std::string python = tavrelo::test::python(
        "import json,sys,collections; d=json.load(sys.stdin, object_pairs_hook=collections.OrderedDict); "
        "sys.stdout.write(json.dumps(d, indent=2, ensure_ascii=False))",
        rec::to_json_text(b));
    EXPECT_EQ(pretty, python);
    // Both texts above come from the same writer, so a wrong key name would appear in both and
    // still match. These literal checks pin names and values.
    EXPECT_EQ(pretty.substr(0, 58), "{\n  \"format\": \"tavrelo-export\",\n  \"version\": 1,\n  \"app_ver");
    EXPECT_NE(pretty.find("\"rules\": null,"), std::string::npos);
    EXPECT_NE(pretty.find(R"("rules": "{\"all\":[{\"field\":\"genre\"}]}",)"), std::string::npos);
    EXPECT_NE(pretty.find("\"duration\": 120.0"), std::string::npos);
    // An empty list stays as [] on one line, even in the indented form.
    EXPECT_NE(pretty.find("\"playlists\": [],\n      \"liked\": []"), std::string::npos);
}

TEST(ExportBundle, ReadBackAsWritten) {
    ExportBundle b = sample_bundle();
    auto back = rec::from_json_text<ExportBundle>(rec::to_json_pretty_text(b));
    // The bundles are compared through their compact text, so a written field that was lost or
    // changed in reading shows up here.
    EXPECT_EQ(rec::to_json_text(back), rec::to_json_text(b));
    EXPECT_EQ(back.profils.at(0).playlists.at(1).rules, R"({"all":[{"field":"genre"}]})");
    EXPECT_EQ(back.profils.at(0).role, "admin");
    // The first two keys are given, so the first one missing is app_version.
    EXPECT_EQ(error_of([] { rec::from_json_text<ExportBundle>(R"({"format":"tavrelo-export","version":1})"); }),
              "missing field `app_version`");
    // The profile has its own name, so the missing one belongs to the empty playlist inside it.
    // The absent avatar and bio raise no error because they are optional.
    EXPECT_EQ(error_of([] {
                  rec::from_json_text<ExportProfil>(R"({"name":"x","color":"c","role":"user","playlists":[{}],"liked":[]})");
              }),
              "missing field `name`");
}

TEST(ImportOptions, DefaultsOnlyWithoutAnObject) {
    auto defaults = read_import_options(nullptr);
    EXPECT_TRUE(defaults.settings && defaults.playlists && defaults.liked);
    EXPECT_FALSE(defaults.replace_existing);
    // A JSON null counts as no options, just like a null pointer. Once an object is given, each
    // key must be present, as the cases below show.
    auto null_value = boost::json::value(nullptr);
    EXPECT_TRUE(read_import_options(&null_value).settings);
    auto given = rec::parse_json_args(R"({"replace_existing":true,"liked":false,"playlists":true,"settings":false})");
    auto o = read_import_options(&given);
    EXPECT_FALSE(o.settings);
    EXPECT_TRUE(o.replace_existing);
    // An array is read by position: settings, playlists, liked, replace_existing. The false in
    // second place is therefore playlists.
    auto arr = rec::parse_json_args("[true,false,true,true]");
    EXPECT_FALSE(read_import_options(&arr).playlists);
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"playlists":true})", "missing field `settings`"},
        {R"({"settings":true,"playlists":true,"replace_existing":true})", "missing field `liked`"},
        {R"({"settings":1,"playlists":true,"liked":true,"replace_existing":true})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"settings":true,"settings":true,"playlists":true,"liked":true,"replace_existing":true})",
         "duplicate field `settings`"},
        {"[true,true,true]", "invalid length 3, expected struct ImportOptions with 4 elements"},
    };
    for (const auto& c : cases) {
        // Parsing happens outside error_of, so the expected message has to come from
        // read_import_options.
        auto v = rec::parse_json_args(c.payload);
        EXPECT_EQ(error_of([&] { read_import_options(&v); }), c.error) << c.payload;
    }
}

TEST(ImportSummary, ThirteenKeysCompact) {
    ImportSummary s;
    s.app_version = "0.1.0";
    // The time is kept as text: its +02:00 offset comes out unchanged and is not converted to UTC.
    s.exported_at = "2026-03-01T10:20:30+02:00";
    s.playlists_skipped = 2;
    s.missing_samples = {"Artiste — Titre"};
    std::string text = rec::to_json_text(s);
    // Counters that were not set are written as 0 and not left out.
    EXPECT_EQ(text,
              R"({"app_version":"0.1.0","exported_at":"2026-03-01T10:20:30+02:00","settings":0,"settings_skipped":0,)"
              R"("profils_created":0,"playlists_created":0,"playlists_replaced":0,"playlists_skipped":2,)"
              R"("tracks_matched_by_path":0,"tracks_matched_by_tags":0,"tracks_missing":0,"liked":0,)"
              R"("missing_samples":["Artiste — Titre"]})");
}

TEST(ExportRows, TrackRefsAndPlaylistsFromRows) {
    tavrelo::test::MigratedDb db;
    // The liked row names no library_cache_id, so the LEFT JOIN below finds no match. The row must
    // survive with null tags, as an inner join would drop it from the export.
    db.exec(R"(INSERT INTO track_liked (profil_id, path, created_at) VALUES (1, '/m/gone.flac', '2026-03-01 10:00:00');
               INSERT INTO playlists (profil_id, name, position, is_smart, rules) VALUES (1, 'Plain', 0, 0, NULL), (1, 'Smart', 1, 1, '{"all":[]}');)");
    auto liked = rec::from_rows<ExportTrackRef>(db.all(
        "SELECT l.path, c.title, c.artist, c.album, c.duration FROM track_liked l "
        "LEFT JOIN library_cache c ON c.id = l.library_cache_id WHERE l.profil_id = 1 ORDER BY l.created_at, l.id"));
    ASSERT_EQ(liked.size(), 1u);
    EXPECT_EQ(rec::to_json_text(liked[0]),
              R"({"path":"/m/gone.flac","title":null,"artist":null,"album":null,"duration":null})");
    // CASE without ELSE gives NULL, so only a smart playlist passes its rules on. No tracks column
    // is selected, and the record accepts that.
    auto playlists = rec::from_rows<ExportPlaylist>(db.all(
        "SELECT name, description, color, icon, position, CASE WHEN is_smart = 1 THEN rules END AS rules, is_mix, "
        "pinned FROM playlists WHERE profil_id = 1 ORDER BY position, id"));
    ASSERT_EQ(playlists.size(), 2u);
    EXPECT_FALSE(playlists[0].rules);
    EXPECT_EQ(playlists[1].rules, R"({"all":[]})");
    // Profile 1 is not inserted by this test: it comes with the migrated database. The query has
    // no columns for the playlists and liked lists, which does not stop the record from being
    // read.
    auto profil = rec::from_row<ExportProfil>(db.one("SELECT name, color, avatar, bio, role FROM profil WHERE id = 1"));
    EXPECT_EQ(profil.role, "admin");
}

}  // namespace
