/*
 * Runs the catalogue's upserts, links and reads against a database made for each test, and checks
 * both the entity a call answers and the row it leaves behind. The usual path is to write through
 * the repository, change the row with raw SQL, then call again, so that a value kept, replaced or
 * read back can be told apart. What SQLite itself stores is checked through the text output of its
 * queries, with columns parted by a bar and a newline after each row. The seed rows of the fixture
 * have fixed ids, which the tests name directly.
 */
#include "repository/catalogue_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "entity/record/record.hpp"
#include "entity/record/timestamp.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/repository_support.hpp"

namespace repo = tavrelo::repository;
namespace entity = tavrelo::entity;
using tavrelo::helper::database::DatabaseError;
using tavrelo::test::SchemaDatabase;
using ::testing::HasSubstr;

namespace {

// The whole string has to match, in lowercase: the third group starts with the version, 7, and the
// fourth with 8, 9, a or b, the variant bits of RFC 9562.
bool is_uuid_v7(const std::string& id) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, form);
}

// The parse result is dereferenced unchecked, so pass only text that parses.
entity::Timestamp at(std::string_view text) { return *entity::record::parse_timestamp(text); }

// A library with one folder, and the seed rows most tests link to.
class CatalogueRepository : public ::testing::Test {
protected:
    void SetUp() override {
        // Both files leave status and modified_at out, and later tests count on what the columns
        // then hold: pending and NULL. The second library has no file; it serves to repeat or move
        // a row under another library.
        db.exec(
            "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique'), (2, 1, 'Autre');"
            "INSERT INTO library_files (id, library_id, path, filename, extension, size) VALUES "
            "('f1', 1, '/m/a.flac', 'a.flac', 'flac', 10), ('f2', 1, '/m/b.flac', 'b.flac', 'flac', 20);");
    }

    // The title also stands as its normalized form. What is not set here keeps the struct's
    // defaults, so a test sets just the fields it is about.
    repo::NewLibraryTrack track(std::string file_id, std::string title) {
        repo::NewLibraryTrack t;
        t.library_id = 1;
        t.file_id = std::move(file_id);
        t.title = title;
        t.title_normalized = title;
        return t;
    }

    // GoogleTest builds a new fixture object for each test, so no row outlives the test that wrote
    // it.
    SchemaDatabase db;
};

TEST_F(CatalogueRepository, NewRowsGetHyphenatedTimeOrderedUuidsStoredAsText) {
    const auto artist = repo::upsert_artist(db.db(), "Nina Simone", "nina simone", "Simone, Nina");
    const auto link = repo::upsert_library_artist(db.db(), 1, artist.id);
    const auto t = repo::upsert_library_track(db.db(), track("f1", "Sinnerman"));
    repo::NewLibraryFile f;
    f.library_id = 1;
    f.path = "/m/c.flac";
    f.filename = "c.flac";
    const auto file = repo::upsert_library_file(db.db(), f);

    for (const auto* id : {&artist.id, &link.id, &t.id, &file.id})
        EXPECT_TRUE(is_uuid_v7(*id)) << *id;
    // Made in this order, they sort in it: new rows go to the end of the
    // indexes on their ids.
    EXPECT_LT(artist.id, link.id);
    EXPECT_LT(link.id, t.id);
    EXPECT_LT(t.id, file.id);
    EXPECT_EQ(link.artist_id, artist.id);
    // The INTEGER-declared column keeps the hyphenated id as text.
    EXPECT_EQ(db.cli("SELECT typeof(artist_id), typeof(id) FROM library_artists"), "text|text\n");
    // UNION ALL keeps both rows; a plain UNION would merge the two equal answers into one line.
    EXPECT_EQ(db.cli("SELECT typeof(id) FROM artists UNION ALL SELECT typeof(id) FROM library_tracks"),
              "text\ntext\n");
}

