/*
 * Imports made-up scan results into a catalogue database and checks both the returned track and
 * the rows left in the tables. scanned() turns a few tags into a full scan result, the fixture's
 * import() runs it in a transaction of its own, and db.cli() reads the tables back as text with
 * bars between the columns. Expectations are therefore whole printed rows, which depend on the
 * column order of their query. Split rules live outside the database, so they are emptied before
 * each test. The comparison tests near the end write the same files in different ways and require
 * the same catalogue.
 */
#include "service/library/library_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "repository/catalogue_repository.hpp"
#include "repository/library/trigger_work_aside.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/catalogue_support.hpp"
#include "support/log_capture.hpp"

namespace lib = tavrelo::service::library;
namespace entity = tavrelo::entity;
using tavrelo::test::CatalogueDatabase;
using tavrelo::test::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Tests fill this with designated initialisers, which C++ accepts only in the order of
// declaration, so moving a member breaks the calls. An empty optional is a file without the tag;
// an empty string is a tag that is there but blank, and the tests tell the two apart.
struct Tags {
    std::optional<std::string> title, artist, album, album_artist, year, genre;
    std::optional<std::uint16_t> track, disc;
    std::optional<double> rating;
    std::vector<std::pair<std::string, std::string>> custom;
};

// The default stamp is the same for each call, so importing a path twice without naming a stamp
// looks like an unchanged file. Pass another stamp to have the file read again.
lib::ScannedTrack scanned(const std::string& path, const Tags& t, std::optional<std::string> modified_at = "1700000000") {
    lib::ScannedTrack s;
    s.path = path;
    // For a path without a slash, find_last_of gives npos and adding 1 wraps to 0, so the whole
    // path becomes the file name.
    s.filename = path.substr(path.find_last_of('/') + 1);
    s.extension = "flac";
    s.size = 1000;
    s.modified_at = std::move(modified_at);
    s.probe.path = path;
    s.probe.audio_format = entity::AudioFormat::FLAC;
    s.probe.file_size = 1000;
    // 12.5 is exact in binary, so it prints the same after passing from float to the database's
    // double. This and the next values come back in the row checks as 12.5, 900, 24, 96000 and 2.
    s.probe.duration = 12.5F;
    s.probe.bits_per_sample = 24;
    s.probe.bitrate = 900;
    s.probe.sample_rate = 96000;
    s.probe.channels = 2;
    auto& g = s.probe.tags;
    g.title = t.title;
    g.artist = t.artist;
    g.album = t.album;
    g.album_artist = t.album_artist;
    g.year = t.year;
    g.genre = t.genre;
    g.track_number = t.track;
    g.disc_number = t.disc;
    g.rating = t.rating;
    // A list of pairs rather than a map, so a key may occur several times and keeps its order,
    // which the tests with several ARTISTS values need.
    g.custom_tags = t.custom;
    // Each scanned file carries a picture, so that an empty attached_images in the stored tags
    // shows that pictures are left out, not that there were none.
    g.attached_images.push_back({entity::ImageType::CoverFront, "image/png", std::nullopt, "", {1, 2, 3}});
    return s;
}

class ImportFiles : public ::testing::Test {
protected:
    // The rules outlive a fixture: without this reset, those set by the split rule test would
    // change the artists of tests run after it.
    void SetUp() override { lib::replace_split_rules({}); }

    // Runs one file as a batch of its own, always with the folder "dir-1". A test that needs no
    // folder, or several files in one transaction, has to call import_files directly.
    lib::ImportedTrack import(lib::ScannedTrack s, std::int64_t library = 1) {
        auto& conn = db.db();
        // IMMEDIATE takes the write lock at once instead of at the first write.
        conn.execute_script("BEGIN IMMEDIATE");
        try {
            auto result = lib::import_files(conn, std::move(s), std::string("dir-1"), library);
            conn.execute_script("COMMIT");
            return result;
        } catch (...) {
            // A failed import is committed as well, not rolled back: what it left behind stays
            // visible to the test, and the connection is not left inside a transaction, where the
            // next BEGIN would fail.
            conn.execute_script("COMMIT");
            throw;
        }
    }

    // Every row of the database: the upserts of an unchanged file run, but
    // must leave every value as it was.
    std::string dump() { return db.cli(".dump"); }

    // Made anew with the fixture for each test. It already holds the libraries 1 and 2, which the
    // tests use without creating them.
    CatalogueDatabase db;
};

