// The libraries themselves through the real command table: the list and its
// live artist count, creation with the default rule, renaming, the default
// library and removal with its cascades.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sqlite3.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/playlist/cover_repository.hpp"
#include "service/library/cover_mosaic.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// The names keep the order of the answer, so comparing them with a list also checks the sort of
// the command. An answer that is not an array, or an item without "name", throws and fails the
// test.
Strings names(const json::value& list) {
    Strings out;
    for (const auto& item : list.as_array()) out.emplace_back(item.at("name").as_string());
    return out;
}

class LibraryManageTest : public BrowseTest {
protected:
    // The name is pasted into the JSON text unescaped, so it must hold no quote or backslash;
    // names with such characters go through json::serialize in the renaming test. The answer is
    // the created library, from which callers read its id, position and default flag.
    json::value create(std::string_view name, std::int64_t profil = 1) {
        return ok("create_library", R"({"payload":{"name":")" + std::string(name) +
                                        R"(","description":null,"profil_id":)" + std::to_string(profil) + "}}");
    }
};

// All three artists are linked to the library, but "unused" is named by no album, track or credit.
// "both" is named by an album and by a track and still counts once, so with "credited" the figure
// is 2.
TEST_F(LibraryManageTest, TheListCountsOnlyArtistsTheLibraryStillUsesOnce) {
    library(1);
    artist("unused", "Linked only");
    artist("credited", "Credited only");
    artist("both", "Album and track");
    album("al", "Album", "both");
    TrackRow t;
    t.id = "t1";
    t.title = "T";
    t.artist_id = "both";
    t.album_id = "al";
    track(t);
    credit("t1", "credited");
    // A wrong stored total: an answer of 2 rather than 40 shows that the figure is counted at
    // reading time and not taken from this column.
    sql("UPDATE library SET total_artists = 40 WHERE id = 1");

    auto list = ok("get_libraries", R"({"profilId":1})");
    ASSERT_EQ(list.as_array().size(), 1u);
    const auto& lib = list.as_array()[0].as_object();
    EXPECT_EQ(lib.at("total_artists"), 2);
    Strings keys;
    for (const auto& kv : lib) keys.emplace_back(kv.key());
    // A JSON object of Boost keeps its insertion order, so this fixes the order of the fields as
    // well as their names. A field added to the answer has to be added here at the same place.
    EXPECT_EQ(keys, (Strings{"id", "profil_id", "name", "description", "cover", "position", "total_tracks",
                             "total_albums", "total_artists", "is_default", "created_at", "updated_at", "server_id",
                             "server_name", "synced", "sync_error"}));

    // Everything that used the artists cascades away; the links remain.
    sql("DELETE FROM library_files");
    sql("DELETE FROM library_albums");
    // The three links are still there, so the zeros that follow can only come from the missing
    // uses. Both commands are asked because the single reading and the list have to agree.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_artists"), "3\n");
    EXPECT_EQ(ok("get_library", R"({"libraryId":1})").at("total_artists"), 0);
    EXPECT_EQ(ok("get_libraries", R"({"profilId":1})").as_array()[0].at("total_artists"), 0);
}