TEST_F(CatalogueRepository, AnAllDigitArtistIdTurnsIntoANumberInLibraryArtists) {
    // Ids of another writer that happen to read as numbers: the column's
    // INTEGER affinity stores them as numbers, and the row can no longer be
    // read as the text id it stood for. Our upserts never make such ids.
    db.exec("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('12345', 'X', 'x', 'X')");
    // The new row is answered from what was written; found again, it is read.
    EXPECT_EQ(repo::upsert_library_artist(db.db(), 1, "12345").artist_id, "12345");
    // Caught by hand rather than with EXPECT_THROW, because the message matters too: it has to
    // name the column that could not be read.
    try {
        repo::upsert_library_artist(db.db(), 1, "12345");
        ADD_FAILURE() << "an integer artist_id was read as text";
    } catch (const DatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("artist_id"));
    }
    // The value prints as 12345 whether it is text or a number, so only typeof shows the
    // conversion.
    EXPECT_EQ(db.cli("SELECT typeof(artist_id), artist_id FROM library_artists"), "integer|12345\n");
    // Set operations compare without affinity: the link no longer meets the
    // artist's text id there, as a per-library artist count by INTERSECT would.
    EXPECT_EQ(db.cli("SELECT count(*) FROM (SELECT artist_id FROM library_artists INTERSECT SELECT id FROM artists)"),
              "0\n");
}

TEST_F(CatalogueRepository, UpsertArtistAnswersTheStoredRowOnConflict) {
    const auto first = repo::upsert_artist(db.db(), "Björk", "bjork", "Björk");
    // Values that neither upsert is given: the second call can answer them only from the stored
    // row.
    db.exec("UPDATE artists SET bio = 'Islande', created_at = '2026-03-01 10:20:30'");
    // The conflict is on the normalized name, which the caller supplies: both spellings come with
    // bjork, so they are one artist, and the new name and sort name are dropped.
    const auto again = repo::upsert_artist(db.db(), "BJORK", "bjork", "Bjork, The");

    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.name, "Björk");
    EXPECT_EQ(again.sort_name, "Björk");
    EXPECT_EQ(again.bio, "Islande");
    // A stored time with a space and no zone is read as UTC.
    EXPECT_EQ(again.created_at, at("2026-03-01T10:20:30Z"));
    EXPECT_EQ(db.cli("SELECT count(*) FROM artists"), "1\n");
}

TEST_F(CatalogueRepository, UpsertLibraryArtistKeepsTheStoredRowAndItsCounters) {
    const auto artist = repo::upsert_artist(db.db(), "Nina Simone", "nina simone", "Simone, Nina");
    const auto first = repo::upsert_library_artist(db.db(), 1, artist.id);
    // Set behind the repository's back, so that an upsert that wrote its own starting values again
    // would show as zeros.
    db.exec("UPDATE library_artists SET total_tracks = 7, total_albums = 2");
    const auto again = repo::upsert_library_artist(db.db(), 1, artist.id);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.total_tracks, 7);
    EXPECT_EQ(again.total_albums, 2);
    EXPECT_EQ(again.total_duration, 0.0);
    // Another library is another row.
    EXPECT_NE(repo::upsert_library_artist(db.db(), 2, artist.id).id, first.id);
}

TEST_F(CatalogueRepository, UpsertLibraryTrackTakesTheFileValuesAndKeepsTheListenersOwn) {
    auto t = track("f1", "Sinnerman");
    t.track_number = 3;
    // Whole numbers in REAL columns: RETURNING must still answer reals.
    t.duration = 612.0;
    t.rating = 4.0;
    t.tags = R"({"composer":"Trad."})";
    const auto first = repo::upsert_library_track(db.db(), t);
    EXPECT_EQ(first.play_count, 0);
    EXPECT_FALSE(first.favorite);
    EXPECT_EQ(first.track_number, 3);
    // Set neither by the helper nor by this test: a track without a disc number given is on disc
    // one.
    EXPECT_EQ(first.disc_number, 1);
    EXPECT_EQ(first.rating, 4.0);
    EXPECT_EQ(first.duration, 612.0);
    EXPECT_EQ(first.tags, t.tags);
    EXPECT_EQ(db.cli("SELECT typeof(rating), typeof(duration), typeof(play_count) FROM library_tracks"),
              "real|real|integer\n");

    // The listener's own values, moved away from their starting 0 and false so that a reset by the
    // next upsert would be seen.
    db.exec("UPDATE library_tracks SET play_count = 9, favorite = 1");
    auto other = track("f1", "Autre titre");
    // A rating counts only when the row is new: this 1.0 is ignored and the stored 4.0 stays.
    other.rating = 1.0;
    const auto again = repo::upsert_library_track(db.db(), other);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.title, "Autre titre");
    // An unset value from the file is written as well: the earlier 3 is cleared, not kept. A
    // caller must therefore pass the full set of file values at each upsert.
    EXPECT_FALSE(again.track_number.has_value());
    EXPECT_EQ(again.rating, 4.0);
    EXPECT_EQ(again.play_count, 9);
    EXPECT_TRUE(again.favorite);

    EXPECT_EQ(repo::get_library_track_by_file_id(db.db(), "f1")->id, first.id);
    EXPECT_FALSE(repo::get_library_track_by_file_id(db.db(), "nope").has_value());
}