TEST_F(ImportFiles, NewFileWritesEveryRowAndAnswersItsTrack) {
    auto s = scanned("/m/Nina/Pastel/01.flac", {.title = "Sinnerman", .artist = "Nina Simone", .album = "Pastel Blues",
                                                .year = "1965", .genre = "Jazz", .track = 1, .disc = 2, .rating = 4.5,
                                                .custom = {{"MOOD", "calme"}}});
    // One path has to arrive in three places: the answer, the cache row and the album's cover_url.
    s.thumbnail_path = "/covers/albums/full/x.jpg";
    auto result = import(std::move(s));

    EXPECT_TRUE(result.added);
    EXPECT_EQ(result.track.status, "pending");
    EXPECT_EQ(result.track.title, "Sinnerman");
    EXPECT_EQ(result.track.artist, "Nina Simone");
    EXPECT_EQ(result.track.album, "Pastel Blues");
    EXPECT_EQ(result.track.disc_number, 2);
    EXPECT_EQ(result.track.rating, 4.5);
    EXPECT_EQ(result.track.audio_format, "FLAC");
    EXPECT_EQ(result.track.thumbnail_path, "/covers/albums/full/x.jpg");

    // The stored row is already indexed although the answer above says pending, so the answer's
    // status must not be taken for the row's.
    EXPECT_EQ(db.cli("SELECT library_dir_id, status, modified_at, extension, size FROM library_files"),
              "dir-1|indexed|1700000000|flac|1000\n");
    // Two bars with nothing between them mean an absent or empty value: in "FLAC||1000" it is the
    // mime type, which scanned() leaves unset.
    EXPECT_EQ(db.cli("SELECT title, artist, album, year, genre, track_number, disc_number, duration, bitrate, "
                     "bits_per_sample, sample_rate, channels, audio_format, mime_type, file_size, thumbnail_path "
                     "FROM library_cache"),
              "Sinnerman|Nina Simone|Pastel Blues|1965|Jazz|1|2|12.5|900|24|96000|2|FLAC||1000|"
              "/covers/albums/full/x.jpg\n");
    // The normalized name is in lower case; the sort name is the name as written, with no surname
    // moved to the front.
    EXPECT_EQ(db.cli("SELECT name, name_normalized, sort_name FROM artists"), "Nina Simone|nina simone|Nina Simone\n");
    // The album's folder is the file's path without its last part, and its year is read from the
    // tag's text.
    EXPECT_EQ(db.cli("SELECT title, title_normalized, album_dir, year, album_type, cover_url FROM library_albums"),
              "Pastel Blues|pastel blues|/m/Nina/Pastel|1965|album|/covers/albums/full/x.jpg\n");
    EXPECT_EQ(db.cli("SELECT title_normalized, track_number, disc_number, rating, play_count FROM library_tracks"),
              "sinnerman|1|2|4.5|0\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_track_artists"), "1\n");
    // The library's counters already include the file after the commit; the test asks for no
    // separate recount.
    EXPECT_EQ(db.cli("SELECT total_tracks, total_albums, total_artists FROM library WHERE id = 1"), "1|1|1\n");

    // The tags document: all 46 keys in order, no pictures.
    auto doc = boost::json::parse(db.cli("SELECT tags FROM library_tracks")).as_object();
    // An ASSERT, because begin() and end() - 1 below may not be dereferenced on an empty object.
    ASSERT_EQ(doc.size(), 46u);
    EXPECT_EQ(doc.begin()->key(), "id3_version");
    EXPECT_EQ((doc.end() - 1)->key(), "attached_images");
    EXPECT_TRUE(doc["attached_images"].as_array().empty());
    // Custom tags are stored as an array of [key, value] arrays, so at(0) is the pair for MOOD and
    // at(1) its value.
    EXPECT_EQ(doc["custom_tags"].as_array().at(0).as_array().at(1).as_string(), "calme");
    EXPECT_EQ(doc["rating"].as_double(), 4.5);

    // Looked up afterwards, the file reads as indexed.
    const auto file_id = db.cli("SELECT id FROM library_files");
    // The tags differ from the first call, but the stamp is the default again, so the stored track
    // answers with its old id.
    auto again = import(scanned("/m/Nina/Pastel/01.flac", {.title = "Sinnerman", .artist = "Nina Simone"}));
    EXPECT_EQ(again.track.status, "indexed");
    EXPECT_EQ(again.track.id, result.track.id);
}

TEST_F(ImportFiles, UnchangedIndexedFileIsAnsweredWithoutAnyWrite) {
    const Tags tags{.title = "A", .artist = "X", .album = "L"};
    auto first = import(scanned("/m/a.flac", tags));
    // Taken after the first import, the dump covers all tables, so a counter or queue entry
    // touched by the second call would show as well as a changed track.
    const auto before = dump();
    // Other tags under the same stamp: the stamp alone decides whether a file has changed, and the
    // title stays "A".
    auto second = import(scanned("/m/a.flac", {.title = "Changed", .artist = "Other"}));
    EXPECT_FALSE(second.added);
    EXPECT_EQ(second.track.id, first.track.id);
    EXPECT_EQ(second.track.title, "A");
    EXPECT_EQ(dump(), before);
    // The artist "Other" must not appear. It would if artists were looked up or created before the
    // file was found to be unchanged.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM artists"), "1\n");
}

TEST_F(ImportFiles, NewModificationTimeRewritesTheTrackAndKeepsItsHistory) {
    auto first = import(scanned("/m/a.flac", {.title = "A", .artist = "X", .album = "L"}));
    // Stands for what a listener adds between two scans. The second scan has no rating tag, so a
    // rewrite that copied the tag blindly would clear the 3.5.
    db.db().execute("UPDATE library_tracks SET play_count = 7, rating = 3.5");
    auto second = import(scanned("/m/a.flac", {.title = "B", .artist = "X", .album = "M"}, "1700000099"));
    EXPECT_FALSE(second.added);
    EXPECT_EQ(second.track.id, first.track.id);
    EXPECT_EQ(second.track.title, "B");
    EXPECT_EQ(second.track.album, "M");
    EXPECT_EQ(db.cli("SELECT title, album FROM library_cache"), "B|M\n");
    // The title and album follow the new tags while play count and rating stay. A single printed
    // row also shows that the track was updated in place, not added a second time.
    EXPECT_EQ(db.cli("SELECT t.title, t.play_count, t.rating, a.title FROM library_tracks t "
                     "JOIN library_albums a ON a.id = t.library_album_id"),
              "B|7|3.5|M\n");
    // The new stamp is stored with the row; if the old one stayed, each later scan would take the
    // file for changed.
    EXPECT_EQ(db.cli("SELECT status, modified_at FROM library_files"), "indexed|1700000099\n");
    EXPECT_EQ(db.cli("SELECT total_tracks FROM library WHERE id = 1"), "1\n");
    // The album left and the one joined are named for the caller's tidy.
    EXPECT_TRUE(second.regrouped);
    // Both album ids are optionals dereferenced in the next check, so the test has to stop here if
    // either is empty.
    ASSERT_TRUE(first.track.album_id && second.track.album_id);
    // The order counts: first the album the track left, then the one it joined.
    EXPECT_EQ(second.regrouped_albums, (std::vector<std::string>{*first.track.album_id, *second.track.album_id}));
    // A new stamp with the same tags moves nothing.
    EXPECT_FALSE(import(scanned("/m/a.flac", {.title = "B", .artist = "X", .album = "M"}, "1700000100")).regrouped);
}

// In SQL a plain "=" between two NULLs is not true, so a comparison made that way would take a
// file without a stamp for changed at each scan.
TEST_F(ImportFiles, AbsentModificationTimesCompareAsText) {
    import(scanned("/m/a.flac", {.artist = "X"}, std::nullopt));
    // The absent stamp is stored as NULL, not as an empty text; printed, the two would look alike.
    EXPECT_EQ(db.cli("SELECT modified_at IS NULL FROM library_files"), "1\n");
    const auto before = dump();
    import(scanned("/m/a.flac", {.artist = "X"}, std::nullopt));
    EXPECT_EQ(dump(), before);  // both absent: unchanged
    import(scanned("/m/a.flac", {.artist = "X"}, "5"));
    EXPECT_EQ(db.cli("SELECT modified_at FROM library_files"), "5\n");  // one absent: changed
}