TEST_F(LibraryManageTest, ADisabledServersLibraryIsHiddenFromTheListButStillReadable) {
    server(3, false);
    server(4, true);
    library(1);
    // The third argument is the server: library 2 sits on the disabled server 3 and library 5 on
    // the enabled server 4, while library 1 is local.
    library(2, 1, 3);
    library(5, 1, 4);
    // Position 2 sends library 1 behind library 5, although its id is lower. An order by id would
    // give the two names the other way round.
    sql("UPDATE library SET position = 2 WHERE id = 1");
    EXPECT_EQ(names(ok("get_libraries", R"({"profilId":1})")), (Strings{"Bibliothèque 5", "Bibliothèque 1"}));
    auto hidden = ok("get_library", R"({"libraryId":2})");
    EXPECT_EQ(hidden.at("server_id"), 3);
    EXPECT_EQ(hidden.at("server_name"), "S");
    sql("UPDATE media_servers SET enabled = 1 WHERE id = 3");
    // Enabling the server is enough to bring library 2 back: the list leaves it out while reading
    // and nothing was deleted.
    EXPECT_EQ(ok("get_libraries", R"({"profilId":1})").as_array().size(), 3u);

    // A profile that does not exist gets an empty list, whereas reading one unknown library is an
    // error.
    EXPECT_EQ(ok("get_libraries", R"({"profilId":99})"), json::array());
    const std::string missing = error("get_library", R"({"libraryId":77})");
    // rfind with position 0 looks at the start of the text alone, so this is a "starts with"
    // check. The rest of the message is left free, and it is printed when the check fails.
    EXPECT_EQ(missing.rfind("Lecture de la bibliothèque impossible : ", 0), 0u) << missing;
}

TEST_F(LibraryManageTest, TheFirstLibraryOfAProfileBecomesItsDefaultAndTheDefaultMovesWhole) {
    auto first = create("Première");
    EXPECT_EQ(first.at("is_default"), true);
    EXPECT_TRUE(first.at("description").is_null());
    EXPECT_TRUE(first.at("server_name").is_null());
    auto second = create("Seconde");
    EXPECT_EQ(second.at("is_default"), false);
    // Creation does not number the positions: the second library gets 0 as well, so position alone
    // does not separate libraries made this way.
    EXPECT_EQ(second.at("position"), 0);
    EXPECT_EQ(cli("SELECT name FROM library WHERE is_default = 1"), "Première\n");
    // A second profile gets its own default.
    sql("INSERT INTO profil (id, name) VALUES (2, 'Autre')");
    // The name is already taken in profile 1 and is accepted in profile 2, so names are unique
    // within one profile and not across them.
    EXPECT_EQ(create("Première", 2).at("is_default"), true);

    const auto second_id = std::to_string(second.at("id").as_int64());
    EXPECT_EQ(ok("set_default_library", R"({"libraryId":)" + second_id + "}"), nullptr);
    // The second, identical call has to leave the flag where it is. Clearing the flags of the
    // profile without setting this one again would show in the next query.
    EXPECT_EQ(ok("set_default_library", R"({"libraryId":)" + second_id + "}"), nullptr);
    // Only the default of profile 1 has moved. A change that forgot to limit itself to the profile
    // of the library would lose the row of profile 2.
    EXPECT_EQ(cli("SELECT profil_id, name FROM library WHERE is_default = 1 ORDER BY profil_id"),
              "1|Seconde\n2|Première\n");
    // An unknown id is answered with null and changes nothing. Clearing the old flags before
    // knowing that the target exists could bring the count below 2.
    EXPECT_EQ(ok("set_default_library", R"({"libraryId":999})"), nullptr);
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library WHERE is_default = 1"), "2\n");

    // The same name twice in one profile is the database's refusal.
    const std::string twice = error(
        "create_library", R"({"payload":{"name":"Seconde","description":"d","profil_id":1}})");
    EXPECT_EQ(twice.rfind("Création de la bibliothèque impossible : ", 0), 0u) << twice;
    // SQLite's own wording of the broken constraint is kept behind the French prefix, and this
    // word tells a duplicate name from other failures.
    EXPECT_NE(twice.find("UNIQUE"), std::string::npos) << twice;
}