TEST_F(CatalogueRepository, LinkingAnExistingPairAgainOnlyMovesItsLibrary) {
    const auto artist = repo::upsert_artist(db.db(), "A", "a", "A");
    const auto t = repo::upsert_library_track(db.db(), track("f1", "T"));
    const auto first = repo::link_track_artist(db.db(), 1, t.id, artist.id);
    EXPECT_EQ(first.id.size(), 32u);  // the form of the table's own default id
    // The pair of track and artist decides the conflict, and the library is no part of it. The
    // second call finds the first row, keeps its id and writes library 2 into it.
    const auto again = repo::link_track_artist(db.db(), 2, t.id, artist.id);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.library_id, 2);
    // SQLite takes a bare column beside count(*) from an arbitrary row, so the 1 in front is what
    // makes the 2 certain.
    EXPECT_EQ(db.cli("SELECT count(*), library_id FROM library_track_artists"), "1|2\n");
}

TEST_F(CatalogueRepository, UpsertLibraryFileWritesEveryColumnOnce) {
    repo::NewLibraryFile f;
    f.library_id = 1;
    f.path = "/m/c.flac";
    f.filename = "c.flac";
    f.extension = "flac";
    f.size = 1234;
    f.modified_at = "1767225600";
    f.status = "indexed";
    f.created_at = at("2026-03-01T10:20:30Z");
    // This time has a fraction and created_at has none, so the two columns show both written
    // forms.
    f.updated_at = at("2026-03-01T10:20:30.250Z");
    f.last_verified_at = at("2026-03-02T00:00:00Z");
    const auto stored = repo::upsert_library_file(db.db(), f);
    EXPECT_EQ(stored.size, 1234);
    EXPECT_EQ(stored.status, "indexed");
    EXPECT_EQ(stored.modified_at, "1767225600");
    EXPECT_EQ(stored.updated_at, f.updated_at);
    EXPECT_EQ(stored.last_verified_at, f.last_verified_at);
    // RFC 3339 with a numeric zero offset, a fraction only when not zero.
    EXPECT_EQ(db.cli("SELECT created_at, updated_at FROM library_files WHERE path = '/m/c.flac'"),
              "2026-03-01T10:20:30+00:00|2026-03-01T10:20:30.250+00:00\n");

    // The same path in the same library, so this is a conflict. Where a track upsert takes the new
    // file values, a file upsert leaves size and status as they were: 1234 and indexed, not 1 and
    // pending.
    repo::NewLibraryFile changed = f;
    changed.size = 1;
    changed.status = "pending";
    const auto again = repo::upsert_library_file(db.db(), changed);
    EXPECT_EQ(again.id, stored.id);
    EXPECT_EQ(again.size, 1234);
    EXPECT_EQ(again.status, "indexed");
}