TEST_F(ImportFiles, IndexedRowWithoutTrackAndStoppedImportsAreTakenUpInFull) {
    // f1 carries the very stamp scanned() uses, so only its missing track can keep it from being
    // answered as unchanged. f2 is what an import stopped part way leaves: a pending row without
    // stamp.
    db.db().execute(
        "INSERT INTO library_files (id, library_id, path, filename, status, modified_at) VALUES "
        "('f1', 1, '/m/a.flac', 'a.flac', 'indexed', '1700000000'), ('f2', 1, '/m/b.flac', 'b.flac', 'pending', NULL)");
    auto a = import(scanned("/m/a.flac", {.artist = "X"}));
    auto b = import(scanned("/m/b.flac", {.artist = "X"}));
    // Both files gain a track here, yet only the pending one counts as added: the flag follows the
    // state in which the file row was found, not whether a track row had to be made.
    EXPECT_FALSE(a.added);
    EXPECT_TRUE(b.added);
    // The tracks hang on f1 and f2, so the rows found were taken up under their ids and not
    // replaced.
    EXPECT_EQ(db.cli("SELECT file_id FROM library_tracks ORDER BY file_id"), "f1\nf2\n");
}

TEST_F(ImportFiles, FileWithoutTagsUsesTheFallbacks) {
    auto r = import(scanned("/m/x/Song One.flac", {}));
    EXPECT_EQ(r.track.artist, "Unknown Artist");
    EXPECT_EQ(r.track.album, "Unknown");
    // The title falls back to the file name with its extension, not to the bare "Song One".
    EXPECT_EQ(r.track.title, "Song One.flac");
    // A missing track number stays NULL, but a missing disc number becomes 1.
    EXPECT_EQ(db.cli("SELECT track_number IS NULL, disc_number FROM library_tracks"), "1|1\n");
    // The cache row keeps the tags as the file has them; the fallbacks go only to the answer and
    // to the track, album and artist rows.
    EXPECT_EQ(db.cli("SELECT title IS NULL, artist IS NULL, album IS NULL FROM library_cache"), "1|1|1\n");
    EXPECT_EQ(db.cli("SELECT a.name FROM library_albums la JOIN artists a ON a.id = la.artist_id"),
              "Unknown Artist\n");
}

// A credit that names nobody is an absent one: the file is imported under
// the artist of a file without the tag, never left out.
TEST_F(ImportFiles, ACreditNamingNobodyGivesTheArtistOfAnAbsentTag) {
    // The names in credited stand in the order of credit: the first has to be the track's artist,
    // and all of them have to be linked to it.
    struct Case {
        std::optional<std::string> artist;
        std::vector<std::pair<std::string, std::string>> custom;
        std::vector<std::string> credited;
    };
    // The last two cases show the limit. Gamma and a blank leave one real name, so "Alpha;Beta" is
    // split instead; Gamma, a blank and Delta leave two, which replace the credit "Alpha".
    const std::vector<Case> cases{
        {"  ", {}, {"Unknown Artist"}},
        {"", {}, {"Unknown Artist"}},
        {";", {}, {"Unknown Artist"}},
        {" ; / ", {}, {"Unknown Artist"}},
        {"\t", {{"ARTISTS", " "}, {"ARTISTS", ""}}, {"Unknown Artist"}},
        // Blank values among the list are left out; one real value alone
        // gives way to the credit.
        {"Alpha;Beta", {{"ARTISTS", "Gamma"}, {"ARTISTS", " "}}, {"Alpha", "Beta"}},
        {"Alpha", {{"ARTISTS", "Gamma"}, {"ARTISTS", ""}, {"ARTISTS", "Delta"}}, {"Gamma", "Delta"}},
    };
    // Gives each case a path of its own. On a shared path the equal stamps would have the second
    // case answered from the rows of the first.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.artist.value_or("(none)"));
        const auto r = import(scanned("/m/" + std::to_string(n++) + ".flac", {.artist = c.artist, .custom = c.custom}));
        EXPECT_TRUE(r.added);
        EXPECT_EQ(r.track.artist, c.credited.front());
        // The query returns names in alphabetical order, so a sorted copy is compared; the list
        // itself keeps its order of credit.
        auto credited = c.credited;
        std::sort(credited.begin(), credited.end());
        std::string linked;
        for (const auto& name : credited) linked += name + "\n";
        EXPECT_EQ(db.cli("SELECT a.name FROM library_track_artists l JOIN artists a ON a.id = l.artist_id "
                         "WHERE l.library_track_id = '" + r.track.id + "' ORDER BY a.name"),
                  linked);
    }
    // Not throwing is not enough: each file has to reach the indexed state, and no artist with a
    // blank name may have been made on the way.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE status <> 'indexed'"), "0\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM artists WHERE trim(name) = ''"), "0\n");
}

TEST_F(ImportFiles, AlbumYearIsASignedNumberOnly) {
    // Each pair is the tag and the album year expected from it, empty for none. The whole text has
    // to be a number: "2001-05-03" is not cut to 2001 and the space in " 1999" is not skipped. A
    // plus sign is dropped, a minus kept, and 99999999999, which exceeds 32 bits, gives no year.
    const std::pair<const char*, const char*> cases[] = {
        {"2001-05-03", ""}, {" 1999", ""}, {"+1999", "1999"}, {"-44", "-44"}, {"", ""}, {"99999999999", ""},
    };
    int n = 0;
    for (const auto& [year, stored] : cases) {
        // Built before n is raised, so the title and the path carry the same number. A title per
        // case keeps a year from an earlier case out of the row that is read.
        const std::string album = "Album " + std::to_string(n);
        import(scanned("/m/" + std::to_string(n++) + ".flac", {.artist = "X", .album = album, .year = year}));
        EXPECT_EQ(db.cli("SELECT year FROM library_albums WHERE title = '" + album + "'"), std::string(stored) + "\n")
            << year;
        // Unlike the album, the cache row keeps the tag's text unchanged, even where it gives no
        // year.
        EXPECT_EQ(db.cli("SELECT year FROM library_cache WHERE album = '" + album + "'"), std::string(year) + "\n");
    }
}

