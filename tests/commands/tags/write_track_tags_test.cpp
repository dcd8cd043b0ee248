/*
 * Runs tag edits through the command driver and checks their effect in the file with mutagen, in
 * the SQLite database with the sqlite3 tool, and in the play queue with get_queue. Each command is
 * a process of its own, so the steps of a test are linked only by the files and the database under
 * the temporary home. The fixture first gets the database ready and adds library 7; a file must
 * then be added to that library before its tags can be written. The tests go on to follow one edit
 * into the library cache, the queues and the kept artists' list, and end with the edits that must
 * be refused.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace tavrelo::test;

namespace {

// Holds the temporary data home and the helpers that build and run commands. The JSON is put
// together as plain text here, so expected answers are compared as text as well.
class WriteTrackTags : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the INSERT, which needs the library table and creates nothing itself.
        // Id 7 is the libraryId that the tests pass in their commands.
        ASSERT_EQ(invoke("take_launch_commands", "{}").exit_code, 0);
        ASSERT_EQ(sql("INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'M')").exit_code, 0);
    }
    ProcessResult invoke(const std::string& command, const std::string& args) {
        return run_process({built_program("tavrelo_invoke").string(), command, args}, env);
    }
    // The sqlite3 tool prints one row per line with columns joined by "|", hence expected texts
    // like "New|Alpha|4\n" with the newline included.
    ProcessResult sql(const std::string& statement) { return run_process({"sqlite3", db.string(), statement}); }
    static std::string args(const fs::path& file, const std::string& edit) {
        return R"({"path":")" + file.string() + R"(","edit":)" + edit + "}";
    }

    TempDir home;
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}};
    // Built from home, so it must stay declared after it. It names the database the program makes
    // under XDG_DATA_HOME.
    const fs::path db = home / "io.tavrelo.desktop-player" / "tavrelo.db";
};

TEST_F(WriteTrackTags, WritesTheFileAndReindexesItsLibraryEntry) {
    const auto file = home / "song.mp3";
    ASSERT_TRUE(make_audio(file, {"-c:a", "libmp3lame", "-metadata", "title=Old", "-metadata", "artist=Alpha"}));
    // An older time, so that the write moves the file's modification second.
    ASSERT_EQ(run_process({"touch", "-d", "2020-01-01", file.string()}).exit_code, 0);
    ASSERT_EQ(invoke("add_files", R"({"libraryId":7,"files":[")" + file.string() + R"("]})").exit_code, 0);
    // Kept to show that the edit updates the library's existing row: the id has to be the same
    // afterwards, not that of a row deleted and added again.
    const std::string before_id = sql("SELECT id FROM library_files").out;

    // track_number is sent as text. The artist is left out of the edit, so "Alpha" must survive
    // both in the file and in the cache.
    auto r = invoke("write_track_tags", args(file, R"({"title":"New","track_number":"4"})"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    EXPECT_EQ(mutagen_tag(mutagen_view(file), "TIT2"), "New");
    EXPECT_EQ(mutagen_tag(mutagen_view(file), "TPE1"), "Alpha");
    EXPECT_EQ(sql("SELECT title, artist, track_number FROM library_cache").out, "New|Alpha|4\n");
    EXPECT_EQ(sql("SELECT id FROM library_files").out, before_id);
    EXPECT_EQ(sql("SELECT status FROM library_files").out, "indexed\n");
}

// The queue keeps its own copy of each entry's texts: an edit of a queued
// file reaches it, in every profile's queue, without the file being played.
TEST_F(WriteTrackTags, TheQueuedEntriesOfTheFileTakeItsNewTitleAndArtist) {
    const auto file = home / "queued.mp3";
    const auto other = home / "other.mp3";
    ASSERT_TRUE(make_audio(file, {"-c:a", "libmp3lame", "-metadata", "title=Old", "-metadata", "artist=Alpha"}));
    ASSERT_TRUE(make_audio(other, {"-c:a", "libmp3lame", "-metadata", "title=Other", "-metadata", "artist=Alpha"}));
    ASSERT_EQ(invoke("add_files", R"({"libraryId":7,"files":[")" + file.string() + R"(",")" + other.string() + R"("]})")
                  .exit_code,
              0);
    ASSERT_EQ(sql("INSERT INTO profil (id, name) VALUES (2, 'B')").exit_code, 0);
    const auto entry = [](const std::string& id, int position, const fs::path& path, const std::string& title) {
        return R"({"queueId":")" + id + R"(","profilId":1,"position":)" + std::to_string(position) + R"(,"path":")" +
               path.string() + R"(","title":")" + title + R"(","artist":"Alpha","duration":1.0,"cover":null})";
    };
    // Both profiles get the same two entries, the other file at position 0 and the edited one at
    // position 1. Queue ids carry the profile, "p1a" and "p2a", so they stay distinct across the
    // queues.
    for (const char* profil : {"1", "2"}) {
        const std::string list = "[" + entry("p" + std::string(profil) + "a", 0, other, "Other") + "," +
                                 entry("p" + std::string(profil) + "b", 1, file, "Old") + "]";
        ASSERT_EQ(invoke("replace_queue_tracks", std::string(R"({"profilId":)") + profil + R"(,"payload":)" + list + "}")
                      .exit_code,
                  0);
    }

    auto r = invoke("write_track_tags", args(file, R"({"title":"Nouveau titre","artist":"Bêta"})"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* profil : {"1", "2"}) {
        SCOPED_TRACE(profil);
        r = invoke("get_queue", std::string(R"({"profilId":)") + profil + "}");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The search takes title and artist as one piece of text, so both new values must be in
        // the same entry. It also relies on the two keys being adjacent in the answer.
        EXPECT_NE(r.out.find(R"("title":"Nouveau titre","artist":"Bêta")"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(R"("title":"Other","artist":"Alpha")"), std::string::npos) << r.out;
        // With its quotes, this matches only a whole value, so no entry may still have the old
        // title.
        EXPECT_EQ(r.out.find("\"Old\""), std::string::npos) << r.out;
    }
}

// A tag edit keeps the artists' list kept before it: the list stays the
// current one for the catalogue the edit leaves (nothing is left to make
// again) and is, byte for byte, the list made afresh. Edits: a title, a new
// artist, an artist merged back into an existing one, and the undo of an
// edit (the file written back as it was).
TEST_F(WriteTrackTags, AnEditKeepsTheKeptArtistsListItself) {
    const auto first = home / "first.mp3", second = home / "second.mp3";
    ASSERT_TRUE(make_audio(first, {"-c:a", "libmp3lame", "-metadata", "title=Un", "-metadata", "artist=Alpha"}));
    ASSERT_TRUE(make_audio(second, {"-c:a", "libmp3lame", "-metadata", "title=Deux", "-metadata", "artist=Gamma"}));
    ASSERT_EQ(invoke("add_files", R"({"libraryId":7,"files":[")" + first.string() + R"(",")" + second.string() + R"("]})")
                  .exit_code,
              0);
    // Uses EXPECT because the lambda returns a string and an ASSERT would need a void return. The
    // call also has a side effect the loop needs: it leaves the list kept in the database.
    const auto artists = [this] {
        auto r = invoke("get_artists", R"({"libraryId":7})");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };
    // Counts the kept artists' list of library 7 only if its generation equals the catalogue's
    // present shape: "1\n" means kept and current, "0\n" means absent or out of date.
    const auto current = [this] {
        return sql("SELECT COUNT(*) FROM kept_library_lists k JOIN catalogue_generation g ON g.id = 1 "
                   "AND k.generation = g.shape WHERE k.name = 'artists' AND k.library_id = 7")
            .out;
    };
    // The edits build on each other, all on the first file: its artist goes Alpha, Alpha, Bêta,
    // Gamma, Alpha. The second file stays with Gamma, which makes the third edit a merge, so the
    // order matters.
    const std::vector<std::pair<std::string, std::string>> edits{
        {"a title", R"({"title":"Un bis"})"},
        {"a new artist", R"({"artist":"Bêta"})"},
        {"merged into an existing artist", R"({"artist":"Gamma"})"},
        {"the undo", R"({"artist":"Alpha","title":"Un"})"},
    };
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        artists();  // kept before the edit
        ASSERT_EQ(current(), "1\n");
        const auto shape = sql("SELECT shape FROM catalogue_generation").out;
        auto r = invoke("write_track_tags", args(first, edit));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Without a change of shape the next check would prove nothing, as a list left untouched
        // would still count as current.
        ASSERT_NE(sql("SELECT shape FROM catalogue_generation").out, shape);
        EXPECT_EQ(current(), "1\n");
        // Read before the DELETE, this is the list as the edit left it. With the kept rows gone,
        // the second call has to make the list again, and the two texts must be equal.
        const std::string kept = artists();
        ASSERT_EQ(sql("DELETE FROM kept_library_lists").exit_code, 0);
        EXPECT_EQ(kept, artists());
    }
    // After the undo the first file is Alpha's again, and the artist that existed only between two
    // edits must be gone from the list.
    EXPECT_NE(artists().find("\"Alpha\""), std::string::npos);
    EXPECT_EQ(artists().find("Bêta"), std::string::npos);
}

// Retagged outside the program, the file's new texts reach the queue with
// the rescan that reads them.
TEST_F(WriteTrackTags, ARescanThatReadsNewTagsGivesThemToTheQueue) {
    const auto music = home / "music";
    fs::create_directories(music);
    const auto file = music / "a.mp3";
    ASSERT_TRUE(make_audio(file, {"-c:a", "libmp3lame", "-metadata", "title=Avant", "-metadata", "artist=Alpha"}));
    // The old time makes the file that later takes this path differ in modification time, so the
    // rescan has a change to notice.
    ASSERT_EQ(run_process({"touch", "-d", "2020-01-01", file.string()}).exit_code, 0);
    auto r = invoke("add_directory", R"({"libraryId":7,"directory":")" + music.string() + R"("})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = invoke("replace_queue_tracks", R"({"profilId":1,"payload":[{"queueId":"q","profilId":1,"position":0,"path":")" +
                                           file.string() + R"(","title":"Avant","artist":"Alpha","duration":1.0,"cover":null}]})");
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const auto retagged = home / "retagged.mp3";
    ASSERT_TRUE(make_audio(retagged, {"-c:a", "libmp3lame", "-metadata", "title=Après", "-metadata", "artist=Gamma"}));
    // The new file replaces the old one under the same path, so the queue entry still points to
    // it. No write_track_tags is run in this test: the rescan alone must bring the new texts.
    fs::rename(retagged, file);
    r = invoke("rescan_library", R"({"libraryId":7,"countsOnly":true})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = invoke("get_queue", R"({"profilId":1})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(R"("title":"Après","artist":"Gamma")"), std::string::npos) << r.out;
}

TEST_F(WriteTrackTags, AnswersEachFailureWithItsText) {
    const auto outside = home / "outside.mp3";
    // This file is never added to the library, which is the reason for the first refusal.
    ASSERT_TRUE(make_audio(outside, {"-c:a", "libmp3lame"}));
    const auto outside_before = run_process({"md5sum", outside.string()}).out;
    auto r = invoke("write_track_tags", args(outside, R"({"artist":"Beta"})"));
    EXPECT_EQ(r.exit_code, 1);
    // Both output streams are searched, so the check does not depend on which one carries the
    // message.
    EXPECT_NE((r.out + r.err).find("Fichier absent de la bibliothèque : " + outside.string()), std::string::npos) << r.err;
    EXPECT_EQ(run_process({"md5sum", outside.string()}).out, outside_before);  // refused before the write
    // A picture to embed is read only inside the data and library folders.
    r = invoke("write_track_tags", args(outside, R"({"cover":{"path":"/etc/passwd","picture_type":3}})"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE((r.out + r.err).find("Lecture refusée : /etc/passwd (hors du dossier de l'application"), std::string::npos) << r.err;

    const auto ogg = home / "Track.ogg";
    ASSERT_TRUE(make_audio(ogg, {"-c:a", "libvorbis"}));
    // Added to the library first, so that the format is what stops the write and not the missing
    // entry.
    ASSERT_EQ(invoke("add_files", R"({"libraryId":7,"files":[")" + ogg.string() + R"("]})").exit_code, 0);
    const auto before = run_process({"md5sum", ogg.string()}).out;
    r = invoke("write_track_tags", args(ogg, R"({"title":"x"})"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE((r.out + r.err).find("Écriture de tags non prise en charge pour ce format : ogg"), std::string::npos) << r.err;
    // A full image list and a shared cover exclude each other. The answer names that conflict even
    // though this file is not in the library either.
    r = invoke("write_track_tags", args(outside, R"({"images":[],"cover":{"id":"0000000000000000","picture_type":3}})"));
    EXPECT_NE((r.out + r.err).find("Charge utile incohérente : liste d'images et pochette commune ne peuvent pas être envoyées ensemble."),
              std::string::npos)
        << r.err;
    // The refused title edit must leave the Ogg file the same byte for byte.
    EXPECT_EQ(run_process({"md5sum", ogg.string()}).out, before);
}

}  // namespace
