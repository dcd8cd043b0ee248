// Export files read back and brought in through the real command table:
// the reader's refusals, the preview, the import and the round trip.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "core/remote/remote_path.hpp"
#include "service/playlist/import_service.hpp"
#include "support/log_capture.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
namespace svc = service::playlist;

// Parses export files, previews them and imports them, checking error texts, counts and the rows
// left in the database. The reader tests call the parser and the key helpers directly, with no
// database; reader_error turns a refusal into its message and gives "accepted" when nothing is
// thrown. The import tests share a seeded library, write files into the fixture's folder, run
// commands on them and compare queries or text dumps. Several use one sample file, whose counts
// are worked out beside it.
std::string reader_error(std::string_view text) {
    try {
        (void)svc::parse_export_bundle(text);
    } catch (const svc::ExportFileError& e) {
        return e.what();
    }
    return "accepted";
}

// The head lands right after the opening brace, so columns in the expected errors can be counted
// from it. With the usual format and version 1 as head, the version's value sits at column 38 and
// the whole text is 104 bytes long.
std::string bundle_with(std::string_view head, std::string_view profils = "[]") {
    return "{" + std::string(head) + R"(,"app_version":"0.9","exported_at":"t","settings":{},"profils":)" +
           std::string(profils) + "}";
}