// The key is matched with its case, so the value under "artists" is not used, and the two ARTISTS
// values take the place of "Alpha & Beta", which is not split.
TEST_F(ImportFiles, SeveralArtistsValuesGiveSeveralArtists) {
    auto r = import(scanned("/m/a.flac", {.artist = "Alpha & Beta", .custom = {{"ARTISTS", "Alpha"},
                                                                               {"artists", "Nope"},
                                                                               {"ARTISTS", "Beta"}}}));
    EXPECT_EQ(r.track.artist, "Alpha");
    EXPECT_EQ(db.cli("SELECT a.name FROM library_track_artists l JOIN artists a ON a.id = l.artist_id ORDER BY a.name"),
              "Alpha\nBeta\n");
}

// Each step has its own folder and album title, so no import joins an album of an earlier step.
// The links between albums and artists do add up from step to step.
TEST_F(ImportFiles, AlbumArtistIsComparedWithTheFirstTrackArtistOnly) {
    // Same as the main artist by key: no album artist, no album link.
    import(scanned("/m/1/a.flac", {.artist = "The Cure", .album = "One", .album_artist = "cure"}));
    // The comparison key ignores case and the leading "The", so "cure" and "The Cure" are one
    // artist.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_album_artists"), "0\n");

    // Y then X, album artist X: X is the album's artist, linked once.
    import(scanned("/m/2/a.flac", {.artist = "Y; X", .album = "Two", .album_artist = "X"}));
    // X is among the track's artists, but only the first of them, Y, is compared, so X still
    // counts as a separate album artist.
    EXPECT_EQ(db.cli("SELECT a.name FROM library_albums la JOIN artists a ON a.id = la.artist_id WHERE title = 'Two'"),
              "X\n");
    EXPECT_EQ(db.cli("SELECT a.name, l.role FROM library_album_artists l JOIN artists a ON a.id = l.artist_id"),
              "X|primary\n");
    // Y and X make two links; X, named both as track artist and as album artist, is not linked
    // twice. The title fell back to "a.flac" in each step, so the album is needed to pick the
    // right track.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_track_artists WHERE library_track_id = "
                     "(SELECT id FROM library_tracks WHERE title_normalized = 'a.flac' AND library_album_id = "
                     "(SELECT id FROM library_albums WHERE title = 'Two'))"),
              "2\n");

    // X then Y: the part X is skipped, no album artist.
    import(scanned("/m/3/a.flac", {.artist = "X; Y", .album = "Three", .album_artist = "X"}));
    // The one link is still that of the album "Two"; the album "Three" has added none.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_album_artists"), "1\n");

    // Parts all different: each becomes an artist of the library, the first
    // the album's, and it is credited on the track after the track artist.
    auto r = import(scanned("/m/4/a.flac", {.artist = "Z", .album = "Four", .album_artist = "P / Q"}));
    EXPECT_EQ(db.cli("SELECT a.name FROM library_albums la JOIN artists a ON a.id = la.artist_id WHERE title = 'Four'"),
              "P\n");
    // Both parts are entered in the library, although Q is neither the album's artist nor credited
    // on the track.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_artists la JOIN artists a ON a.id = la.artist_id "
                     "WHERE a.name IN ('P', 'Q')"),
              "2\n");
    // Ordering by rowid shows the order of insertion: the track artist Z first, then P.
    EXPECT_EQ(db.cli("SELECT a.name FROM library_track_artists l JOIN artists a ON a.id = l.artist_id "
                     "WHERE l.library_track_id = '" + r.track.id + "' ORDER BY l.rowid"),
              "Z\nP\n");
}

TEST_F(ImportFiles, DiscFoldersFoldIntoOneAlbum) {
    import(scanned("/m/Album/CD1/01.flac", {.artist = "X", .album = "Double"}));
    import(scanned("/m/Album/CD2/01.flac", {.artist = "X", .album = "Double"}));
    // The disc folder is left out of the album's folder, so CD1 and CD2 both give /m/Album and the
    // second file finds the first one's album.
    EXPECT_EQ(db.cli("SELECT album_dir, total_tracks FROM library_albums"), "/m/Album|2\n");
}

TEST_F(ImportFiles, MixedArtistFoldersBecomeVariousArtistsCompilations) {
    // Has to exist before the imports, since the message checked at the end is logged during one
    // of them.
    LogCapture log;
    import(scanned("/m/hits/01.flac", {.artist = "Alpha", .album = "Hits"}));
    import(scanned("/m/hits/02.flac", {.artist = "Alpha", .album = "Hits"}));
    // Two tracks by one artist are no mixture yet; only the third file, by Beta, changes the type.
    EXPECT_EQ(db.cli("SELECT album_type FROM library_albums"), "album\n");
    auto r = import(scanned("/m/hits/03.flac", {.artist = "Beta", .album = "Hits"}));
    // One row is printed, so the existing album changed its type and artist in place and no second
    // album was made beside it.
    EXPECT_EQ(db.cli("SELECT la.album_type, a.name FROM library_albums la JOIN artists a ON a.id = la.artist_id"),
              "compilation|Various Artists\n");
    // Only the album passes to Various Artists; the track keeps the artist of its own tag.
    EXPECT_EQ(r.track.artist, "Beta");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM artists WHERE name = 'Alpha'"), "1\n");

    // A distinct album-artist tag keeps an album as it is.
    import(scanned("/m/best/01.flac", {.artist = "Gamma", .album = "Best"}));
    import(scanned("/m/best/02.flac", {.artist = "Delta", .album = "Best", .album_artist = "Epsilon"}));
    // Gamma and Delta would make a mixture, but the tag Epsilon on the second file names one
    // artist for the album.
    EXPECT_EQ(db.cli("SELECT album_type FROM library_albums WHERE title = 'Best'"), "album\n");

    // The same title in a second folder: the old index refuses the second
    // compilation, is dropped with an info line, and the retyping succeeds.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_la_compat_0_2_4'"), "1\n");
    import(scanned("/n/hits/01.flac", {.artist = "Gamma", .album = "Hits"}));
    import(scanned("/n/hits/02.flac", {.artist = "Delta", .album = "Hits"}));
    // The two albums stay apart by folder although title, type and artist are now the same, which
    // is what the index did not allow.
    EXPECT_EQ(db.cli("SELECT album_dir, album_type FROM library_albums WHERE title = 'Hits' ORDER BY album_dir"),
              "/m/hits|compilation\n/n/hits|compilation\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_la_compat_0_2_4'"), "0\n");
    EXPECT_THAT(log.messages(lib::kLogTarget), ::testing::Contains("Index de compatibilité 0.2.4 retiré : deux compilations « Hits »"));
}

