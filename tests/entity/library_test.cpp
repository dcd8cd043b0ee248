// Catalogue records on the real schema: libraries with their live artist
// count, folders with computed totals, tracks, albums, artists and the
// payloads of library creation.

#include "entity/library.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "entity/entity_support.hpp"
#include "entity/record/json_parse.hpp"
#include "entity/record/timestamp.hpp"
#include "repository/library/library_repository.hpp"

namespace {

namespace db = tavrelo::helper::database;
namespace rec = tavrelo::entity::record;
using namespace tavrelo::entity;
using tavrelo::test::error_of;
using tavrelo::test::MigratedDb;

// The fixture is built anew for each test, so a test may delete or change these rows without
// disturbing the next one.
class LibraryRecordRows : public ::testing::Test {
protected:
    // Library 1 of profile 1 with four artists: A leads a track, B an album,
    // C is linked to a track, D has only its library_artists row.
    void SetUp() override {
        // Parents come before the rows that refer to them, as enforced foreign keys need. Track t2
        // has no lead artist, so C can be counted only through library_track_artists. The file
        // sizes 1000 and 2000 are added up by the folder test.
        db.exec(R"(
            INSERT INTO library (id, profil_id, name, position, created_at) VALUES (1, 1, 'Musique', 0, '2026-02-27 10:00:00');
            INSERT INTO artists (id, name, name_normalized, sort_name) VALUES
              ('a', 'A', 'a', 'A'), ('b', 'B', 'b', 'B'), ('c', 'C', 'c', 'C'), ('d', 'D', 'd', 'D');
            INSERT INTO library_artists (library_id, artist_id) VALUES (1, 'a'), (1, 'b'), (1, 'c'), (1, 'd');
            INSERT INTO library_files (id, library_id, path, filename, extension, size, status)
              VALUES ('f1', 1, '/m/a.flac', 'a.flac', 'flac', 1000, 'indexed'),
                     ('f2', 1, '/m/b.flac', 'b.flac', 'flac', 2000, 'indexed');
            INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) VALUES ('al', 1, 'b', 'Album', 'album');
            INSERT INTO library_tracks (id, library_id, file_id, artist_id, title, title_normalized)
              VALUES ('t1', 1, 'f1', 'a', 'Un', 'un'), ('t2', 1, 'f2', NULL, 'Deux', 'deux');
            INSERT INTO library_track_artists (library_id, library_track_id, artist_id) VALUES (1, 't2', 'c');
        )");
    }

    // The artist count is the repository's own SQL expression, spliced in and not copied, so a
    // change to it is tested here. It has to yield a column named total_artists, since that is the
    // name the record reads.
    std::string library_select(bool with_server) {
        std::string sql = "SELECT id, profil_id, name, description, cover, position, total_tracks, total_albums, " +
                          std::string(tavrelo::repository::library::kLibraryTotalArtists) +
                          ", is_default, created_at, updated_at";
        // The server name comes from a subquery, which gives NULL when the library has no server.
        // The library row is therefore returned either way.
        if (with_server)
            sql += ", library.server_id, (SELECT name FROM media_servers m WHERE m.id = library.server_id) AS server_name";
        return sql + " FROM library WHERE id = 1";
    }

    MigratedDb db;
};

TEST_F(LibraryRecordRows, LibraryAnswersTheLiveArtistCount) {
    // Read before anything is deleted, to be compared with the stored counter at the end of the
    // test.
    auto stored = db.one("SELECT total_artists FROM library WHERE id = 1").get_int("total_artists");
    auto lib = rec::from_row<Library>(db.one(library_select(true)));
    EXPECT_EQ(lib.total_artists, 3);  // A, B and C; D occurs nowhere
    EXPECT_EQ(lib.created_at, "2026-02-27 10:00:00");
    EXPECT_FALSE(lib.server_id);
    // SetUp never sets total_tracks or total_albums, so the 2 and 1 expected here are counters
    // that the schema maintains as rows are inserted. The full text also fixes the key order.
    EXPECT_EQ(rec::to_json_text(lib),
              R"({"id":1,"profil_id":1,"name":"Musique","description":null,"cover":null,"position":0,)"
              R"("total_tracks":2,"total_albums":1,"total_artists":3,"is_default":false,)"
              R"("created_at":"2026-02-27 10:00:00","updated_at":null,"server_id":null,"server_name":null,"synced":false,)"
              R"("sync_error":null})");

    // Cascaded deletes leave the stored counter as it was; the live one follows.
    db.exec("DELETE FROM library_tracks; DELETE FROM library_albums;");
    // With the tracks and albums gone, A, B and C no longer occur and the count falls from 3 to 0.
    // This select leaves out the server columns, which the record also accepts.
    EXPECT_EQ(rec::from_row<Library>(db.one(library_select(false))).total_artists, 0);
    EXPECT_EQ(db.one("SELECT total_artists FROM library WHERE id = 1").get_int("total_artists"), stored);
}