TEST(ExportFileReader, RefusesWhatIsNotABundleOfAKnownVersion) {
    const std::string ok_head = R"("format":"tavrelo-export","version":1)";
    // The kind is judged before the version: "autre" with version 5 gets the wrong-kind message,
    // not this one. Version 0 passes, and -1 already fails as a number outside u32.
    const std::string newer =
        "Fichier écrit par une version plus récente (format 2 contre 1). Mets l'application à jour avant de "
        "l'importer.";
    struct Case {
        std::string text;
        std::string expected;
    };
    // The expected positions show where the reader points. A wrong type is reported at the value,
    // as column 38 for version; a missing field at the opening brace of the object that lacks it,
    // as column 103 for the profile without a role; a repeated field of the bundle at the bundle's
    // own start. For the trailing x, 104 bytes of bundle plus a space put it at column 106.
    const std::vector<Case> cases = {
        {bundle_with(R"("format":"tavrelo-export","version":0)"), "accepted"},
        {bundle_with(ok_head, "[]") + " \r\n\t", "accepted"},
        {bundle_with(R"("format":"tavrelo-export","version":2)"), newer},
        {bundle_with(R"("format":"Tavrelo-Export","version":1)"),
         "Ce fichier n'est pas un export Tavrelo (nature « Tavrelo-Export »)."},
        {bundle_with(R"("format":"autre","version":5)"),
         "Ce fichier n'est pas un export Tavrelo (nature « autre »)."},
        {"\xEF\xBB\xBF" + bundle_with(ok_head), "Fichier illisible : syntax error at line 1 column 1"},
        {bundle_with(ok_head) + " x", "Fichier illisible : extra data at line 1 column 106"},
        {"", "Fichier illisible : incomplete JSON at line 1 column 1"},
        {bundle_with(R"("format":"tavrelo-export","version":-1)"),
         "Fichier illisible : invalid value: integer `-1`, expected u32 at line 1 column 38"},
        {bundle_with(R"("format":"tavrelo-export","version":"1")"),
         "Fichier illisible : invalid type: string \"1\", expected u32 at line 1 column 38"},
        // Another kind of JSON file fails on its shape, before the kind marker.
        {R"({"name":"config"})", "Fichier illisible : missing field `format` at line 1 column 1"},
        {R"({"format":"tavrelo-export","format":"x","version":1,"app_version":"","exported_at":"","settings":{},)"
         R"("profils":[]})",
         "Fichier illisible : duplicate field `format` at line 1 column 1"},
        {"{\"format\":\"tavrelo-export\",\"version\":1,\"app_version\":\"\",\"exported_at\":\"\",\n"
         "\"settings\":{\"a\":\"b\",\n  \"gapless\":true},\"profils\":[]}",
         "Fichier illisible : invalid type: boolean `true`, expected a string at line 3 column 13"},
        {bundle_with(ok_head, "[{\"name\":\"p\",\"color\":\"c\",\"playlists\":[],\n  \"liked\":[{\"title\":\"t\"}]}]"),
         "Fichier illisible : missing field `role` at line 1 column 103"},
        {bundle_with(ok_head,
                     "[{\"name\":\"p\",\"color\":\"c\",\"role\":\"user\",\"playlists\":[],\n  \"liked\":[{\"title\":\"t\"}]}]"),
         "Fichier illisible : missing field `path` at line 2 column 12"},
        {bundle_with(ok_head, R"([{"name":"p","color":"c","role":"user","liked":[],"playlists":[)"
                              R"({"name":"l","color":"c","icon":"i","position":1.5,"tracks":[]}]}])"),
         "Fichier illisible : invalid type: floating point `1.5`, expected i64 at line 1 column 211"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(reader_error(c.text), c.expected);
    }
}

TEST(ExportFileReader, OptionalKeysTakeTheirDefaultsAndUnknownKeysAreIgnored) {
    const auto bundle = svc::parse_export_bundle(
        R"({"comment":1,"format":"tavrelo-export","version":1,"app_version":"0.9","exported_at":"2026",)"
        R"("settings":{"b":"2","a":"1","b":"3"},"profils":[{"name":"p","color":"c","role":"guest","extra":[],)"
        R"("avatar":null,"playlists":[{"name":"l","color":"c","icon":"i","position":-3,"tracks":[{"path":"/x",)"
        R"("duration":null,"note":{}}]}],"liked":[]}]})");
    ASSERT_EQ(bundle.profils.size(), 1u);
    // A repeated settings key is accepted and its last value wins, so b goes from 2 to 3. That
    // differs from the bundle's own fields, where a second format is refused.
    EXPECT_EQ(bundle.settings, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
    const auto& p = bundle.profils[0];
    EXPECT_FALSE(p.avatar);
    EXPECT_FALSE(p.bio);
    ASSERT_EQ(p.playlists.size(), 1u);
    EXPECT_FALSE(p.playlists[0].is_mix);
    // An absent pinned means true, while an absent is_mix means false.
    EXPECT_TRUE(p.playlists[0].pinned);
    EXPECT_FALSE(p.playlists[0].rules);
    EXPECT_EQ(p.playlists[0].position, -3);
    EXPECT_EQ(p.playlists[0].tracks.at(0).path, "/x");
    EXPECT_FALSE(p.playlists[0].tracks.at(0).title);
}

TEST(ExportFileKeys, PathAndTagKeys) {
    EXPECT_EQ(svc::path_key("D:\\Music\\Été.FLAC"), "d:/music/été.flac");
    // The literal is split because b is a hex digit: written together, \x1fb would be read as one
    // longer escape. An absent album still leaves its separator, so the key has an empty third
    // part.
    EXPECT_EQ(svc::track_tag_key(" Song ", "BAND", std::nullopt), std::string("song\x1f" "band\x1f"));
    // A title made of spaces and a U+00A0 no-break space trims to nothing, and without a title
    // there is no key to match on.
    EXPECT_EQ(svc::track_tag_key(" \xC2\xA0 ", "a", "b"), std::nullopt);
    EXPECT_EQ(svc::track_tag_key(std::nullopt, "a", "b"), std::nullopt);
    // The source a liked path is stored with.
    const std::vector<std::pair<std::string, std::int64_t>> sources = {
        {"/music/a.flac", 0},     {"remote://12/abc", 12}, {"remote://12", 12},   {"remote://+7/x", 7},
        {"remote://-3/x", -3},    {"remote://abc/x", 0},   {"remote:///x", 0},    {"remote://-/x", 0},
        {"remote://9223372036854775808/x", 0},             {"remote:/", 0},       {"REMOTE://5/x", 0},
    };
    for (const auto& [path, source] : sources) EXPECT_EQ(core::remote::source_id_of_path(path), source) << path;
}

// Fixture for imports into a database that already holds conflicting rows. Settings and playlist
// colours, icons and positions differ from those in the sample file, so a check can tell which
// side won.
class ExportImportTest : public BrowseTest {
protected:
    void SetUp() override {
        library(1);
        server(7, true);
        artist("band", "band");
        artist("other", "Other");
        album("alb", "Album", "other");
        add("a", "D:\\Music\\A.flac", "Alpha", "other", "alb");
        // song has no album and neither does its entry in the sample file, so both build the same
        // tag key with an empty last part. The path differs there, which leaves tags as the way to
        // match.
        add("song", "/music/song.flac", "song", "band", std::nullopt);
        add("t3", "/music/t3.flac", "Trois", "other", "alb");
        sql("INSERT INTO settings (key, value) VALUES ('dlna_uuid', 'ours'), ('theme', 'clair')");
        sql("INSERT INTO playlists (id, profil_id, name, color, icon, position, is_smart, rules, pinned) VALUES "
            "(40, 1, 'Rock', '#123456', 'icon-r', 9, 0, NULL, 1), "
            "(41, 1, 'Smart', '#654321', 'icon-s', 8, 1, '{\"match\":\"all\",\"rules\":[]}', 1)");
        sql("INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (40, 'song', 0)");
        sql("UPDATE playlists SET track_count = 1 WHERE id = 40");
    }
    void add(const std::string& id, const std::string& path, const std::string& title, const std::string& artist_id,
             std::optional<std::string> album_id) {
        TrackRow t;
        t.id = id;
        t.path = path;
        t.title = title;
        t.artist_id = artist_id;
        t.album_id = std::move(album_id);
        t.duration = 100;
        track(t);
    }
    // The stream is a temporary, closed at the end of its statement, so a command can read the
    // file at once. Binary mode keeps line breaks and invalid UTF-8 as given. A second write under
    // the same name replaces the first.
    std::string write(std::string_view text, const std::string& name = "export.json") {
        const auto file = root.path() / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }
    // The path goes through the serialiser to be quoted and escaped, while options must already be
    // JSON text. Empty options leave the member out, and the import then takes settings, playlists
    // and likes alike, which the round trip relies on.
    std::string args(const std::string& path, std::string_view options = "") {
        return "{\"path\":" + json::serialize(json::string(path)) +
               (options.empty() ? std::string() : ",\"options\":" + std::string(options)) + "}";
    }
    // Everything an import may write, as text.
    std::string dump() {
        // Rows come out in a fixed order, so an unchanged database gives the same text twice.
        return cli("SELECT key, value FROM settings ORDER BY key") + "--\n" +
               cli("SELECT id, name, color, role FROM profil ORDER BY id") + "--\n" +
               cli("SELECT id, profil_id, name, color, icon, position, is_smart, rules, is_mix, pinned, track_count, "
                   "source_id FROM playlists ORDER BY id") +
               "--\n" + cli("SELECT playlist_id, library_track_id, sort_index FROM playlist_items ORDER BY 1, 3") +
               "--\n" + cli("SELECT profil_id, path, library_cache_id, source_id FROM track_liked ORDER BY id");
    }

    static std::string sample_file() {
        std::string missing;
        // Ten unfindable paths, together with /gone/one.flac, exceed the eight samples a summary
        // keeps, so the list ends at p7 while the count still reaches 11.
        for (int i = 1; i <= 10; ++i) missing += std::string(i > 1 ? "," : "") + R"({"path":"/gone/p)" + std::to_string(i) + R"(.flac"})";
        // The file is built around rows the fixture holds. Rock and Smart exist in Default, so
        // without replacing they are skipped and their tracks are not counted. Neuve gives three
        // path matches (a, the repeated A, t3), one tag match (Song by BAND) and one miss; P adds
        // ten misses, which makes 11. The repeated remote like counts too: three in Default plus
        // one in Invité is 4.
        return R"({"format":"tavrelo-export","version":1,"app_version":"0.8.1","exported_at":"2026-12-01T10:00:00+00:00",
"settings":{"zeta":"1","dlna_uuid":"theirs","theme":"sombre"},
"profils":[
 {"name":"Default","color":"#000000","role":"guest","playlists":[
   {"name":"Rock","color":"#fff","icon":"x","position":1,"tracks":[{"path":"/music/t3.flac"}],
    "rules":"{\"match\":\"any\",\"rules\":[]}","is_mix":false,"pinned":false},
   {"name":"Smart","color":"#fff","icon":"x","position":2,"tracks":[{"path":"/MUSIC/T3.FLAC"}]},
   {"name":"Neuve","description":"d","color":"#abc","icon":"i","position":4,"tracks":[
     {"path":"d:/music/a.flac"},{"path":"/elsewhere/s.flac","title":" Song ","artist":"BAND"},
     {"path":"D:/Music/A.flac"},{"path":"/gone/one.flac","title":"  "},{"path":"/music/t3.flac"}]}],
  "liked":[{"path":"remote://7/abc"},{"path":"/music/t3.flac"},{"path":"remote://7/abc"}]},
 {"name":"Invité","color":"#111","role":"superuser","bio":"b","playlists":[
   {"name":"P","color":"c","icon":"i","position":0,"tracks":[)" +
               missing + R"(]}],"liked":[{"path":"/x.flac"}]}]})";
    }
};

TEST_F(ExportImportTest, PreviewWritesNothingAndTheImportDoesWhatItCounted) {
    const std::string file = write(sample_file());
    const std::string before = dump();
    // The colour and role are read rather than written out, because the fixture does not set them
    // itself. The file offers #000000 and guest, and neither may replace them.
    const std::string default_profile = cli("SELECT color, role FROM profil WHERE name = 'Default'");
    const json::value preview = ok("preview_import", args(file));
    EXPECT_EQ(dump(), before);
    const std::string expected_summary =
        R"({"app_version":"0.8.1","exported_at":"2026-12-01T10:00:00+00:00","settings":2,"settings_skipped":1,)"
        R"("profils_created":1,"playlists_created":2,"playlists_replaced":0,"playlists_skipped":2,)"
        R"("tracks_matched_by_path":3,"tracks_matched_by_tags":1,"tracks_missing":11,"liked":4,)"
        R"("missing_samples":["/gone/one.flac","/gone/p1.flac","/gone/p2.flac","/gone/p3.flac","/gone/p4.flac",)"
        R"("/gone/p5.flac","/gone/p6.flac","/gone/p7.flac"]})";
    EXPECT_EQ(json::serialize(preview), expected_summary);

    // Capture starts after the preview, so the log line found comes from the import.
    LogCapture log;
    const json::value imported = ok("import_settings_and_playlists",
                                    args(file, R"({"settings":true,"playlists":true,"liked":true,"replace_existing":false})"));
    EXPECT_EQ(json::serialize(imported), expected_summary);
    EXPECT_TRUE(log.contains("📥 Import : 2 réglages, 2 playlists créées, 0 remplacées, 2 ignorées, 3 pistes par "
                             "chemin, 1 par tags, 11 introuvables"));
    // dlna_uuid stays ours; Default keeps its colour and role; the unknown
    // role is stored as user; skipped playlists are untouched; the repeated
    // track keeps one item and its index stays unused.
    EXPECT_EQ(cli("SELECT key || '=' || value FROM settings WHERE key IN ('dlna_uuid','theme','zeta') ORDER BY key"),
              "dlna_uuid=ours\ntheme=sombre\nzeta=1\n");
    EXPECT_EQ(cli("SELECT name, color, role, bio FROM profil WHERE name != 'Default' ORDER BY id"),
              "Invité|#111|user|b\n");
    EXPECT_EQ(cli("SELECT color, role FROM profil WHERE name = 'Default'"), default_profile);
    EXPECT_EQ(cli("SELECT name, position, is_smart, pinned, track_count FROM playlists WHERE id IN (40, 41) ORDER BY id"),
              "Rock|9|0|1|1\nSmart|8|1|1|0\n");
    // Indexes are counted over the matched tracks: a 0, song 1, the repeated A 2, t3 3. The
    // missing /gone/one.flac takes no number. The repeat is not stored, so the items are 0, 1 and
    // 3 and track_count is 3, not 4.
    EXPECT_EQ(cli("SELECT p.description, p.color, p.position, p.is_smart, p.pinned, p.track_count, p.source_id, "
                  "group_concat(i.library_track_id || ':' || i.sort_index, ' ') FROM playlists p "
                  "JOIN playlist_items i ON i.playlist_id = p.id WHERE p.name = 'Neuve' GROUP BY p.id"),
              "d|#abc|4|0|1|3|0|a:0 song:1 t3:3\n");
    // A playlist whose ten tracks are all missing is still created, with no items. The LEFT JOIN
    // is what keeps it in this result.
    EXPECT_EQ(cli("SELECT p.name, count(i.id), p.track_count FROM playlists p LEFT JOIN playlist_items i ON "
                  "i.playlist_id = p.id WHERE p.name = 'P' GROUP BY p.id"),
              "P|0|0\n");
    EXPECT_EQ(cli("SELECT pr.name, l.path, l.source_id, ifnull(l.library_cache_id, 'null') FROM track_liked l "
                  "JOIN profil pr ON pr.id = l.profil_id ORDER BY l.id"),
              "Default|remote://7/abc|7|null\nDefault|/music/t3.flac|0|null\nInvité|/x.flac|0|null\n");
}

TEST_F(ExportImportTest, AProfileNamedOnlyDifferentlyJoinsTheOneHere) {
    // The accented name tests case folding beyond ASCII: É in the database must meet é in the
    // file. SQLite's own NOCASE folds ASCII letters alone and would miss it.
    sql("INSERT INTO profil (id, name, color, role) VALUES (5, 'Élodie', '#222', 'user')");
    const std::string file = write(bundle_with(R"("format":"tavrelo-export","version":1)",
                                               R"([{"name":" DEFAULT ","color":"#000","role":"user","playlists":[],)"
                                               R"("liked":[{"path":"/music/t3.flac"}]},)"
                                               R"({"name":"éLODIE","color":"#333","role":"user","playlists":[],)"
                                               R"("liked":[{"path":"/music/song.flac"}]}])"));
    const json::value imported = ok("import_settings_and_playlists", args(file));
    EXPECT_EQ(imported.at("profils_created"), 0);
    // The spaces around " DEFAULT " do not prevent the match, and both profiles keep their stored
    // name and colour.
    EXPECT_EQ(cli("SELECT id, name, color FROM profil ORDER BY id"), "1|Default|#22c55e\n5|Élodie|#222\n");
    EXPECT_EQ(cli("SELECT profil_id, path FROM track_liked ORDER BY id"), "1|/music/t3.flac\n5|/music/song.flac\n");
}

TEST_F(ExportImportTest, ReplacingTakesItemsAndKindFromTheFileAndKeepsTheRest) {
    const std::string file = write(sample_file());
    const json::value summary = ok("import_settings_and_playlists",
                                   args(file, R"({"settings":false,"playlists":true,"liked":false,"replace_existing":true})"));
    // A part that is switched off counts nothing, so even the skipped dlna_uuid drops out of the
    // summary.
    EXPECT_EQ(summary.at("settings"), 0);
    EXPECT_EQ(summary.at("settings_skipped"), 0);
    EXPECT_EQ(summary.at("liked"), 0);
    EXPECT_EQ(summary.at("playlists_replaced"), 2);
    EXPECT_EQ(summary.at("playlists_skipped"), 0);
    EXPECT_EQ(cli("SELECT value FROM settings WHERE key = 'theme'"), "clair\n");
    EXPECT_EQ(cli("SELECT count(*) FROM track_liked"), "0\n");
    // Colour, icon and position stay as seeded. Items, rules, smartness and the pin follow the
    // file: Rock has rules there and turns smart and unpinned, while Smart has none and becomes a
    // plain playlist, pinned by default. /MUSIC/T3.FLAC still finds t3, since paths compare
    // without letter case.
    EXPECT_EQ(cli("SELECT p.name, p.color, p.icon, p.position, p.is_smart, ifnull(p.rules, 'null'), p.pinned, "
                  "p.track_count, group_concat(i.library_track_id) FROM playlists p LEFT JOIN playlist_items i ON "
                  "i.playlist_id = p.id WHERE p.id IN (40, 41) GROUP BY p.id ORDER BY p.id"),
              "Rock|#123456|icon-r|9|1|{\"match\":\"any\",\"rules\":[]}|0|1|t3\n"
              "Smart|#654321|icon-s|8|0|null|1|1|t3\n");
}

// A replacement that cannot be written whole leaves the playlist as it was:
// its old items are never gone without the new ones.
TEST_F(ExportImportTest, AReplacementThatFailsLeavesThePlaylistAsItWas) {
    // The trigger fails the insert of Rock's new item, as Rock is id 40. In SQLite, ABORT undoes
    // just the failing statement and leaves the transaction open, so whatever the import did to
    // the playlist before that must be rolled back by the import itself.
    sql("CREATE TRIGGER refuse_rock BEFORE INSERT ON playlist_items WHEN NEW.playlist_id = 40 "
        "BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    const std::string file = write(sample_file());
    const std::string answer =
        error("import_settings_and_playlists",
              args(file, R"({"settings":false,"playlists":true,"liked":false,"replace_existing":true})"));
    EXPECT_NE(answer.find("disque plein"), std::string::npos) << answer;
    EXPECT_EQ(cli("SELECT p.track_count, group_concat(i.library_track_id), p.is_smart FROM playlists p "
                  "LEFT JOIN playlist_items i ON i.playlist_id = p.id WHERE p.id = 40 GROUP BY p.id"),
              "1|song|0\n");
}

TEST_F(ExportImportTest, FailuresNameTheirCauseAndLeaveTheDatabaseAlone) {
    const std::string before = dump();
    const std::string missing = (root.path() / "none.json").string();
    EXPECT_EQ(error("preview_import", args(missing)), "Lecture de " + missing + " : No such file or directory");
    // A device or an oversized file is refused before it is read.
    EXPECT_EQ(error("preview_import", args("/dev/zero")), "Lecture refusée : /dev/zero (pas un fichier ordinaire)");
    const std::string huge = write("", "huge.json");
    // Resizing writes no data, so where sparse files are supported this one takes almost no disk
    // space.
    std::filesystem::resize_file(huge, 1'500'000'000);
    EXPECT_EQ(error("preview_import", args(huge)), "Lecture de " + huge + " : fichier trop volumineux (plus de 64 Mio)");
    EXPECT_EQ(error("import_settings_and_playlists", args(write("\xFF\xFE{}", "latin.json"))),
              "Lecture de " + (root.path() / "latin.json").string() + " : le contenu n'est pas un texte UTF-8 valide");
    EXPECT_EQ(error("import_settings_and_playlists", args(write("", "empty.json"))),
              "Fichier illisible : incomplete JSON at line 1 column 1");
    std::string newer = sample_file();
    // The 11 replaced characters are "version":1 with its quotes. The leading quote keeps the
    // search from stopping at app_version.
    newer.replace(newer.find("\"version\":1"), 11, "\"version\":2");
    EXPECT_EQ(error("import_settings_and_playlists", args(write(newer, "newer.json"))),
              "Fichier écrit par une version plus récente (format 2 contre 1). Mets l'application à jour avant de "
              "l'importer.");
    // Options are read before the file: a missing member reads nothing.
    EXPECT_EQ(error("import_settings_and_playlists", args(missing, R"({"settings":true,"playlists":true,"liked":true})")),
              "invalid args `options` for command `import_settings_and_playlists`: missing field `replace_existing`");
    EXPECT_EQ(dump(), before);

    // A failing statement ends the import with what it wrote kept.
    sql("CREATE TRIGGER refuse_profiles BEFORE INSERT ON profil BEGIN SELECT RAISE(ABORT, 'profil refusé'); END");
    const std::string file = write(sample_file());
    // 1811 is SQLite's extended code for a constraint raised by a trigger.
    EXPECT_EQ(error("import_settings_and_playlists", args(file)), "Import : error returned from database: (1811) profil refusé");
    // The settings and the playlists of Default are written before Invité is inserted and refused,
    // so zeta and Neuve remain. A replaced playlist is all or nothing, as the test above shows,
    // but the import as a whole is not.
    EXPECT_EQ(cli("SELECT value FROM settings WHERE key = 'zeta'"), "1\n");
    EXPECT_EQ(cli("SELECT count(*) FROM playlists WHERE name = 'Neuve'"), "1\n");
}

TEST_F(ExportImportTest, AnExportImportedIntoAnEmptiedDatabaseExportsTheSame) {
    sql("INSERT INTO profil (name, color, avatar, bio, role) VALUES ('Second', '#222', '/a.png', NULL, 'guest')");
    // Mix has is_mix 1 and pinned 0, the opposites of what the reader assumes for absent keys, so
    // an import that lost either would change the second export.
    sql("INSERT INTO playlists (profil_id, name, color, icon, position, is_mix, pinned) VALUES "
        "(2, 'Mix', '#333', 'm', 3, 1, 0)");
    sql("INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES "
        "((SELECT id FROM playlists WHERE name = 'Mix'), 't3', 0), ((SELECT id FROM playlists WHERE name = 'Mix'), 'a', 1)");
    sql("INSERT INTO track_liked (profil_id, path, created_at, source_id) VALUES (2, '/music/song.flac', '2026-01-01', 0), "
        "(2, 'remote://7/z', '2026-01-02', 7)");
    const auto first = root.path() / "first.json";
    const auto second = root.path() / "second.json";
    ok("export_settings_and_playlists", args(first.string()));
    sql("DELETE FROM playlists");
    sql("DELETE FROM track_liked");
    sql("DELETE FROM profil WHERE id != 1");
    // dlna_uuid stays because an import skips that key and could not bring it back.
    sql("DELETE FROM settings WHERE key != 'dlna_uuid'");
    const json::value summary = ok("import_settings_and_playlists", args(first.string()));
    EXPECT_EQ(summary.at("tracks_missing"), 0);
    ok("export_settings_and_playlists", args(second.string()));
    // exported_at depends on when the export ran. The rest is compared as serialised text, and
    // both texts go through the same steps, so a changed order of playlists or tracks fails too.
    auto without_date = [](std::string text) {
        json::value v = json::parse(text);
        v.as_object().erase("exported_at");
        return json::serialize(v);
    };
    EXPECT_EQ(without_date(file_text(second)), without_date(file_text(first)));
}

}  // namespace
}  // namespace tavrelo::test