TEST_F(ImportFiles, SameTitleByTheSameArtistJoinsTheFirstAlbumWhileTheIndexHolds) {
    import(scanned("/m/a/01.flac", {.artist = "X", .album = "Live"}));
    import(scanned("/m/b/01.flac", {.artist = "X", .album = "Live"}));
    // Title and artist are the same and the index is still there, so the second file joins the
    // existing album. That album keeps the folder of its first file, /m/a, and counts 2 tracks.
    EXPECT_EQ(db.cli("SELECT album_dir, total_tracks FROM library_albums"), "/m/a|2\n");
}

TEST_F(ImportFiles, SplitRulesApplyFromTheNextFileOn) {
    import(scanned("/m/1.flac", {.artist = "Simon & Garfunkel", .album = "A"}));
    // The rule's key is in lower case and still matches the tag, which is written with capitals.
    lib::replace_split_rules({{"simon & garfunkel", {"Paul Simon", "Art Garfunkel"}}});
    auto r = import(scanned("/m/2.flac", {.artist = "Simon & Garfunkel", .album = "B"}));
    // The first name of the rule becomes the track's artist.
    EXPECT_EQ(r.track.artist, "Paul Simon");
    // The joint name is still there from the first file: a new rule does not split again what has
    // already been imported. Without a rule, "&" does not separate artists.
    EXPECT_EQ(db.cli("SELECT name FROM artists ORDER BY name"), "Art Garfunkel\nPaul Simon\nSimon & Garfunkel\n");
}

// The second import has the same path and stamp but is not taken for unchanged, because the file
// is looked up within its library. File and track rows exist once per library, the cache row once
// per path.
TEST_F(ImportFiles, OnePathInTwoLibrariesSharesItsCacheRow) {
    import(scanned("/m/a.flac", {.artist = "X"}), 1);
    import(scanned("/m/a.flac", {.artist = "X"}), 2);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files"), "2\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_tracks"), "2\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_cache"), "1\n");
}

TEST_F(ImportFiles, WithoutFolderTheFileRowHasNone) {
    auto& conn = db.db();
    // Called directly because import() always passes a folder. There is no explicit transaction
    // here.
    lib::import_files(conn, scanned("remote://3/abc", {.artist = "X"}), std::nullopt, 1);
    EXPECT_EQ(db.cli("SELECT library_dir_id IS NULL, album_dir FROM library_files, library_albums"), "1|remote://3\n");
}


// The expected output of catalogue_by_keys(), to be changed along with its queries. k.flac differs
// from the other file rows because the test inserts it itself: its id "known-file" has 10
// characters, and folder, extension and size are empty. Cache ids go from 7 to 9 because the
// eighth file meets the cache row of its path and uses up a number without making a row; plain
// inserts have to leave the same gap.
const std::string kCatalogueOfTheUpserts = R"(SELECT f.library_id, f.path, f.library_d:
1|/m/Nina/Pastel/01.flac|dir-1|/m/Nina/Pastel/01.flac|01.flac|flac|1000||1700000000|integer|indexed|1||36|rfc3339|19|
1|/m/Nina/Pastel/02.flac|dir-1|/m/Nina/Pastel/02.flac|02.flac|flac|1000||1700000000|integer|indexed|1||36|rfc3339|19|
1|/m/best/01.flac|dir-1|/m/best/01.flac|01.flac|flac|1000||1700000000|integer|indexed|1||36|rfc3339|19|
1|/m/hits/01.flac|dir-1|/m/hits/01.flac|01.flac|flac|1000||1700000000|integer|indexed|1||36|rfc3339|19|
1|/m/hits/02.flac|dir-1|/m/hits/02.flac|02.flac|flac|1000||1700000000|integer|indexed|1||36|rfc3339|19|
1|/m/known/k.flac||/m/known/k.flac|k.flac||||1700000000|integer|indexed|1||10|19|19|
1|/m/untagged/x.flac|dir-1|/m/untagged/x.flac|x.flac|flac|1000||1700000000|integer|indexed|1||36|rfc3339|19|
2|/m/Nina/Pastel/01.flac|dir-1|/m/Nina/Pastel/01.flac|01.flac|flac|1000||1700000000|integer|indexed|1||36|rfc3339|19|
2|/m/fresh/f.flac|dir-1|/m/fresh/f.flac|f.flac|flac|1000||1700000000|integer|indexed|1||36|rfc3339|19|
SELECT id, path, title, artist, album, a:
1|/m/Nina/Pastel/01.flac|Sinnerman|Nina Simone|Pastel Blues||||||12.5|real|900|24|96000|2|FLAC||1000|||19
2|/m/Nina/Pastel/02.flac|Be My Husband|Nina Simone|Pastel Blues||||||12.5|real|900|24|96000|2|FLAC||1000|||19
3|/m/hits/01.flac||Alpha & Beta|Hits||||||12.5|real|900|24|96000|2|FLAC||1000|||19
4|/m/hits/02.flac|Two|Gamma|Hits||||||12.5|real|900|24|96000|2|FLAC||1000|||19
5|/m/best/01.flac|B1|Delta|Best|Epsilon|||||12.5|real|900|24|96000|2|FLAC||1000|||19
6|/m/untagged/x.flac|||||||||12.5|real|900|24|96000|2|FLAC||1000|||19
7|/m/known/k.flac|Known|Zeta|||||||12.5|real|900|24|96000|2|FLAC||1000|||19
9|/m/fresh/f.flac|Fresh|Alpha|New||||||12.5|real|900|24|96000|2|FLAC||1000|||19
SELECT t.rowid, t.library_id, f.path, c.:
1|1|/m/Nina/Pastel/01.flac|/m/Nina/Pastel/01.flac|Nina Simone|Pastel Blues|/m/Nina/Pastel|Sinnerman|sinnerman|1|2|911|12.5|real|900|96000|4.5|real|0||0|36|1|19
2|1|/m/Nina/Pastel/02.flac|/m/Nina/Pastel/02.flac|Nina Simone|Pastel Blues|/m/Nina/Pastel|Be My Husband|be my husband||1|901|12.5|real|900|96000|4.0|real|0||0|36|1|19
3|1|/m/hits/01.flac|/m/hits/01.flac|Alpha|Hits|/m/hits|01.flac|01.flac||1|922|12.5|real|900|96000||null|0||0|36|1|19
4|1|/m/hits/02.flac|/m/hits/02.flac|Gamma|Hits|/m/hits|Two|two||1|878|12.5|real|900|96000||null|0||0|36|1|19
5|1|/m/best/01.flac|/m/best/01.flac|Delta|Best|/m/best|B1|b1||1|882|12.5|real|900|96000||null|0||0|36|1|19
6|1|/m/untagged/x.flac|/m/untagged/x.flac|Unknown Artist|Unknown|/m/untagged|x.flac|x.flac||1|872|12.5|real|900|96000||null|0||0|36|1|19
7|1|/m/known/k.flac|/m/known/k.flac|Zeta|Unknown|/m/known|Known|known||1|877|12.5|real|900|96000||null|0||0|36|1|19
8|2|/m/Nina/Pastel/01.flac|/m/Nina/Pastel/01.flac|Nina Simone|Pastel Blues|/m/Nina/Pastel|Sinnerman|sinnerman||1|898|12.5|real|900|96000||null|0||0|36|1|19
9|2|/m/fresh/f.flac|/m/fresh/f.flac|Alpha|New|/m/fresh|Fresh|fresh||1|879|12.5|real|900|96000||null|0||0|36|1|19
SELECT t.rowid, l.library_id, a.name, le:
1|1|Nina Simone|32
2|1|Nina Simone|32
3|1|Alpha|32
3|1|Beta|32
4|1|Gamma|32
5|1|Delta|32
5|1|Epsilon|32
6|1|Unknown Artist|32
7|1|Zeta|32
8|2|Nina Simone|32
9|2|Alpha|32
SELECT al.rowid, al.library_id, a.name, :
1|1|Nina Simone|Pastel Blues|pastel blues|/m/Nina/Pastel|1965|Jazz||album|2|0.0|36
2|1|Various Artists|Hits|hits|/m/hits||||compilation|2|0.0|36
3|1|Epsilon|Best|best|/m/best||||album|1|0.0|36
4|1|Unknown Artist|Unknown|unknown|/m/untagged||||album|1|0.0|36
5|1|Zeta|Unknown|unknown|/m/known||||album|1|0.0|36
6|2|Nina Simone|Pastel Blues|pastel blues|/m/Nina/Pastel||||album|1|0.0|36
7|2|Alpha|New|new|/m/fresh||||album|1|0.0|36
SELECT al.rowid, l.library_id, a.name, l:
3|1|Epsilon|primary|36
SELECT rowid, name, name_normalized, sor:
1|Nina Simone|nina simone|Nina Simone|36
2|Alpha|alpha|Alpha|36
3|Beta|beta|Beta|36
4|Gamma|gamma|Gamma|36
5|Various Artists|various artists|Various Artists|36
6|Delta|delta|Delta|36
7|Epsilon|epsilon|Epsilon|36
8|Unknown Artist|unknown artist|Unknown Artist|36
9|Zeta|zeta|Zeta|36
SELECT l.rowid, l.library_id, a.name, l.:
1|1|Nina Simone|1|2|0.0|36
2|1|Alpha|1|1|0.0|36
3|1|Beta|0|0|0.0|36
4|1|Gamma|0|1|0.0|36
5|1|Various Artists|0|0|0.0|36
6|1|Delta|0|1|0.0|36
7|1|Epsilon|2|1|0.0|36
8|1|Unknown Artist|1|1|0.0|36
9|1|Zeta|1|1|0.0|36
10|2|Nina Simone|1|1|0.0|36
11|2|Alpha|1|1|0.0|36
SELECT id, total_tracks, total_albums, t:
1|7|5|9
2|2|2|2
SELECT kind, COUNT(*) FROM search_stale :
1|9
2|7
3|9
SELECT name, seq FROM sqlite_sequence OR:
library|2
library_cache|9
playlist_items|0
profil|1
recent_files|0
)";