TEST_F(LibraryRecordRows, LibraryOfAMediaServerCarriesItsServer) {
    // The server must exist before the library points to it.
    db.exec(R"(INSERT INTO media_servers (id, profil_id, kind, name, url, username) VALUES (7, 1, 'subsonic', 'Maison', 'http://x', 'u');
               UPDATE library SET server_id = 7 WHERE id = 1;)");
    auto lib = rec::from_row<Library>(db.one(library_select(true)));
    EXPECT_EQ(lib.server_id, 7);
    EXPECT_EQ(lib.server_name, "Maison");
    // The insert's own row has no server columns at all: both read as null.
    auto bare = rec::from_row<Library>(db.one("SELECT * FROM library WHERE id = 1"));
    // SELECT * brings server_id from the table itself but has no server_name column, so this
    // checks the value read for an absent column.
    EXPECT_FALSE(bare.server_name);
}

TEST_F(LibraryRecordRows, FolderListingTakesTheComputedTotals) {
    // The stored totals 99 and 5 are deliberately wrong, so a test that read them would fail. Both
    // files are moved to d1, and d2 stays empty.
    db.exec(R"(INSERT INTO library_dirs (id, library_id, path, name, total_files, total_size, created_at, updated_at)
               VALUES ('d1', 1, '/m', 'm', 99, 99, '2026-03-01 10:20:30', '2026-03-01 10:20:30.120'),
                      ('d2', 1, '/n', 'n', 5, 5, '2026-03-01 10:20:30', '2026-03-01 10:20:30');
               UPDATE library_files SET library_dir_id = 'd1';)");
    // d.* already holds total_files and total_size, so each name occurs twice in the row. The
    // record has to take the later, computed column: 2 and not 99 for d1. COALESCE is needed for
    // d2, where SUM over no rows is NULL.
    auto dirs = rec::from_rows<LibraryDir>(db.all(
        "SELECT d.*, (SELECT COUNT(*) FROM library_files f WHERE f.library_dir_id = d.id) AS total_files, "
        "(SELECT COALESCE(SUM(f.size), 0) FROM library_files f WHERE f.library_dir_id = d.id) AS total_size "
        "FROM library_dirs d ORDER BY d.id"));
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0].total_files, 2);
    EXPECT_EQ(dirs[0].total_size, 3000);
    EXPECT_EQ(dirs[1].total_files, 0);
    EXPECT_EQ(dirs[1].total_size, 0);
    std::string text = rec::to_json_text(dirs[0]);
    EXPECT_NE(text.find(R"("is_recursive":true,"is_active":true,"watch_enabled":true,)"), std::string::npos) << text;
    // The stored times have a space and no zone; they are written with T and Z. A fraction appears
    // only when there is one: 10:20:30 stays whole, while 10:20:30.120 keeps its three digits.
    EXPECT_NE(text.find(R"("last_scan_at":null,"scan_status":"pending","scan_error":null,)"
                        R"("created_at":"2026-03-01T10:20:30Z","updated_at":"2026-03-01T10:20:30.120Z"})"),
              std::string::npos)
        << text;
}