TEST_F(LibraryManageTest, RenamingTrimsRefusesBlankNamesAndStoresAnyOtherText) {
    // A has to come first, because the requests below address it as library 1. B exists for the
    // name clash at the end.
    create("A");
    create("B");
    struct Case {
        std::string given, stored;
    };
    // The first case ends in a no-break space and a tab, so trimming covers Unicode blanks as well
    // as ASCII ones. The accents written as separate code points must come back unchanged, without
    // being composed; the long name must not be cut, and the SQL text must be stored as plain
    // characters.
    const std::vector<Case> cases{
        {"  Jazz \u00a0\t", "Jazz"},
        {"Musique 🎵", "Musique 🎵"},
        {"e\u0301te\u0301", "e\u0301te\u0301"},
        {std::string(10'000, 'x'), std::string(10'000, 'x')},
        {"O'Brien \"; DROP TABLE library; --", "O'Brien \"; DROP TABLE library; --"},
    };
    for (const auto& c : cases) {
        // The arguments are serialized rather than written by hand because the names hold quotes,
        // a control character and text outside ASCII, which need correct escaping.
        json::object args{{"libraryId", 1}, {"name", c.given}};
        EXPECT_EQ(ok("rename_library", json::serialize(args)), nullptr);
        EXPECT_EQ(ok("get_library", R"({"libraryId":1})").at("name"), json::value(c.stored));
    }
    // U+3000 is the ideographic space. A name made of blanks is empty after trimming and is
    // refused like the empty one, with a message that is compared whole.
    for (const char* blank : {"", "   ", "\u3000\n"}) {
        json::object args{{"libraryId", 1}, {"name", blank}};
        EXPECT_EQ(error("rename_library", json::serialize(args)), "Nom vide");
    }
    // The clash appears only if trimming happens before the write: " B " with its spaces would
    // differ from the stored "B" and be accepted.
    const std::string clash = error("rename_library", R"({"libraryId":1,"name":" B "})");
    EXPECT_EQ(clash.rfind("Renommage de la bibliothèque impossible : ", 0), 0u) << clash;
    // Renaming an unknown library is no error: the answer is null, as for a rename that changed a
    // row.
    EXPECT_EQ(ok("rename_library", R"({"libraryId":404,"name":"C"})"), nullptr);
}

TEST_F(LibraryManageTest, RemovalCascadesKeepsPlaylistsAndPassesTheDefaultOn) {
    auto a = create("A");  // the default
    create("B");
    create("C");
    // B was created before C but now stands behind it, so the heir of the default is chosen by
    // position. By id or by age it would be B.
    sql("UPDATE library SET position = 5 WHERE name = 'B'");
    const auto a_id = a.at("id").as_int64();
    artist("ar", "Ar", a_id);
    album("al", "Al", "ar", a_id);
    TrackRow t;
    t.id = "ta";
    t.title = "Ta";
    t.library_id = a_id;
    t.album_id = "al";
    t.path = "/music/a.flac";
    track(t);
    t.id = "tc";
    // The three libraries were created one after the other, so the id of A plus 2 is that of C.
    t.library_id = a_id + 2;
    // The same row object is used again, and fields that are not set keep their former value.
    // Without this reset the track of C would sit on the album of A, which is about to go.
    t.album_id = std::nullopt;
    t.path = "/music/c.flac";
    track(t);
    // The playlist belongs to A, but its one item is a track of C. Removing A must therefore clear
    // the link of the playlist and leave both the playlist and the item.
    sql("INSERT INTO playlists (id, profil_id, library_id, name) VALUES (9, 1, " + std::to_string(a_id) + ", 'P')");
    sql("INSERT INTO playlist_items (playlist_id, library_track_id) VALUES (9, 'tc')");
    // Makes sure the profile has its queue record before a queue row is added; OR IGNORE accepts a
    // record that is already there.
    sql("INSERT OR IGNORE INTO queue_state (profil_id) VALUES (1)");
    sql("INSERT INTO queue_tracks (queue_id, profil_id, position, path, title) VALUES ('q', 1, 0, '/music/a.flac', 'Ta')");

    // The answer lists remote paths that went with the library. A local library has none, so it is
    // empty even though a track was deleted.
    EXPECT_EQ(ok("remove_library", R"({"libraryId":)" + std::to_string(a_id) + "}"), json::array());
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_tracks WHERE library_id = " + std::to_string(a_id)), "0\n");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_albums"), "0\n");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_artists"), "0\n");
    // COALESCE writes a missing link as the word null, which the printed output would otherwise
    // show as nothing. One row is expected: no library, one item.
    EXPECT_EQ(cli("SELECT COALESCE(library_id, 'null'), (SELECT COUNT(*) FROM playlist_items) FROM playlists"),
              "null|1\n");
    // A local library's queue rows stay; C (position 0) is the new default.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM queue_tracks"), "1\n");
    EXPECT_EQ(cli("SELECT name FROM library WHERE is_default = 1"), "C\n");

    // An unknown id gives the same empty answer as a local library, and B and C are still there.
    EXPECT_EQ(ok("remove_library", R"({"libraryId":4242})"), json::array());
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library"), "2\n");
}