// The rows of every table the import writes, each named by what it stands
// for instead of its id (ids are made anew by each run), with the forms of
// the ids and time stamps. A file row's creation stamp is compared by its
// form, not its length: its fraction is the shortest of 3, 6 or 9 digits
// that is exact, so a clock read that fell on a whole microsecond wrote 6.
std::string catalogue_by_keys(const CatalogueDatabase& db) {
    // Each part is headed by the first 40 characters of its query, so a difference shows which
    // table it comes from.
    std::string out;
    // Joins put names and paths in place of ids, and length() stands in for ids and time stamps,
    // which differ between runs. typeof() catches a value that prints alike but is stored as
    // another type: modified_at is handed over as text and kept as an integer. Ordering by rowid
    // compares the order of insertion too.
    for (const char* sql : {
             "SELECT f.library_id, f.path, f.library_dir_id, c.path, f.filename, f.extension, f.size, f.file_hash, "
             "f.modified_at, typeof(f.modified_at), f.status, f.is_available, f.error_message, length(f.id), "
             "CASE WHEN f.created_at LIKE '____-__-__T__:__:__%+00:00' THEN 'rfc3339' ELSE length(f.created_at) END, "
             "length(f.updated_at), f.last_verified_at FROM library_files f "
             "LEFT JOIN library_cache c ON c.id = f.cache_id ORDER BY 1, 2",
             "SELECT id, path, title, artist, album, album_artist, year, genre, track_number, disc_number, duration, "
             "typeof(duration), bitrate, bits_per_sample, sample_rate, channels, audio_format, mime_type, file_size, "
             "extra_tags, thumbnail_path, length(last_scanned_at) FROM library_cache ORDER BY id",
             "SELECT t.rowid, t.library_id, f.path, c.path, a.name, al.title, al.album_dir, t.title, "
             "t.title_normalized, t.track_number, t.disc_number, length(t.tags), t.duration, typeof(t.duration), t.bitrate, "
             "t.sample_rate, t.rating, typeof(t.rating), t.play_count, t.last_played_at, t.favorite, length(t.id), "
             "t.created_at = t.updated_at, length(t.created_at) FROM library_tracks t "
             "JOIN library_files f ON f.id = t.file_id LEFT JOIN library_cache c ON c.id = t.cache_id "
             "LEFT JOIN artists a ON a.id = t.artist_id LEFT JOIN library_albums al ON al.id = t.library_album_id "
             "ORDER BY 1",
             "SELECT t.rowid, l.library_id, a.name, length(l.id) FROM library_track_artists l "
             "JOIN library_tracks t ON t.id = l.library_track_id JOIN artists a ON a.id = l.artist_id ORDER BY 1, 3",
             "SELECT al.rowid, al.library_id, a.name, al.title, al.title_normalized, al.album_dir, al.year, al.genre, "
             "al.cover_url, al.album_type, al.total_tracks, al.total_duration, length(al.id) FROM library_albums al "
             "JOIN artists a ON a.id = al.artist_id ORDER BY 1",
             "SELECT al.rowid, l.library_id, a.name, l.role, length(l.id) FROM library_album_artists l "
             "JOIN library_albums al ON al.id = l.library_album_id JOIN artists a ON a.id = l.artist_id ORDER BY 1, 3",
             "SELECT rowid, name, name_normalized, sort_name, length(id) FROM artists ORDER BY 1",
             "SELECT l.rowid, l.library_id, a.name, l.total_albums, l.total_tracks, l.total_duration, length(l.id) "
             "FROM library_artists l JOIN artists a ON a.id = l.artist_id ORDER BY 1",
             "SELECT id, total_tracks, total_albums, total_artists FROM library ORDER BY id",
             "SELECT kind, COUNT(*) FROM search_stale GROUP BY kind ORDER BY kind",
             "SELECT name, seq FROM sqlite_sequence ORDER BY name",
         })
        out += std::string(sql).substr(0, 40) + ":\n" + db.cli(sql);
    return out;
}

