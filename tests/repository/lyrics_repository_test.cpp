/*
 * Stores, marks, reads and deletes the lyrics of one seeded track through the repository's free
 * functions, then checks the row by a second read or by plain SQL. The fixture gives each test its
 * own database with that track and no lyrics, so no test depends on another's rows. Storing
 * replaces the whole row, while marking as missing changes the source and leaves the texts.
 */
#include "repository/lyrics_repository.hpp"

#include <gtest/gtest.h>

#include "repository/repository_support.hpp"

namespace repo = tavrelo::repository;
namespace entity = tavrelo::entity;
using tavrelo::helper::database::DatabaseError;
using tavrelo::test::SchemaDatabase;

namespace {

// SetUp spells this id out again in its SQL; the two must stay equal, or the stores below would
// name a track that does not exist.
constexpr const char* kTrack = "0123456789abcdef0123456789abcdef";

class LyricsRepository : public ::testing::Test {
protected:
    // Library, file, then track: each row refers to the one inserted before it.
    void SetUp() override {
        db.exec(
            "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique');"
            "INSERT INTO library_files (id, library_id, path, filename, extension, size) VALUES "
            "('f1', 1, '/m/a.flac', 'a.flac', 'flac', 10);"
            "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) VALUES "
            "('0123456789abcdef0123456789abcdef', 1, 'f1', 'A', 'a');");
    }
    // Fills every field, so a column that a later store fails to clear still shows its old value.
    repo::LyricsToStore lrclib() {
        return {kTrack, "plain words", "[00:01.00]words", entity::LyricsSource::Lrclib, 77};
    }
    SchemaDatabase db;
};

TEST_F(LyricsRepository, StoresReplaceEveryColumnAndAnswerTheStoredRow) {
    EXPECT_FALSE(repo::find_lyrics(db.pool(), kTrack));
    repo::mark_lyrics_missing(db.pool(), kTrack);
    EXPECT_EQ(db.cli("SELECT plain IS NULL, synced IS NULL, source, lrclib_id IS NULL FROM lyrics"), "1|1|none|1\n");

    // Taken before the store and in whole seconds, so a store within the same second gives an
    // equal value and passes.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const entity::Lyrics stored = repo::upsert_lyrics(db.pool(), lrclib());
    EXPECT_EQ(stored.source, entity::LyricsSource::Lrclib);
    EXPECT_EQ(stored.plain, "plain words");
    EXPECT_EQ(stored.lrclib_id, 77);
    EXPECT_GE(stored.fetched_at, before);  // seconds, not milliseconds
    EXPECT_LE(stored.fetched_at, before + 5);

    // A sidecar over the LRCLIB row keeps nothing of it.
    const auto sidecar = repo::upsert_lyrics(db.pool(), {kTrack, std::nullopt, "[00:02.00]x",
                                                         entity::LyricsSource::Sidecar, std::nullopt});
    EXPECT_EQ(sidecar.plain, std::nullopt);
    EXPECT_EQ(sidecar.lrclib_id, std::nullopt);
    // Reads the row again: the time spliced in comes from the upsert's answer, so the answer and
    // the stored row must agree.
    EXPECT_EQ(entity::record::to_json_text(*repo::find_lyrics(db.pool(), kTrack)),
              R"({"track_id":"0123456789abcdef0123456789abcdef","plain":null,"synced":"[00:02.00]x",)"
              R"("source":"sidecar","fetched_at":)" + std::to_string(sidecar.fetched_at) + R"(,"lrclib_id":null})");
}

TEST_F(LyricsRepository, MarkingAnExistingRowMissingKeepsItsTexts) {
    repo::upsert_lyrics(db.pool(), lrclib());
    repo::mark_lyrics_missing(db.pool(), kTrack);
    const auto row = repo::find_lyrics(db.pool(), kTrack);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->source, entity::LyricsSource::None);
    EXPECT_EQ(row->plain, "plain words");
    EXPECT_EQ(row->lrclib_id, 77);
}

TEST_F(LyricsRepository, UnknownSourceTextsFailToRead) {
    // "Sidecar" differs from the stored "sidecar" only in its capital, so matching is exact.
    for (const char* text : {"LRCLIB", "Sidecar", "web"}) {
        db.exec(std::string("INSERT OR REPLACE INTO lyrics (track_id, plain, source, fetched_at) VALUES ('") +
                kTrack + "', 'x', '" + text + "', 1)");
        EXPECT_THROW(repo::find_lyrics(db.pool(), kTrack), DatabaseError) << text;
    }
}

TEST_F(LyricsRepository, DeleteForgetsAndUnknownTracksCannotStore) {
    repo::delete_lyrics(db.pool(), kTrack);  // no row: no error
    repo::upsert_lyrics(db.pool(), lrclib());
    repo::delete_lyrics(db.pool(), kTrack);
    EXPECT_FALSE(repo::find_lyrics(db.pool(), kTrack));
    // The id has the usual 32 hex digits; only its track is absent.
    auto stranger = lrclib();
    stranger.track_id = "ffffffffffffffffffffffffffffffff";
    EXPECT_THROW(repo::upsert_lyrics(db.pool(), stranger), DatabaseError);
}

}  // namespace