TEST_F(LibraryManageTest, RemovingAServerLibraryAnswersAndPurgesItsRemotePaths) {
    server(3, true);
    library(1);
    library(2, 1, 3);
    TrackRow t;
    t.id = "r1";
    t.title = "R";
    t.library_id = 2;
    t.path = "remote://3/a";
    track(t);
    t.id = "r2";
    t.path = "remote://3/b";
    track(t);
    sql("INSERT OR IGNORE INTO queue_state (profil_id) VALUES (1)");
    sql("INSERT INTO queue_tracks (queue_id, profil_id, position, path, title) VALUES ('q', 1, 0, 'remote://3/a', 'R')");
    // The liked path is the other one of the two, so the purge cannot be limited to tracks that
    // are in the queue or stored offline.
    sql("INSERT INTO track_liked (profil_id, path) VALUES (1, 'remote://3/b')");
    sql("INSERT INTO offline_tracks (path, server_id) VALUES ('remote://3/a', 3)");
    sql("INSERT INTO library_cache (path) VALUES ('remote://3/a')");

    auto answer = ok("remove_library", R"({"libraryId":2})");
    Strings paths;
    for (const auto& p : answer.as_array()) paths.emplace_back(p.as_string());
    // The order of the returned paths is not part of the contract tested here.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (Strings{"remote://3/a", "remote://3/b"}));
    // The four counts are joined into one text, one digit for each table in the order of the
    // query: a like left behind would print 0100. The cache is filtered by path because it can
    // hold rows of other tracks.
    EXPECT_EQ(cli("SELECT (SELECT COUNT(*) FROM queue_tracks) || (SELECT COUNT(*) FROM track_liked) || "
                  "(SELECT COUNT(*) FROM offline_tracks) || (SELECT COUNT(*) FROM library_cache WHERE path = "
                  "'remote://3/a')"),
              "0000\n");
    EXPECT_EQ(cli("SELECT name FROM library WHERE is_default = 1"), "Bibliothèque 1\n");
}