TEST_F(CatalogueRepository, GetLibraryFileReadsTheStoredForms) {
    // The time is written as a number and the extension as NULL, two forms the reader has to
    // accept. The added row has the path of f1 in library 2, as the lookup is by path alone and
    // two libraries may share one.
    db.exec(
        "UPDATE library_files SET modified_at = 1767225600, extension = NULL WHERE id = 'f1';"
        "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f9', 2, '/m/a.flac', 'a.flac');");
    const auto file = repo::get_library_file(db.db(), "/m/a.flac");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(db.cli("SELECT typeof(modified_at) FROM library_files WHERE id = 'f1'"), "integer\n");
    EXPECT_EQ(file->id, "f1");  // the first row the query yields
    // The stored integer comes back as its decimal text.
    EXPECT_EQ(file->modified_at, "1767225600");
    // NULL reads as an empty string here, while a NULL modified_at, as in the seed row of b.flac
    // below, reads as no value.
    EXPECT_EQ(file->extension, "");
    EXPECT_EQ(file->status, "pending");
    EXPECT_TRUE(file->is_available);
    EXPECT_FALSE(file->last_verified_at.has_value());

    EXPECT_FALSE(repo::get_library_file(db.db(), "/m/b.flac")->modified_at.has_value());
    EXPECT_FALSE(repo::get_library_file(db.db(), "/nowhere").has_value());
}

TEST_F(CatalogueRepository, PortraitTaskListsArtistsWithoutImageByName) {
    repo::upsert_artist(db.db(), "Zoé", "zoe", "Zoé");
    repo::upsert_artist(db.db(), "Arno", "arno", "Arno");
    repo::upsert_artist(db.db(), "Brel", "brel", "Brel");
    // An image takes Brel off the list. The two left were inserted with Zoé first, so the order
    // checked below is by name and not by insertion.
    db.exec("UPDATE artists SET image_url = 'https://x/brel.jpg', country = 'BE' WHERE name = 'Brel'");
    const auto artists = repo::list_artists_without_image(db.db());
    ASSERT_EQ(artists.size(), 2u);
    EXPECT_EQ(artists[0].name, "Arno");
    EXPECT_EQ(artists[1].name, "Zoé");
}

}  // namespace