// What the triggers write besides the rows: both generation numbers, and
// the search queue in its order, each entry named by what it stands for.
std::string trigger_work_by_keys(const CatalogueDatabase& db) {
    // A reference is looked up in the table its kind belongs to: 1 for tracks, 2 for albums, 3 for
    // artists. The left joins keep an entry whose row is not found, so it shows as an empty name
    // instead of dropping out of the comparison.
    return db.cli("SELECT n, shape FROM catalogue_generation") +
           db.cli("SELECT s.seq, s.kind, COALESCE(f.path, al.title || ' ' || al.album_dir, a.name) "
                  "FROM search_stale s LEFT JOIN library_tracks t ON s.kind = 1 AND t.id = s.ref "
                  "LEFT JOIN library_files f ON f.id = t.file_id "
                  "LEFT JOIN library_albums al ON s.kind = 2 AND al.id = s.ref "
                  "LEFT JOIN artists a ON s.kind = 3 AND a.id = s.ref ORDER BY s.seq");
}

// A new file's rows are inserted without being read back; the catalogue
// they make is the one the upserts made, row for row, and each answer is
// what the catalogue reads for its file. The batches share their artists
// and albums; library 2 meets cache rows already there, and one file of
// library 1 already has an indexed row without track. Written with the
// connection's triggers off and their work done once a batch
// (TriggerWorkAside), the catalogue is the same again, with the same
// generation numbers and search queue.
TEST_F(ImportFiles, NewFilesInsertedPlainlyWriteTheCatalogueTheUpsertsWrote) {
    // The order matters, as the files are taken in fours. The first batch builds a shared album
    // and a compilation; the second holds the file with a row already there and, for library 2,
    // the path whose cache row the first batch made; the third is a single file.
    const std::vector<std::pair<std::int64_t, lib::ScannedTrack>> files = {
        {1, scanned("/m/Nina/Pastel/01.flac", {.title = "Sinnerman", .artist = "Nina Simone", .album = "Pastel Blues",
                                               .year = "1965", .genre = "Jazz", .track = 1, .disc = 2, .rating = 4.5,
                                               .custom = {{"MOOD", "calme"}}})},
        {1, scanned("/m/Nina/Pastel/02.flac", {.title = "Be My Husband", .artist = "Nina Simone",
                                               .album = "Pastel Blues", .rating = 4.0})},
        {1, scanned("/m/hits/01.flac", {.artist = "Alpha & Beta", .album = "Hits",
                                        .custom = {{"ARTISTS", "Alpha"}, {"ARTISTS", "Beta"}}})},
        {1, scanned("/m/hits/02.flac", {.title = "Two", .artist = "Gamma", .album = "Hits"})},
        {1, scanned("/m/best/01.flac", {.title = "B1", .artist = "Delta", .album = "Best", .album_artist = "Epsilon"})},
        {1, scanned("/m/untagged/x.flac", {})},
        {1, scanned("/m/known/k.flac", {.title = "Known", .artist = "Zeta"})},
        {2, scanned("/m/Nina/Pastel/01.flac", {.title = "Sinnerman", .artist = "Nina Simone", .album = "Pastel Blues"})},
        {2, scanned("/m/fresh/f.flac", {.title = "Fresh", .artist = "Alpha", .album = "New"})},
    };
    // Runs the same files into the given database in one of the ways compared: upserts, plain
    // inserts, or either with the triggers off.
    auto write_all = [&](CatalogueDatabase& target, bool plain, bool triggers_aside = false) {
        auto& conn = target.db();
        // Declared before the write cache, which is given a pointer to it, so it is destroyed
        // after that cache.
        tavrelo::repository::library::TriggerWorkAside work;
        std::optional<tavrelo::helper::database::ScopedTriggersOff> triggers_off;
        // Inserted while the triggers are still on, so this row has the same effects in each run.
        // Its stamp '1' differs from the scanned one, and it has no track.
        conn.execute("INSERT INTO library_files (id, library_id, path, filename, status, modified_at) "
                     "VALUES ('known-file', 1, '/m/known/k.flac', 'k.flac', 'indexed', '1')");
        // Each answer is read against the catalogue once its batch is
        // committed (a later file of the same path rewrites the shared
        // cache row).
        auto check = [&](const lib::ImportedTrack& answer) {
            auto stored = tavrelo::repository::get_track_details_by_file(
                conn, conn.fetch_one("SELECT file_id FROM library_tracks WHERE id = ?", {answer.track.id})
                          .get_text("file_id"));
            // An ASSERT in a lambda leaves only the lambda, so the remaining answers of the batch
            // are still checked.
            ASSERT_TRUE(stored) << answer.track.path;
            // The answer is made before the file is marked indexed.
            EXPECT_EQ(answer.track.status, answer.added ? "pending" : "indexed") << answer.track.path;
            // Status is the one field allowed to differ. It is copied over so that the JSON
            // comparison can cover the rest of the track.
            stored->status = answer.track.status;
            EXPECT_EQ(entity::record::to_json(answer.track), entity::record::to_json(*stored)) << answer.track.path;
        };
        // Shared by the files of a batch, so that a later file can use what an earlier one has
        // written.
        lib::CatalogueWriteCache written;
        if (triggers_aside) {
            triggers_off.emplace(conn);
            // Without this check, a run whose triggers had stayed on would not test what it is
            // meant to.
            ASSERT_TRUE(triggers_off->active());
            // Tells the import where to note the work the triggers would have done; it is written
            // once at the end of the batch.
            written.trigger_work = &work;
        }
        for (std::size_t start = 0; start < files.size(); start += 4) {
            std::vector<lib::ImportedTrack> answers;
            // Read before the batch begins, to be compared with the numbers after its commit.
            const auto before = conn.fetch_one("SELECT n, shape FROM catalogue_generation");
            conn.execute_script("BEGIN IMMEDIATE");
            // The list is const and serves three runs, so each scanned file is copied into the
            // call, not moved. std::min ends the last batch at the ninth file.
            for (std::size_t i = start; i < std::min(files.size(), start + 4); ++i)
                answers.push_back(lib::import_files(conn, files[i].second, std::string("dir-1"), files[i].first,
                                                    &written, {.plain_inserts_for_new_files = plain}));
            // Has to come before COMMIT, so that generation numbers and search queue change in the
            // same transaction as the rows they describe. In the runs with triggers on, nothing
            // was handed to this object.
            work.write(conn);
            conn.execute_script("COMMIT");
            // The next batch starts with an empty cache and has to find earlier artists and albums
            // in the database.
            written.clear();
            for (const auto& answer : answers) check(answer);
            // The kept lists are told of each batch (the stamp counts
            // statements, not files, so its value is the writes' own).
            const auto after = conn.fetch_one("SELECT n, shape FROM catalogue_generation");
            EXPECT_GT(after.get_int("n"), before.get_int("n"));
            EXPECT_GT(after.get_int("shape"), before.get_int("shape"));
        }
    };
    // With the fixture's own database there are three, one for each way of writing, so that ids
    // and sequences start alike.
    CatalogueDatabase upserted, aside;
    write_all(upserted, false);
    write_all(db, true);
    write_all(aside, true, true);
    EXPECT_EQ(catalogue_by_keys(db), catalogue_by_keys(upserted));
    EXPECT_EQ(catalogue_by_keys(aside), catalogue_by_keys(db));
    // Only the two runs with plain inserts are compared here, because the generation numbers
    // depend on the statements run and the upserts run different ones.
    EXPECT_EQ(trigger_work_by_keys(aside), trigger_work_by_keys(db));
    // Checks that the indexes still agree with their tables after writing with the triggers off;
    // SQLite answers with the single line "ok" when they do.
    EXPECT_EQ(aside.cli("PRAGMA integrity_check"), "ok\n");
    // What the upserts that read every row back wrote (each artist, library
    // artist and album rewritten when found).
    EXPECT_EQ(catalogue_by_keys(db), kCatalogueOfTheUpserts);
}