TEST_F(LibraryManageTest, RemovingAFolderTakesItsFilesTracksAndTheAlbumsLeftEmpty) {
    library(1);
    sql("INSERT INTO library_dirs (id, library_id, path, name) VALUES ('d1', 1, '/music/one', 'one'), "
        "('d2', 1, '/music/two', 'two')");
    artist("solo", "Only in one");
    artist("both", "In both");
    album("gone", "Gone", "solo");
    album("shared", "Shared", "both");
    album("kept", "Kept", "both");
    // The members are filled by position below. Folder d1 holds a (album gone) and b (album
    // shared); d2 holds c (album shared) and d (album kept).
    struct Placed {
        std::string id, artist, album, dir;
    };
    for (const auto& p : std::vector<Placed>{{"a", "solo", "gone", "d1"},
                                             {"b", "both", "shared", "d1"},
                                             {"c", "both", "shared", "d2"},
                                             {"d", "both", "kept", "d2"}}) {
        TrackRow t;
        t.id = p.id;
        t.title = p.id;
        t.artist_id = p.artist;
        t.album_id = p.album;
        t.path = std::string(p.dir == "d1" ? "/music/one/" : "/music/two/") + p.id + ".flac";
        track(t);
        // Ties the file to its folder row. The id of a file is the id of its track followed by
        // "-f", so track a has the file a-f; with a wrong id the update would match nothing and
        // raise no error.
        sql("UPDATE library_files SET library_dir_id = '" + p.dir + "' WHERE id = '" + p.id + "-f'");
    }
    // Each link starts at 2 tracks and 2 albums. Once b is gone, the artist "both" has the tracks
    // c and d on the albums shared and kept, so 2 and 2 is the true count afterwards. Subtracting
    // one from the stored figure for b would give 1.
    sql("UPDATE library_artists SET total_tracks = 2, total_albums = 2");
    // Three albums before and two after: the stored total of the library has to follow when the
    // album "gone" is deleted.
    sql("UPDATE library SET total_albums = 3 WHERE id = 1");

    EXPECT_EQ(ok("remove_library_dir", R"({"dirId":"d1"})"), nullptr);
    EXPECT_EQ(cli("SELECT id FROM library_dirs"), "d2\n");
    EXPECT_EQ(cli("SELECT id FROM library_tracks ORDER BY id"), "c\nd\n");
    // The album of the folder alone goes; one with tracks elsewhere stays.
    EXPECT_EQ(cli("SELECT id FROM library_albums ORDER BY id"), "kept\nshared\n");
    EXPECT_FALSE(error("get_album", R"({"libraryAlbumId":"gone"})").empty());
    EXPECT_EQ(names(ok("get_artists", R"({"libraryId":1})")), Strings{"In both"});
    EXPECT_EQ(cli("SELECT a.name, la.total_tracks, la.total_albums FROM library_artists la JOIN artists a ON a.id = "
                  "la.artist_id ORDER BY a.name"),
              "In both|2|2\n");  // the artist only the folder credited went
    EXPECT_EQ(cli("SELECT total_albums FROM library WHERE id = 1"), "2\n");
    // An unknown folder is answered with null, like a successful removal.
    EXPECT_EQ(ok("remove_library_dir", R"({"dirId":"none"})"), nullptr);
}