TEST_F(LibraryRecordRows, TrackListRowWithoutCacheRow) {
    // Neither the track nor a cache row now has a disc number, so COALESCE falls through to its
    // last value, 1.
    db.exec("UPDATE library_tracks SET disc_number = NULL");
    // Track t1 has no cache_id, so each column taken from library_cache alone is NULL. The LEFT
    // JOINs keep the track in the list all the same.
    auto rows = db.all(R"(
        SELECT t.id, f.path, f.filename, f.extension, f.size, f.status, f.is_available, f.error_message,
               t.title, t.title_normalized, t.artist_id, la.id AS library_artist_id, t.library_album_id AS album_id,
               ar.name AS artist, al.title AS album, c.album_artist, c.year, c.genre,
               COALESCE(t.track_number, c.track_number) AS track_number,
               COALESCE(t.disc_number, c.disc_number, 1) AS disc_number,
               COALESCE(t.duration, c.duration) AS duration, COALESCE(t.bitrate, c.bitrate) AS bitrate,
               c.bits_per_sample, COALESCE(t.sample_rate, c.sample_rate) AS sample_rate, c.channels,
               c.audio_format, c.mime_type, c.file_size, c.extra_tags, NULL AS tags, c.thumbnail_path,
               c.last_scanned_at, t.play_count, t.last_played_at, t.rating, t.favorite, t.created_at, t.updated_at
        FROM library_tracks t JOIN library_files f ON f.id = t.file_id
        LEFT JOIN library_cache c ON c.id = t.cache_id LEFT JOIN artists ar ON ar.id = t.artist_id
        LEFT JOIN library_artists la ON la.artist_id = t.artist_id AND la.library_id = t.library_id
        LEFT JOIN library_albums al ON al.id = t.library_album_id
        WHERE t.id = 't1')");
    auto tracks = rec::from_rows<TrackListView>(rows);
    ASSERT_EQ(tracks.size(), 1u);
    const auto& t = tracks[0];
    EXPECT_EQ(t.artist, "A");
    EXPECT_EQ(t.disc_number, 1);
    // One expectation covers four optionals: it fails as soon as one of them holds a value.
    EXPECT_FALSE(t.tags || t.genre || t.last_scanned_at || t.rating);
    std::string text = rec::to_json_text(t);
    // Python reads the keys from the text itself, so this checks the written order. The final
    // newline comes from Python's print.
    EXPECT_EQ(tavrelo::test::python_keys(text),
              "id,path,filename,extension,size,status,is_available,error_message,title,title_normalized,artist_id,"
              "library_artist_id,album_id,artist,album,album_artist,year,genre,track_number,disc_number,duration,"
              "bitrate,bits_per_sample,sample_rate,channels,audio_format,mime_type,file_size,extra_tags,tags,"
              "thumbnail_path,last_scanned_at,play_count,last_played_at,rating,favorite,created_at,updated_at\n");

    // A required file column left NULL fails the whole list, naming it.
    db.exec("UPDATE library_files SET extension = NULL WHERE id = 'f1'");
    // Track t2 still has a readable file, but no shortened list is returned: the one bad row makes
    // the whole call throw.
    auto bad = db.all("SELECT t.*, f.path, f.filename, f.extension, f.size, f.status, f.is_available, "
                      "f.error_message FROM library_tracks t JOIN library_files f ON f.id = t.file_id");
    EXPECT_EQ(error_of([&] { rec::from_rows<TrackListView>(bad); }),
              "error occurred while decoding column \"extension\": unexpected null; try decoding as an `Option`");
}