// A new file's row is written marked indexed once its cache row is; a
// file whose write fails before its end still leaves its row pending (and
// what else the upserts left), and the batch goes on.
TEST_F(ImportFiles, ANewFileThatFailsPartWayKeepsItsPendingRowAsTheUpsertsLeftIt) {
    // Each pair names a table and the row it is to refuse, so the import is stopped at its cache
    // row, its album and its track in turn.
    const std::pair<const char*, const char*> refusals[] = {
        {"library_cache", "new.title = 'Refused'"},
        {"library_albums", "new.title = 'Refused album'"},
        {"library_tracks", "new.title = 'Refused'"},
    };
    for (const auto& [table, when] : refusals) {
        auto write = [&](CatalogueDatabase& target, bool plain) {
            auto& conn = target.db();
            // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the
            // transaction open, so rows written earlier for the file remain. The trigger is
            // temporary: it belongs to this connection, while main. names the real table.
            conn.execute_script(std::string("CREATE TEMP TRIGGER refuse AFTER INSERT ON main.") + table + " WHEN " +
                                when + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
            // One transaction holds both files, as in a batch, so the failure of the first must
            // not spoil it for the second.
            conn.execute_script("BEGIN IMMEDIATE");
            // The database's refusal has to reach the caller as an IndexError.
            EXPECT_THROW(lib::import_files(conn, scanned("/m/a/1.flac", {.title = "Refused", .artist = "A",
                                                                          .album = "Refused album"}),
                                           std::string("dir-1"), 1, nullptr, {.plain_inserts_for_new_files = plain}),
                         lib::IndexError)
                << table;
            // Neither its title nor its album matches a refusal, so this file has to go through on
            // the same connection.
            const auto next = lib::import_files(conn, scanned("/m/b/2.flac", {.title = "Next", .artist = "B"}),
                                                std::string("dir-1"), 1, nullptr,
                                                {.plain_inserts_for_new_files = plain});
            conn.execute_script("COMMIT");
            EXPECT_EQ(next.track.status, "pending");
            // Reads per file: path, status, whether the cache id is missing, stamp, whether
            // updated_at has the form with T and offset, then the number of tracks and of cache
            // rows.
            return target.cli(
                "SELECT f.path, f.status, f.cache_id IS NULL, f.modified_at, f.updated_at LIKE '%T%+00:00', "
                "(SELECT COUNT(*) FROM library_tracks t WHERE t.file_id = f.id), "
                "(SELECT COUNT(*) FROM library_cache c WHERE c.path = f.path) FROM library_files f ORDER BY f.path");
        };
        // New for each refusal; otherwise the trigger and the rows of the previous round would
        // still be there.
        CatalogueDatabase upserted, plain;
        const auto expected = write(upserted, false);
        EXPECT_EQ(write(plain, true), expected) << table;
        // The failed file is pending, has no cache id, keeps its stamp and has no track. The text
        // stops before the last count because that depends on the round: a refused cache row is
        // not there, while a failure further on can leave one.
        EXPECT_THAT(expected, HasSubstr("/m/a/1.flac|pending|1|1700000000|1|0|")) << table;
        // The next file is indexed, linked to its one cache row and has its one track. The 0 after
        // the stamp shows an updated_at in another form than that of the pending row.
        EXPECT_THAT(expected, HasSubstr("/m/b/2.flac|indexed|0|1700000000|0|1|1")) << table;
    }
}

}  // namespace