TEST_F(LibraryManageTest, SidebarCoversTakeFourDistinctCoversPerPlaylistThenLikedThenRecent) {
    server(3, false);
    library(1);
    artist("ar", "Ar");
    album("al1", "Un", "ar", 1, std::nullopt, std::string("/c/one.jpg"));
    // The cover is an empty text and not null. It must count as missing, or the mosaic would get
    // an empty entry instead of the thumbnail of the track.
    album("al2", "Deux", "ar", 1, std::nullopt, std::string(""));
    int n = 0;
    // Tracks are numbered in the order of the calls. The elements of a braced list are evaluated
    // from left to right, so ids[0] is t0 and ids[6] is t6.
    auto add = [&](std::optional<std::string> album, std::optional<std::string> thumb) {
        TrackRow t;
        t.id = "t" + std::to_string(n++);
        t.title = t.id;
        t.album_id = std::move(album);
        t.thumbnail = std::move(thumb);
        track(t);
        return t.id;
    };
    // t0..t5: one.jpg twice, the empty album cover falls back to the thumbnail,
    // one without any cover, then three more.
    const Strings ids{add("al1", {}), add("al1", {}), add("al2", std::string("/c/thumb.jpg")), add({}, {}),
                      add({}, std::string("/c/x.jpg")), add({}, std::string("/c/y.jpg")),
                      add({}, std::string("/c/z.jpg"))};
    sql("INSERT INTO playlists (id, profil_id, name) VALUES (1, 1, 'plain'), (2, 1, 'empty')");
    // The mix has no entry in the expected list: playlists of this kind are left out altogether,
    // while the empty playlist 2 is kept with no covers.
    sql("INSERT INTO playlists (id, profil_id, name, is_mix) VALUES (3, 1, 'mix', 1)");
    // Rules that cannot be parsed must give a playlist without covers and must not make the whole
    // command fail.
    sql("INSERT INTO playlists (id, profil_id, name, is_smart, rules) VALUES (4, 1, 'smart', 1, 'not json')");
    sql("INSERT INTO playlists (id, profil_id, name, source_id) VALUES (5, 1, 'hidden', 3)");
    // In this order the covers are one, one, thumb, none, x, y, z. Dropping the repeat and the
    // gap, the four places are filled by one, thumb, x and y, and z is left out.
    for (std::size_t i = 0; i < ids.size(); ++i)
        sql("INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (1, '" + ids[i] + "', " +
            std::to_string(i) + ")");
    // The like of t0 is the newer one, so its cover comes before that of t4, against the order in
    // which the rows are inserted.
    sql("INSERT INTO track_liked (profil_id, path, created_at) VALUES (1, '/music/t4.flac', '2026-01-01'), "
        "(1, '/music/t0.flac', '2026-02-01')");
    // Server 3 is disabled, so this like is missing from the answer over every source and appears
    // only when source 3 is asked for by name.
    sql("INSERT INTO track_liked (profil_id, path, source_id) VALUES (1, '/music/t5.flac', 3)");

    auto answer = ok("get_sidebar_covers", R"({"profilId":1,"sourceId":null})");
    std::vector<std::pair<std::string, Strings>> got;
    for (const auto& set : answer.as_array()) {
        Strings covers;
        for (const auto& c : set.at("covers").as_array()) covers.emplace_back(c.as_string());
        got.emplace_back(std::string(set.at("key").as_string()), covers);
    }
    // Only the playlist records are sorted. The last two stay where the command put them, so the
    // test still checks that liked and recent close the list in that order.
    std::sort(got.begin(), got.end() - 2);
    const std::vector<std::pair<std::string, Strings>> want{
        {"playlist:1", {"/c/one.jpg", "/c/thumb.jpg", "/c/x.jpg", "/c/y.jpg"}},
        {"playlist:2", {}},
        {"playlist:4", {}},
        {"liked", {"/c/one.jpg", "/c/x.jpg"}},
        {"recent", {}},
    };
    EXPECT_EQ(got, want);

    // Source 3 alone: its playlist and its like, nothing local.
    auto only3 = ok("get_sidebar_covers", R"({"profilId":1,"sourceId":3})");
    // Asking for a source by its id works although the server is disabled. The three records are
    // its playlist, then liked and recent.
    ASSERT_EQ(only3.as_array().size(), 3u);
    EXPECT_EQ(only3.as_array()[0].at("key"), "playlist:5");
    EXPECT_EQ(only3.as_array()[1].at("covers"), json::array({"/c/y.jpg"}));

    // A profile without anything still has its two records.
    EXPECT_EQ(ok("get_sidebar_covers", R"({"profilId":7})"),
              json::parse(R"([{"key":"liked","covers":[]},{"key":"recent","covers":[]}])"));
}