TEST(LibraryRecordJson, TrackViewKeysAndValues) {
    TrackView v;
    v.id = "t";
    v.library_id = 1;
    v.duration = 215.0;
    v.rating = 4.5;
    v.track_number = 7;
    // parse_timestamp gives an optional result, and the dereference relies on these fixed texts
    // being readable.
    v.created_at = *rec::parse_timestamp("2026-03-01 10:20:30");
    v.updated_at = *rec::parse_timestamp("2026-03-01 10:20:30.5");
    std::string text = rec::to_json_text(v);
    EXPECT_EQ(tavrelo::test::python_keys(text),
              "id,library_id,path,filename,extension,size,status,is_available,error_message,title,"
              "title_normalized,artist,library_artist_id,album,album_id,album_artist,year,genre,track_number,"
              "disc_number,duration,bitrate,bits_per_sample,sample_rate,channels,audio_format,mime_type,file_size,"
              "cover_url,thumbnail_path,extra_tags,last_scanned_at,play_count,last_played_at,rating,favorite,"
              "created_at,updated_at\n");
    // disc_number was not set above, so the 1 is the record's default. The whole duration keeps
    // its decimal point.
    EXPECT_NE(text.find(R"("track_number":7,"disc_number":1,"duration":215.0,)"), std::string::npos);
    // Half a second, .5, is written with three digits as .500.
    EXPECT_NE(text.find(R"("rating":4.5,"favorite":false,"created_at":"2026-03-01T10:20:30Z",)"
                        R"("updated_at":"2026-03-01T10:20:30.500Z"})"),
              std::string::npos);

    // The total is independent of the tracks held: here one track is listed out of 120.
    TrackPage page{{TrackListView{}}, 120};
    EXPECT_EQ(tavrelo::test::python_keys(rec::to_json_text(page)), "tracks,total\n");
    EXPECT_EQ(rec::to_json_text(TrackPage{}), R"({"tracks":[],"total":0})");
}

// A list written while its elements are freed reads as the list written
// whole, for every length around the chunk, and calls back after each chunk,
// by which time the texts of the elements written hold no memory (an
// element assigned an empty one kept its strings' buffers).
std::atomic<int> g_list_chunks_seen{0};
// The callback below captures nothing, so it reaches the list and the counters through these
// globals. The pointer is set just before the consuming call and cleared right after it.
std::vector<TrackView>* g_list_being_freed = nullptr;
std::atomic<int> g_list_texts_still_held{0};
TEST(LibraryRecordJson, AListWrittenAsItIsFreedIsTheListWrittenWhole) {
    // With chunks of 2, the lengths cover an empty list, one shorter than a chunk, one exact
    // chunk, and one or two chunks with an element left over.
    for (std::size_t n : {0u, 1u, 2u, 3u, 5u}) {
        std::vector<TrackView> list(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Forty extra characters make the texts too long for a string's inline buffer in the
            // common libraries. They need heap memory, which is what the capacity check looks for.
            list[i].id = "t" + std::to_string(i) + std::string(40, 'i');
            list[i].title = "Titre \"" + std::to_string(i) + "\" " + std::string(40, 'x');
            list[i].rating = 0.5 * static_cast<double>(i);
        }
        // Written first, because the consuming call destroys the list.
        const std::string whole = rec::to_json_list_text(list);
        g_list_chunks_seen = 0;
        g_list_texts_still_held = 0;
        g_list_being_freed = &list;
        // std::move is only a cast, so the callback can still look at the elements through the
        // pointer. This depends on the function working on the caller's vector: if it moved the
        // elements to another vector first, the indexing below would run past the end.
        const std::string consumed = rec::to_json_list_text_consuming(std::move(list), 2, [] {
            // After the k-th call, 2k elements have been written. For n = 5 the calls look at 2
            // and then 4 elements, which stays within the list.
            const int written = 2 * ++g_list_chunks_seen;
            for (int i = 0; i < written; ++i) {
                const auto& done = (*g_list_being_freed)[static_cast<std::size_t>(i)];
                // An empty string's capacity is its inline buffer. A larger value means the
                // element still owns heap memory, even if its text is empty.
                if (done.id.capacity() > std::string().capacity() || done.title.capacity() > std::string().capacity())
                    ++g_list_texts_still_held;
            }
        });
        g_list_being_freed = nullptr;
        EXPECT_EQ(consumed, whole) << n;
        // Only full chunks call back: 5 elements give 2 calls and the last element none, and a
        // single element gives 0.
        EXPECT_EQ(g_list_chunks_seen.load(), static_cast<int>(n / 2)) << n;
        EXPECT_EQ(g_list_texts_still_held.load(), 0) << n;
        // The vector is read after the move on purpose: the function must leave it empty, not just
        // with emptied elements.
        EXPECT_TRUE(list.empty());
    }
}