namespace {

TEST_F(CatalogueRepository, CacheUpsertReplacesEveryColumnNullsIncluded) {
    entity::LibraryCacheCreate c;
    c.path = "/m/a.flac";
    c.title = "A";
    c.duration = 180.0;
    c.thumbnail_path = "/covers/x.jpg";
    const auto first = repo::upsert_library_cache(db.db(), c);
    EXPECT_EQ(first.duration, 180.0);
    // A stamp far in the past, so that the one written by the next upsert is later however fast
    // the test runs.
    db.exec("UPDATE library_cache SET last_scanned_at = '2000-01-01 00:00:00'");

    // Only path and artist are set. A cache upsert does not merge: title, duration and thumbnail
    // from the first call become NULL, while the id stays.
    entity::LibraryCacheCreate again;
    again.path = "/m/a.flac";
    again.artist = "X";
    const auto second = repo::upsert_library_cache(db.db(), again);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(db.cli("SELECT title IS NULL, artist, duration IS NULL, thumbnail_path IS NULL, "
                     "last_scanned_at > '2000-01-01 00:00:00' FROM library_cache"),
              "1|X|1|1|1\n");
}

TEST_F(CatalogueRepository, TrackDetailsWithoutCacheRowReadDiscOne) {
    auto t = track("f1", "Sinnerman");
    t.disc_number = 0;
    repo::upsert_library_track(db.db(), t);
    // Replaces the 0 written above with NULL. With no cache row to turn to either, the reader
    // falls back to 1.
    db.exec("UPDATE library_tracks SET disc_number = NULL");
    const auto details = repo::get_track_details_by_file(db.db(), "f1");
    ASSERT_TRUE(details);
    EXPECT_EQ(details->disc_number, 1);
    EXPECT_EQ(details->path, "/m/a.flac");
    EXPECT_FALSE(details->audio_format);
    // This file exists but has no track, and details are answered for tracks only.
    EXPECT_FALSE(repo::get_track_details_by_file(db.db(), "f2"));
}

// The import's kept statement answers as the one-off read: more ids than
// one statement holds, an id without a track, a track without a cache row,
// and a change of connection, which prepares the statement again there.
TEST_F(CatalogueRepository, TheKeptTrackReaderAnswersAsTheOneOffRead) {
    std::vector<std::string> ids;
    for (int i = 0; i < 11; ++i) {
        const std::string id = "g" + std::to_string(i);
        db.exec("INSERT INTO library_files (id, library_id, path, filename, extension, size) VALUES ('" + id +
                "', 1, '/m/g" + std::to_string(i) + ".flac', 'g.flac', 'flac', " + std::to_string(i) + ")");
        // The files g0, g3, g6 and g9 get no cache row, the other seven do, so both kinds occur
        // among the ids of one read.
        if (i % 3 != 0)
            db.exec("INSERT INTO library_cache (path, title, year, genre, duration) VALUES ('/m/g" + std::to_string(i) +
                    ".flac', 'G', '1999-02-03', 'Jazz', 12.5)");
        auto t = track(id, "G " + std::to_string(i));
        // The highest id is the row inserted just above; stoll stops at the newline that ends the
        // output.
        if (i % 3 != 0) t.cache_id = std::stoll(db.cli("SELECT MAX(id) FROM library_cache"));
        if (i == 4) t.disc_number = 0;
        repo::upsert_library_track(db.db(), t);
        ids.push_back(id);
    }
    // Makes g4 a track that has a cache row but a NULL disc number.
    db.exec("UPDATE library_tracks SET disc_number = NULL, rating = 4 WHERE title = 'G 4'");
    // The unknown id goes between g4 and g5, in the middle of the list, and must not disturb the
    // ids after it.
    ids.insert(ids.begin() + 5, "nope");
    // Sorted by path, which is unique here, so the order in which rows arrive does not count. The
    // JSON text then compares the tracks in one go.
    const auto by_path = [](std::vector<entity::TrackDetails> tracks) {
        std::sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        return entity::record::to_json_text(tracks);
    };
    const std::string expected = by_path(repo::get_track_details_by_files(db.db(), ids));
    // Keeps the comparisons below from passing on two empty or cut results: g10 is the last id,
    // beyond what the first statement holds.
    ASSERT_NE(expected.find("/m/g10.flac"), std::string::npos);

    repo::TrackDetailsByFilesReader reader;
    EXPECT_EQ(by_path(reader.read(db.db(), ids)), expected);
    EXPECT_EQ(by_path(reader.read(db.db(), ids)), expected);  // the kept statement again
    // A second connection to the same database file, so the rows are the same and only the
    // connection differs.
    auto other = tavrelo::helper::database::Connection::open(db.file().string(), false, 0);
    EXPECT_EQ(by_path(reader.read(*other, ids)), expected);
    EXPECT_TRUE(reader.read(*other, {"nope"}).empty());
    // Going back to the first connection is a change of connection too, and must answer the same.
    EXPECT_EQ(by_path(reader.read(db.db(), ids)), expected);
}

TEST_F(CatalogueRepository, AlbumLinksAndTheIndexedMark) {
    const auto artist = repo::upsert_artist(db.db(), "X", "x", "X");
    repo::NewLibraryAlbum a;
    a.library_id = 1;
    a.artist_id = artist.id;
    a.title = "T";
    a.title_normalized = "t";
    a.album_dir = "/m";
    const auto album = repo::upsert_library_album(db.db(), a);
    EXPECT_EQ(album.album_type, "album");
    const auto link = repo::link_album_artist(db.db(), 1, album.id, artist.id);
    // As with track links, the pair decides: library 2 is written into the existing row, and its
    // id stays.
    EXPECT_EQ(repo::link_album_artist(db.db(), 2, album.id, artist.id).id, link.id);
    EXPECT_EQ(db.cli("SELECT library_id, role FROM library_album_artists"), "2|primary\n");

    entity::LibraryCacheCreate c;
    c.path = "/m/indexed.flac";
    const auto cache = repo::upsert_library_cache(db.db(), c);
    // The answer is the number of rows changed: 1 for a known file, 0 and no error for an unknown
    // id.
    EXPECT_EQ(repo::mark_file_indexed(db.db(), "f1", std::nullopt, cache.id), 1);
    EXPECT_EQ(repo::mark_file_indexed(db.db(), "nope", "1", cache.id), 0);
    // This mark writes updated_at with a space and not the T that a file upsert writes. A NULL
    // would print as nothing, so the 1 also shows that a time is there.
    EXPECT_EQ(db.cli("SELECT status, modified_at IS NULL, updated_at NOT LIKE '%T%', cache_id = " +
                     std::to_string(cache.id) + " FROM library_files WHERE id = 'f1'"),
              "indexed|1|1|1\n");
}

}  // namespace
