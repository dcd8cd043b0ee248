// Track details, sidebar pins, ratings and play counts through the real
// command table.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "commands/library/library_command.hpp"
#include "helper/log/log_observer.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// Fixture for the view, pin, rating and play tests: it seeds one track with its artist and album,
// sends commands through the inherited `ok`, `call` and `error`, then reads the tables back with
// `cli`.
class TrackStateTest : public BrowseTest {
protected:
    // The artist and the album get empty strings as images, which the pin test needs to tell an
    // empty value from a missing one. `t1` must stay the only track seeded here: the rating test
    // queries `library_tracks` without a WHERE clause and expects a single output line.
    void SetUp() override {
        library(1);
        artist("ar", "Ar", 1, "");
        album("al", "Album", "ar", 1, {}, "");
        TrackRow t;
        t.id = "t1";
        t.title = "One";
        t.artist_id = "ar";
        t.album_id = "al";
        t.thumbnail = "/thumb/t1.jpg";
        t.duration = 61.5;
        track(t);
    }
    // Reduces each pin to "kind:id" in the order the command lists them, so one comparison checks
    // both content and order.
    Strings pin_ids(int library_id = 1) {
        Strings out;
        const json::value pins = ok("get_library_pins", R"({"libraryId":)" + std::to_string(library_id) + "}");
        for (const auto& p : pins.as_array())
            out.push_back(std::string(p.at("kind").as_string()) + ":" + std::string(p.at("id").as_string()));
        return out;
    }
};

// ---- track details --------------------------------------------------------------

TEST_F(TrackStateTest, TrackViewCarriesItsThirtyEightKeysAndItsFallbacks) {
    auto view = ok("get_track", R"({"libraryTrackId":"t1"})").as_object();
    // A `boost::json` object iterates in insertion order, so comparing the key lists pins down the
    // order of the fields as well as their presence.
    const Strings order{"id", "library_id", "path", "filename", "extension", "size", "status", "is_available",
                        "error_message", "title", "title_normalized", "artist", "library_artist_id", "album",
                        "album_id", "album_artist", "year", "genre", "track_number", "disc_number", "duration",
                        "bitrate", "bits_per_sample", "sample_rate", "channels", "audio_format", "mime_type",
                        "file_size", "cover_url", "thumbnail_path", "extra_tags", "last_scanned_at", "play_count",
                        "last_played_at", "rating", "favorite", "created_at", "updated_at"};
    Strings keys;
    for (const auto& kv : view) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, order);
    EXPECT_EQ(view.at("library_artist_id"), "ar-l1");
    // `t1` was seeded without a disc number, and the view still reports 1; `t2` below shows that a
    // stored 2 is passed through.
    EXPECT_EQ(view.at("disc_number"), 1);
    EXPECT_DOUBLE_EQ(view.at("duration").as_double(), 61.5);
    EXPECT_EQ(view.at("thumbnail_path"), "/thumb/t1.jpg");
    EXPECT_EQ(std::string(view.at("created_at").as_string()).back(), 'Z');

    // No cache row, no album, an artist without its library row, a remote
    // path and a file row without extension or size.
    sql("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('lone', 'Lone', 'lone', 'Lone')");
    TrackRow t;
    t.id = "t2";
    t.title = "Two";
    t.artist_id = "lone";
    t.path = "remote://5/abc";
    t.with_cache = false;
    t.disc_number = 2;
    track(t);
    // These two NULLs come back as "" and 0, unlike the absent album, cover and genre, which stay
    // null in the view.
    sql("UPDATE library_files SET extension = NULL, size = NULL WHERE id = 't2-f'");
    sql("UPDATE library_tracks SET rating = 3.5 WHERE id = 't2'");
    auto bare = ok("get_track", R"({"libraryTrackId":"t2"})").as_object();
    EXPECT_EQ(bare.at("path"), "remote://5/abc");
    EXPECT_EQ(bare.at("artist"), "Lone");
    EXPECT_TRUE(bare.at("library_artist_id").is_null());
    for (const char* key : {"album", "album_id", "cover_url", "genre", "thumbnail_path", "last_scanned_at"})
        EXPECT_TRUE(bare.at(key).is_null()) << key;
    EXPECT_EQ(bare.at("disc_number"), 2);
    EXPECT_EQ(bare.at("extension"), "");
    EXPECT_EQ(bare.at("size"), 0);
    EXPECT_DOUBLE_EQ(bare.at("rating").as_double(), 3.5);

    const std::string none =
        "Lecture du morceau impossible : no rows returned by a query that expected to return at least one row";
    EXPECT_EQ(error("get_track", R"({"libraryTrackId":"nope"})"), none);
    // Text that is no number stays text in SQLite, so the rating can't be read as a real. The
    // whole look-up must then fail instead of returning a track without a rating; only the start
    // of the message is checked.
    sql("UPDATE library_tracks SET rating = 'x' WHERE id = 't1'");
    EXPECT_EQ(error("get_track", R"({"libraryTrackId":"t1"})").rfind("Lecture du morceau impossible : ", 0), 0u);
}

