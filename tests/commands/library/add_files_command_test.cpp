/*
 * Runs the built command driver as a child process against a database in a temporary home, then
 * checks its JSON output and reads the tables directly with the sqlite3 command line tool. Audio
 * files are generated by ffmpeg, so both tools have to be on the path. The first test checks the
 * result of adding files. The fixture tests compare lists kept in the database with the same lists
 * made again after the kept rows are deleted. Each driver call is a new process, so state passes
 * between calls through the temporary home.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <fstream>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;

namespace {

// add_files through the command driver, on the program's own database.
TEST(AddFiles, IndexesEachPathInOrderAndSkipsTheFilesItCannotRead) {
    TempDir home;
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}};
    const auto invoke = tavrelo::test::built_program("tavrelo_invoke").string();
    // Run for its effect on the data directory: the library table has to exist before sqlite3 can
    // insert into it.
    ASSERT_EQ(run_process({invoke, "take_launch_commands", "{}"}, env).exit_code, 0);
    const auto db = home / "io.tavrelo.desktop-player" / "tavrelo.db";
    ASSERT_EQ(run_process({"sqlite3", db.string(), "INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'M')"})
                  .exit_code,
              0);

    // The unreadable file sits in the middle, so the third one shows that a failure does not end
    // the loop.
    const auto one = home / "one.flac", two = home / "two.mp3", three = home / "three.opus";
    for (const auto& [file, title] : {std::pair{one, "Un"}, std::pair{three, "Trois"}})
        ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.3", "-metadata",
                               std::string("title=") + title, "-metadata", "artist=Alpha", file.string()})
                      .exit_code,
                  0);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // driver opens the file.
    std::ofstream(two) << "plain text, not audio\n";

    // Paths are pasted into the JSON without escaping, which works as long as they hold no quote
    // or backslash.
    const std::string args = R"({"libraryId":7,"files":[")" + one.string() + R"(",")" + two.string() + R"(",")" +
                             three.string() + R"("]})";
    auto r = run_process({invoke, "add_files", args}, env);
    // One unreadable file out of three still gives a successful exit; the failure shows on the
    // error stream.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto tracks = boost::json::parse(r.out).as_array();
    // An ASSERT, because the lines below index both elements.
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].at("title").as_string(), "Un");
    EXPECT_EQ(tracks[1].at("title").as_string(), "Trois");
    EXPECT_EQ(tracks[1].at("audio_format").as_string(), "OGG");
    EXPECT_NE(r.err.find("Failed to save track " + two.string() + " : "), std::string::npos) << r.err;

    // Sorted by name, so three.opus comes before two.mp3 whatever the order of the call. The
    // unreadable file still has a row, left at pending.
    auto rows = run_process({"sqlite3", db.string(), "SELECT filename, status FROM library_files ORDER BY filename"});
    EXPECT_EQ(rows.out, "one.flac|indexed\nthree.opus|indexed\ntwo.mp3|pending\n");
}

// The program's own database, driven through the command driver.
class AddFilesKept : public ::testing::Test {
protected:
    void SetUp() override {
        invoke("take_launch_commands", "{}");
        sql("INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'M')");
    }
    // A failed command is recorded but does not stop the test, and the caller still gets whatever
    // was printed.
    std::string invoke(const std::string& command, const std::string& args) {
        auto r = run_process({tavrelo::test::built_program("tavrelo_invoke").string(), command, args}, env);
        EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
        return r.out;
    }
    // The exit code is not looked at, so a failing statement shows up as missing output. sqlite3
    // ends each row with a newline, hence the "\n" in the expected values.
    std::string sql(const std::string& statement) { return run_process({"sqlite3", db.string(), statement}).out; }

    // Declared before env and db because members are initialised in declaration order and both are
    // built from its path.
    TempDir home;
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}};
    const fs::path db = home / "io.tavrelo.desktop-player" / "tavrelo.db";
};

// The files of one call are written a group at a time, the kept lists
// followed once for the group: the artists' list and the track table's
// order by artist kept before the call stay current for the catalogue it
// leaves (nothing is left to make again) and equal, byte for byte, the
// list and page made afresh. The group holds new artists, a track joining
// a kept artist, an unreadable file (left out, the others written) and a
// file already indexed.
TEST_F(AddFilesKept, AGroupKeepsTheKeptArtistsListAndTrackOrderItself) {
    // An ASSERT that fails here leaves the lambda, not the test. The album follows from the
    // artist: "Gamma" gives "Gamma LP".
    const auto make = [&](const fs::path& file, const std::string& title, const std::string& artist) {
        ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.3", "-metadata",
                               "title=" + title, "-metadata", "artist=" + artist, "-metadata", "album=" + artist + " LP",
                               file.string()})
                      .exit_code,
                  0);
    };
    const auto first = home / "first.flac";
    make(first, "Un", "Gamma");
    invoke("add_files", R"({"libraryId":7,"files":[")" + first.string() + R"("]})");

    // "Gamma" joins the artist already indexed, "Alpha" and "alpha" differ only in case, and
    // "Bêta" brings a letter outside ASCII.
    const std::vector<std::string> names{"Alpha", "Gamma", "Bêta", "alpha"};
    std::string files = "\"" + first.string() + "\"";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto file = home / ("song" + std::to_string(i) + ".flac");
        make(file, "Titre " + std::to_string(i), names[i]);
        files += ",\"" + file.string() + "\"";
    }
    const auto broken = home / "broken.flac";
    std::ofstream(broken) << "plain text, not audio\n";
    files += ",\"" + broken.string() + "\"";

    const std::string page = R"({"libraryId":7,"offset":0,"limit":100,"sortBy":"artist","sortDir":"asc"})";
    const std::string artists_before = invoke("get_artists", R"({"libraryId":7})");
    invoke("get_tracks_paginated", page);
    // Counts the kept orders whose generation equals the catalogue's present shape; a stale row
    // fails the join and gives 0.
    const auto orders_current = [&] {
        return sql("SELECT COUNT(*) FROM kept_track_orders k JOIN catalogue_generation g ON g.id = 1 "
                   "AND k.generation = g.shape WHERE k.library_id = 7");
    };
    ASSERT_EQ(orders_current(), "1\n");
    const auto shape = sql("SELECT shape FROM catalogue_generation");
    const auto added = boost::json::parse(invoke("add_files", R"({"libraryId":7,"files":[)" + files + "]}"));
    // The file indexed earlier plus the four songs; the broken one is absent.
    ASSERT_EQ(added.as_array().size(), 5u);
    // Without a changed shape, rows kept before the call would still count as current and the next
    // two checks would prove nothing.
    ASSERT_NE(sql("SELECT shape FROM catalogue_generation"), shape);
    // Looked up before the lists are read again, so a read cannot be what made them current.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM kept_library_lists k JOIN catalogue_generation g ON g.id = 1 "
                  "AND k.generation = g.shape WHERE k.name = 'artists' AND k.library_id = 7"),
              "1\n");
    EXPECT_EQ(orders_current(), "1\n");
    const std::string artists = invoke("get_artists", R"({"libraryId":7})");
    const std::string rows = invoke("get_tracks_paginated", page);
    EXPECT_NE(artists, artists_before);
    // Removing the kept rows forces the next two reads to build their answers from the catalogue.
    sql("DELETE FROM kept_library_lists; DELETE FROM kept_track_orders");
    EXPECT_EQ(artists, invoke("get_artists", R"({"libraryId":7})"));
    EXPECT_EQ(rows, invoke("get_tracks_paginated", page));
    // Five rows, not six: adding the first file again made no second track.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM library_tracks WHERE library_id = 7"), "5\n");
}

// A rescan that finds a file gone takes it out of the kept lists in place:
// the artists' list, the album grid and the order by artist kept before it
// stay current for the catalogue it leaves and equal the ones made afresh.
TEST_F(AddFilesKept, ARescanThatFindsAFileGoneKeepsTheKeptListsItself) {
    const auto music = home / "music";
    for (const std::string artist : {"Alpha", "Bêta", "Gamma"}) {
        fs::create_directories(music / artist);
        for (const char* title : {"Un", "Deux"})
            ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.3", "-metadata",
                                   std::string("title=") + title, "-metadata", "artist=" + artist, "-metadata",
                                   "album=" + artist + " LP", (music / artist / (std::string(title) + ".flac")).string()})
                          .exit_code,
                      0);
    }
    invoke("add_directory", R"({"libraryId":7,"directory":")" + music.string() + R"("})");
    const std::string page = R"({"libraryId":7,"offset":0,"limit":100,"sortBy":"artist","sortDir":"asc"})";
    // Gives two counts joined by a space: "2 1" means the artists and albums lists and one track
    // order are all current.
    const auto current = [&] {
        return sql("SELECT (SELECT COUNT(*) FROM kept_library_lists k JOIN catalogue_generation g ON g.id = 1 "
                   "AND k.generation = g.shape WHERE k.name IN ('artists', 'albums') AND k.library_id = 7) || ' ' || "
                   "(SELECT COUNT(*) FROM kept_track_orders k JOIN catalogue_generation g ON g.id = 1 "
                   "AND k.generation = g.shape WHERE k.library_id = 7)");
    };
    // The first pass leaves Gamma with one track and the second takes its last, so both a
    // shrinking artist and a vanishing one are covered.
    for (const auto& gone : {music / "Gamma" / "Un.flac", music / "Gamma" / "Deux.flac"}) {
        SCOPED_TRACE(gone.string());
        invoke("get_artists", R"({"libraryId":7})");
        invoke("get_albums", R"({"libraryId":7})");
        invoke("get_tracks_paginated", page);
        // Confirms the starting point, so that the same answer after the rescan means something.
        ASSERT_EQ(current(), "2 1\n");
        fs::remove(gone);
        invoke("rescan_library", R"({"libraryId":7})");
        EXPECT_EQ(current(), "2 1\n");
        const std::string artists = invoke("get_artists", R"({"libraryId":7})");
        const std::string albums = invoke("get_albums", R"({"libraryId":7})");
        const std::string rows = invoke("get_tracks_paginated", page);
        sql("DELETE FROM kept_library_lists; DELETE FROM kept_track_orders");
        EXPECT_EQ(artists, invoke("get_artists", R"({"libraryId":7})"));
        EXPECT_EQ(albums, invoke("get_albums", R"({"libraryId":7})"));
        EXPECT_EQ(rows, invoke("get_tracks_paginated", page));
    }
    EXPECT_EQ(invoke("get_artists", R"({"libraryId":7})").find("Gamma"), std::string::npos);
    // Three artists with two titles make six tracks, less the two removed.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM library_tracks WHERE library_id = 7"), "4\n");
}

}  // namespace