// The liked and recent mosaics read the newest rows through an index that
// gives them in order and stop at the row that completes the mosaic: on a
// generated catalogue (equal times, a path in two libraries, rows without a
// file or a cover, an enabled and a disabled source, another profile, more
// than 200 rows), the rows are those of the statements that joined and
// sorted every row, in the same order, and the mosaics the same.
TEST_F(LibraryManageTest, SidebarMosaicsReadTheRowsOfTheWholeSortInItsOrder) {
    // A fixed seed makes a failure repeatable. The numbers of the generator are set by the C++
    // standard but those of the distribution are not, so another standard library may build
    // another catalogue; the checks below compare two readings and expect no fixed rows.
    std::mt19937 rng(20270103);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    server(3, true);
    server(4, false);
    sql("INSERT INTO profil (id, name) VALUES (2, 'Deux')");
    library(1);
    library(2);
    artist("ar", "Ar");
    for (int i = 0; i < 8; ++i) {
        // Only al2 and al5 get a cover, /c/al2 and /c/al1. Albums 0, 3 and 6 have null, and 1, 4
        // and 7 an empty text, which both have to fall back to the thumbnail.
        const std::optional<std::string> cover =
            i % 3 == 0 ? std::nullopt : std::optional<std::string>(i % 3 == 1 ? "" : "/c/al" + std::to_string(i % 4));
        album("al" + std::to_string(i), "A" + std::to_string(i), "ar", 1, std::nullopt, cover);
    }
    for (int i = 0; i < 160; ++i) {
        TrackRow t;
        t.id = "t" + std::to_string(i);
        t.title = t.id;
        t.library_id = i >= 150 ? 2 : 1;
        // t150 shares /m/0.flac with t0, so one like of that path joins two files and gives two
        // rows.
        t.path = "/m/" + std::to_string(i % 150) + ".flac";  // ten paths in both libraries
        if (pick(4) != 0) t.album_id = "al" + std::to_string(pick(8));
        if (pick(3) != 0) t.thumbnail = "/c/th" + std::to_string(pick(6));
        track(t);
    }
    // A weighted choice: three draws in five are local, one is from the enabled server 3 and one
    // from the disabled server 4.
    const char* sources[] = {"0", "0", "0", "3", "4"};
    for (int i = 0; i < 260; ++i) {
        const std::string path = "'/m/" + std::to_string(pick(170)) + ".flac'";  // some without a file
        // Three months and two seconds make six possible times for hundreds of rows. Ties are
        // frequent, so the order among equal times is really tested.
        const std::string at = "'2026-0" + std::to_string(1 + pick(3)) + "-01 10:00:0" + std::to_string(pick(2)) + "'";
        const std::string profil = i % 13 == 0 ? "2" : "1";
        const std::string source = sources[pick(5)];
        // 260 draws from 170 paths repeat some of them, and OR IGNORE drops rows that break a
        // unique constraint. The number of rows left is therefore not known beforehand, which is
        // why a minimum is asserted after the loop.
        sql("INSERT OR IGNORE INTO track_liked (profil_id, path, created_at, source_id) VALUES (" + profil + ", " +
            path + ", " + at + ", " + source + ")");
        sql("INSERT OR IGNORE INTO recent_files (profil_id, path, last_played_at, source_id) VALUES (" + profil +
            ", " + path + ", " + at + ", " + source + ")");
    }
    ASSERT_GT(std::stoi(cli("SELECT COUNT(*) FROM track_liked WHERE profil_id = 1")), 100);

    namespace playlist = repository::playlist;
    // With this as the number of covers wanted, no mosaic is ever complete, so the reading does
    // not stop early and its whole list of rows can be compared.
    constexpr std::size_t kEvery = std::numeric_limits<std::size_t>::max();
    // The former statements, which joined and sorted every row. They left
    // equal times in the order of their plan: at a collection's size the
    // profile's unique path index over every source (path order), one
    // source's own index (the order of addition); on a catalogue this small
    // the tracks' order. The order of the large plans is named here.
    const auto former = [&](std::string_view table, std::string_view order, std::optional<std::int64_t> source) {
        // Without a source, the local rows and those of enabled servers count, so server 4 is left
        // out. A source given by its id is read without asking whether it is enabled.
        const std::string filter = source ? " AND h.source_id = " + std::to_string(*source)
                                          : " AND (h.source_id = 0 OR h.source_id IN (SELECT id FROM media_servers "
                                            "WHERE enabled = 1))";
        std::vector<std::string> rows;
        for (const auto& row : pool().fetch_all(
                 "SELECT COALESCE(NULLIF(la.cover_url, ''), lc.thumbnail_path) AS cover FROM " + std::string(table) +
                 " h JOIN library_files lf ON lf.path = h.path JOIN library_tracks lt ON lt.file_id = lf.id "
                 "LEFT JOIN library_albums la ON la.id = lt.library_album_id LEFT JOIN library_cache lc ON lc.id = "
                 "lt.cache_id WHERE h.profil_id = ?1 AND COALESCE(NULLIF(la.cover_url, ''), lc.thumbnail_path) IS "
                 "NOT NULL" + filter + " ORDER BY h." + std::string(order) + " DESC" + (source ? ", h.id" : ", h.path") + " LIMIT 200",
                 helper::database::params(std::int64_t{1})))
            rows.push_back(row.get_text("cover"));
        return rows;
    };
    for (const std::optional<std::int64_t> source : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
                                                     std::optional<std::int64_t>(3), std::optional<std::int64_t>(4)}) {
        SCOPED_TRACE(source ? std::to_string(*source) : "every source");
        const auto liked = former("track_liked", "created_at", source);
        const auto recent = former("recent_files", "last_played_at", source);
        EXPECT_EQ(playlist::liked_covers(pool(), 1, source, kEvery), liked);
        EXPECT_EQ(playlist::recent_covers(pool(), 1, source, kEvery), recent);
        // Keeps the comparison from passing on nearly empty lists. A single source may have fewer
        // rows, so the minimum is asked only of the widest scope.
        if (!source) EXPECT_GT(liked.size(), 40u);
        const std::string args =
            R"({"profilId":1,"sourceId":)" + (source ? std::to_string(*source) : std::string("null")) + "}";
        const json::array sets = ok("get_sidebar_covers", args).as_array();
        // This catalogue has no playlists, so liked is the first record and recent the second.
        ASSERT_EQ(sets.size(), 2u);
        const auto strings = [](const std::vector<std::string>& v) {
            json::array out;
            for (const auto& s : v) out.emplace_back(s);
            return out;
        };
        // The expected mosaic is built by the library's own function from the reference rows. This
        // checks the rows that reach it; the choice of distinct covers is checked with written
        // values in the test before this one.
        EXPECT_EQ(sets[0].at("covers"), strings(service::library::first_distinct_covers(liked)));
        EXPECT_EQ(sets[1].at("covers"), strings(service::library::first_distinct_covers(recent)));
        // The read stops at the row that completes the mosaic.
        const auto read = playlist::liked_covers(pool(), 1, source, service::library::kMosaicCovers);
        // The short reading has to be the beginning of the full list. Its length varies because
        // repeated covers are rows too: one, one, two, three, four is complete at the fifth row.
        EXPECT_EQ(read, std::vector<std::string>(liked.begin(), liked.begin() + static_cast<long>(read.size())));
    }

    // The rows come from an index in their order, with no sort of every
    // like or play; over every source from the newest-first one.
    auto conn = pool().acquire();
    int statements = 0;
    // SQLite lists the statements still prepared on this connection, so the loop finds the cover
    // queries only if the connection that ran them kept them. The count after the loop fails when
    // none was found.
    for (sqlite3_stmt* st = sqlite3_next_stmt(conn->raw(), nullptr); st; st = sqlite3_next_stmt(conn->raw(), st)) {
        const std::string text = sqlite3_sql(st);
        // These words pick out the cover queries. In SQLite a CROSS JOIN also forbids swapping the
        // two tables, so the likes or plays stay the outer loop and their index decides the order
        // of the rows.
        if (text.find(" CROSS JOIN library_files") == std::string::npos) continue;
        ++statements;
        SCOPED_TRACE(text);
        std::string plan;
        conn->for_each("EXPLAIN QUERY PLAN " + text, helper::database::params(std::int64_t{1}),
                       [&](const helper::database::Row& row) {
                           plan += row.get_text("detail") + "\n";
                           return true;
                       });
        // This is how SQLite names a sort that it has to do itself, which would read every row
        // before giving the first.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
        if (text.find("IN (SELECT id FROM media_servers") != std::string::npos)
            EXPECT_NE(plan.find("_newest"), std::string::npos) << plan;
    }
    EXPECT_GT(statements, 0);
}

}  // namespace
}  // namespace tavrelo::test