// ---- pins -----------------------------------------------------------------------

TEST_F(TrackStateTest, PinsShareOnePositionSequenceAndKeepTheirPlace) {
    EXPECT_EQ(ok("get_library_pins", R"({"libraryId":1})"), json::array());
    artist("b", "Bee", 1, "/img/bee.jpg");
    album("al2", "Second", "b", 1, {}, "/c2.jpg");
    EXPECT_EQ(call("pin_album", R"({"libraryId":1,"albumId":"al"})"), "ok:null");
    EXPECT_EQ(call("pin_artist", R"({"libraryId":1,"artistId":"ar"})"), "ok:null");
    EXPECT_EQ(call("pin_album", R"({"libraryId":1,"albumId":"al2"})"), "ok:null");
    EXPECT_EQ(call("pin_album", R"({"libraryId":1,"albumId":"al"})"), "ok:null");  // again: stays first
    EXPECT_EQ(pin_ids(), (Strings{"album:al", "artist:ar", "album:al2"}));
    // Albums and artists draw from one sequence, and pinning `al` a second time added no row: four
    // calls leave positions 0, 1 and 2.
    EXPECT_EQ(cli("SELECT position FROM library_pins ORDER BY id"), "0\n1\n2\n");

    auto pins = ok("get_library_pins", R"({"libraryId":1})").as_array();
    EXPECT_EQ(pins[0].at("subtitle"), "Ar");
    EXPECT_EQ(pins[0].at("cover"), "");  // an album's empty cover stays empty
    EXPECT_TRUE(pins[1].at("subtitle").is_null());
    EXPECT_EQ(pins[1].at("cover"), "/thumb/t1.jpg");  // empty image: a track thumbnail

    EXPECT_EQ(call("unpin_artist", R"({"libraryId":1,"artistId":"ar"})"), "ok:null");
    // Unpinning what is no longer pinned succeeds too, so a repeated call does no harm.
    EXPECT_EQ(call("unpin_artist", R"({"libraryId":1,"artistId":"ar"})"), "ok:null");
    EXPECT_EQ(call("pin_artist", R"({"libraryId":1,"artistId":"b"})"), "ok:null");
    // Unpinning the artist leaves a gap at 1, and the new pin goes after the highest position.
    // Numbering by row count would give it 2, the place `al2` already holds.
    EXPECT_EQ(cli("SELECT position FROM library_pins ORDER BY position"), "0\n2\n3\n");

    // A pin whose album is gone is not listed; the others keep their order.
    // (The sqlite3 shell enforces no foreign keys, so the pin row stays.)
    EXPECT_EQ(cli("DELETE FROM library_albums WHERE id = 'al2'"), "");
    EXPECT_EQ(pin_ids(), (Strings{"album:al", "artist:b"}));
}