TEST(LibraryAlbumRows, AlbumCountersMayBeAbsent) {
    tavrelo::test::TempDir dir;
    // No schema is needed, since the rows are built from literals in the SELECT itself.
    auto conn = db::Connection::open((dir / "a.db").string(), true, 8);
    std::string base =
        "SELECT 'al' AS id, 1 AS library_id, 'T' AS title, 't' AS title_normalized, 'album' AS album_type, "
        "NULL AS musicbrainz_id, 'b' AS artist_id, 'B' AS artist, 2001 AS year, NULL AS genre, NULL AS cover_url, "
        "0 AS total_tracks, 0.0 AS total_duration, NULL AS notes, "
        "'2026-03-01 10:20:30' AS created_at, '2026-03-01 10:20:30' AS updated_at";
    auto plain = rec::from_row<LibraryAlbum>(conn->fetch_one(base));
    // An absent participation reads as false, while the two absent maxima read as null. The JSON
    // below shows the same difference.
    EXPECT_FALSE(plain.participation);
    EXPECT_FALSE(plain.max_bits || plain.max_sample_rate);
    EXPECT_NE(rec::to_json_text(plain).find(R"("total_tracks":0,"total_duration":0.0,"notes":null,)"
                                             R"("participation":false,"max_bits":null,"max_sample_rate":null,)"),
              std::string::npos);
    // The same base row with the three columns added. SQLite has no boolean type, so the integer 1
    // is read as true.
    auto full = rec::from_row<LibraryAlbum>(conn->fetch_one(base + ", 1 AS participation, 24 AS max_bits, 96000 AS max_sample_rate"));
    EXPECT_TRUE(full.participation);
    EXPECT_EQ(full.max_sample_rate, 96000);
    // A default of 0 (an integer) in a real column is refused: queries give 0.0.
    auto int_duration = conn->fetch_one("SELECT 'a' AS id, 'n' AS name, 0 AS total_albums, 0 AS total_tracks, "
                                        "0 AS total_duration, NULL AS thumbnail_path");
    EXPECT_EQ(error_of([&] { rec::from_row<ArtistSummary>(int_duration); }),
              "error occurred while decoding column \"total_duration\": mismatched types; SQL type INTEGER is not "
              "compatible with REAL");
}

TEST(LibraryPayloads, CreatePayloads) {
    // The missing description is accepted as absent, while the next check shows that profil_id is
    // required.
    auto lib = rec::from_json<LibraryCreate>(rec::parse_json_args(R"({"name":"Jazz","profil_id":2})"));
    EXPECT_EQ(lib.name, "Jazz");
    EXPECT_FALSE(lib.description);
    EXPECT_EQ(error_of([] { rec::from_json_text<LibraryCreate>(R"({"name":"Jazz"})"); }), "missing field `profil_id`");

    // The duration is given as the integer 215 and read as 215.0: JSON input allows this, unlike a
    // database row. The file size is larger than 32 bits can hold, so it would be damaged by a
    // narrower field.
    auto cache = rec::from_json_text<LibraryCacheCreate>(
        R"({"path":"/x.flac","track_number":3,"duration":215,"extra_tags":"{}","file_size":12345678901})");
    EXPECT_EQ(cache.track_number, 3);
    EXPECT_EQ(cache.duration, 215.0);
    EXPECT_EQ(cache.file_size, 12345678901);
    // The messages separate range from kind: 2147483648 is one above the i32 maximum and is an
    // invalid value, while 1.5 and "320" are of an invalid type. Neither is rounded or converted.
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"title":"x"})", "missing field `path`"},
        {R"({"path":"/x","track_number":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"path":"/x","disc_number":1.5})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"path":"/x","bitrate":"320"})", "invalid type: string \"320\", expected i32"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { rec::from_json_text<LibraryCacheCreate>(c.payload); }), c.error) << c.payload;
    // The 19 keys also come as an array in field order.
    auto arr = rec::from_json_text<LibraryCacheCreate>(
        R"(["/y",null,null,null,null,"1999",null,1,1,1.0,null,null,null,null,"FLAC",null,null,"{}",null])");
    // The sixth element is the year and the fifteenth the audio format, so a field added, removed
    // or moved in the record shifts these values.
    EXPECT_EQ(arr.year, "1999");
    EXPECT_EQ(arr.audio_format, "FLAC");
}

}  // namespace