TEST_F(TrackStateTest, PinsRefuseWhatTheLibraryDoesNotHold) {
    library(2);
    album("other", "Other", "ar", 2);
    sql("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('x', 'X', 'x', 'X')");
    TrackRow t;
    t.id = "tx";
    t.title = "x";
    t.artist_id = "x";  // tracks in the library, but no link row
    track(t);
    // The album exists, but in library 2: the check is on the pair of library and album, not on
    // the album alone.
    EXPECT_EQ(error("pin_album", R"({"libraryId":1,"albumId":"other"})"),
              "Album other absent de la bibliothèque 1");
    EXPECT_EQ(error("pin_artist", R"({"libraryId":1,"artistId":"x"})"), "Artiste x absent de la bibliothèque 1");
    // An id holding a quote is handled as a plain value: it matches no album and returns unchanged
    // in the message.
    EXPECT_EQ(error("pin_album", R"({"libraryId":1,"albumId":"' OR 1=1 --"})"),
              "Album ' OR 1=1 -- absent de la bibliothèque 1");
    // The refused calls left no row behind.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_pins"), "0\n");

    // An artist of two libraries is pinned in each independently.
    artist("ar", "Ar", 2);
    EXPECT_EQ(call("pin_artist", R"({"libraryId":1,"artistId":"ar"})"), "ok:null");
    EXPECT_EQ(call("pin_artist", R"({"libraryId":2,"artistId":"ar"})"), "ok:null");
    // Unpinning in library 2 must leave the pin of the same artist in library 1.
    EXPECT_EQ(call("unpin_artist", R"({"libraryId":2,"artistId":"ar"})"), "ok:null");
    EXPECT_EQ(pin_ids(1), (Strings{"artist:ar"}));
    EXPECT_EQ(pin_ids(2), Strings{});
}

// ---- ratings ---------------------------------------------------------------------

TEST(RatingNormalisation, RoundsToHalfStarsAndClearsOutOfRange) {
    // The range is judged after rounding to the nearest half: 5.2 becomes 5.0 and is kept, 5.3
    // becomes 5.5 and is cleared. At the low end 0.25 rounds up to 0.5, while 0.2 falls to 0,
    // which counts as no rating. An empty `stored` means cleared.
    const struct {
        std::optional<double> in, stored;
    } cases[] = {{3.5, 3.5}, {2.5, 2.5}, {0.5, 0.5}, {5, 5.0},  {3.3, 3.5},         {3.2, 3.0},
                 {0.25, 0.5}, {0.2, {}},  {5.2, 5.0}, {5.3, {}}, {7, {}},  {0, {}}, {-1, {}}, {{}, {}}};
    for (const auto& c : cases) {
        // -99 only labels the case without input in a failure trace; it is never passed to the
        // function.
        SCOPED_TRACE(c.in.value_or(-99));
        // Exact comparison works here because halves have an exact binary form.
        EXPECT_EQ(commands::library::normalize_rating(c.in), c.stored);
    }
}

TEST_F(TrackStateTest, RatingsAreStoredAsRealsAndClearedByNullOrAbsence) {
    // An old date makes the change of `updated_at` visible; text in this format sorts by time.
    sql("UPDATE library_tracks SET updated_at = '2000-01-01 00:00:00'");
    EXPECT_EQ(call("set_track_rating", R"({"trackId":"t1","rating":3.3})"), "ok:null");
    EXPECT_EQ(cli("SELECT rating, typeof(rating), updated_at > '2000-01-01 00:00:00' FROM library_tracks"),
              "3.5|real|1\n");
    // A whole JSON number is accepted and still stored as a real.
    EXPECT_EQ(call("set_track_rating", R"({"trackId":"t1","rating":4})"), "ok:null");
    EXPECT_EQ(cli("SELECT rating, typeof(rating) FROM library_tracks"), "4.0|real\n");
    for (const char* args : {R"({"trackId":"t1","rating":null})", R"({"trackId":"t1"})"}) {
        // Set again on each pass, otherwise the second would succeed on the NULL left by the
        // first.
        sql("UPDATE library_tracks SET rating = 2.0");
        EXPECT_EQ(call("set_track_rating", args), "ok:null") << args;
        EXPECT_EQ(cli("SELECT typeof(rating) FROM library_tracks"), "null\n") << args;
    }
    // Rating an unknown track is no error, whereas `get_track` fails on one.
    EXPECT_EQ(call("set_track_rating", R"({"trackId":"nobody","rating":2})"), "ok:null");
    EXPECT_NE(error("set_track_rating", R"({"trackId":"t1","rating":"5"})").find("rating"), std::string::npos);

    const std::string cache = cli("SELECT id FROM library_cache");
    // `cli` ends its output with a newline, which is cut off before comparing.
    EXPECT_EQ(call("get_library_cache_id_by_path", R"({"path":"/music/t1.flac#1"})"),
              "ok:" + cache.substr(0, cache.size() - 1));
    // The path is matched with its case.
    EXPECT_EQ(call("get_library_cache_id_by_path", R"({"path":"/MUSIC/t1.flac#1"})"), "ok:null");
}

// ---- plays -----------------------------------------------------------------------

TEST_F(TrackStateTest, APlayCountsOnEveryLibraryRowOfThePathAndIsLogged) {
    library(2);
    TrackRow twin;
    twin.id = "t1b";
    twin.title = "One";
    twin.library_id = 2;
    // Same path as `t1` but in another library, so one play must reach two rows.
    twin.path = "/music/t1.flac";
    track(twin);

    std::vector<std::string> lines;
    std::mutex m;
    log::set_record_observer([&](log::Level, std::string_view target, std::string_view message) {
        // Records of other targets are dropped, since the checks below rely on fixed indexes.
        if (target != "tavrelo_lib::commands::library::library_command") return;
        std::lock_guard lock(m);
        lines.emplace_back(message);
    });
    for (int i = 0; i < 2; ++i) {
        auto stats = ok("mark_track_played", R"({"path":"/music/t1.flac"})");
        // The count is that of one row, 1 then 2, not the sum over both rows, which would be 2
        // then 4.
        EXPECT_EQ(stats.at("play_count"), i + 1);
        EXPECT_EQ(stats.as_object().size(), 2u);
        EXPECT_EQ(stats.at("last_played_at").as_string().size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
    }
    EXPECT_EQ(cli("SELECT id, play_count FROM library_tracks ORDER BY id"), "t1|2\nt1b|2\n");
    // A path without a track gives null, not an error, and changes no count.
    for (const char* path : {"/nowhere.flac", "", "remote://9/gone"})
        EXPECT_EQ(call("mark_track_played", json::serialize(json::object{{"path", path}})), "ok:null") << path;
    // The observer holds references to `lines` and `m`, so it has to be removed before they go out
    // of scope.
    log::set_record_observer({});
    std::lock_guard lock(m);
    // Two counted plays and the first unknown path fill indexes 0 to 2; the assertion stops the
    // test before a shorter list is indexed.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "♪ Écoute comptée : /music/t1.flac");
    EXPECT_EQ(lines[2], "♪ Écoute non comptée, chemin absent de la bibliothèque : /nowhere.flac");
}

}  // namespace
}  // namespace tavrelo::test
