// The album consolidation of every start on a real catalogue: legacy albums
// get their folder, duplicates merge with their tracks, album artists and
// pins, owners and counters follow, and a collision rolls everything back.

#include "service/album_merge_service.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "service/library/catalogue_support.hpp"
#include "service/server/album_regroup.hpp"
#include "support/log_capture.hpp"

namespace {

using tavrelo::test::CatalogueDatabase;
using tavrelo::test::LogCapture;

// Target passed to LogCapture::messages() to read the folder consolidation's own lines; the remote
// regroup logs under a different one, spelled out in its test.
constexpr std::string_view kMergeTarget = "tavrelo_lib::service::library::album_merge";

// A catalogue with small writers for the rows the consolidation reads.
struct Catalogue : CatalogueDatabase {
    // The writers below splice their arguments into the statement without escaping, so an id,
    // title or path holding a single quote would break the SQL.
    void sql(const std::string& statement) { db().execute_script(statement); }
    // Only the key is separate: the name also serves as sort name. Artists have to be written
    // before albums() can show what they own, because that query joins on them.
    void artist(const std::string& id, const std::string& name, const std::string& key) {
        sql("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('" + id + "', '" + name + "', '" +
            key + "', '" + name + "')");
    }
    // A legacy album (no folder) unless `dir` is given.
    void album(const std::string& id, const std::string& title, const std::string& artist_id, int library = 1,
               const char* cover = nullptr, const char* dir = nullptr) {
        // The title is stored as its own normalized key, so two calls with the same title give
        // albums that match by key. A null `cover` or `dir` becomes SQL NULL rather than quoted
        // text, and a NULL album_dir is what makes the row legacy.
        sql("INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, cover_url, album_dir) "
            "VALUES ('" + id + "', " + std::to_string(library) + ", '" + artist_id + "', '" + title + "', '" + title +
            "', " + (cover ? "'" + std::string(cover) + "'" : "NULL") + ", " +
            (dir ? "'" + std::string(dir) + "'" : "NULL") + ")");
    }
    // Writes the three rows behind one track: the cache row with its tags, the file row and the
    // track itself. The album-artist tag lives in the cache row, while `artist_id` is the track's
    // own artist, so a test can set the two apart.
    void track(const std::string& id, const std::string& album_id, const std::string& path,
               const std::string& artist_id, const char* album_artist = nullptr, int library = 1,
               double duration = 60) {
        // The cache row goes in first because the track insert below finds it again by path. Paths
        // must therefore differ between the tracks of a catalogue.
        sql("INSERT INTO library_cache (path, album_artist) VALUES ('" + path + "', " +
            (album_artist ? "'" + std::string(album_artist) + "'" : "NULL") + ")");
        sql("INSERT INTO library_files (id, library_id, path, filename) VALUES ('" + id + "-f', " +
            std::to_string(library) + ", '" + path + "', 'f.flac')");
        // The file id is derived from the track id (track t1 has file t1-f), while the cache id is
        // chosen by the database and has to be looked up. Without a matching cache row the
        // subquery would give NULL.
        sql("INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
            "title_normalized, duration) VALUES ('" + id + "', " + std::to_string(library) + ", '" + id +
            "-f', (SELECT id FROM library_cache WHERE path = '" + path + "'), '" + artist_id + "', '" + album_id +
            "', 't', 't', " + std::to_string(duration) + ")");
    }
    // A remote album of `year` and its tracks (disc, track; a negative value
    // is stored as NULL), each crediting `album_artist` when given.
    void remote_album(const std::string& id, const char* year, bool cover,
                      std::vector<std::pair<int, int>> positions, const char* album_artist = nullptr,
                      std::size_t credited = 0, const std::string& title = "t") {
        // Server libraries carry no legacy artist-and-title identity.
        sql("DROP INDEX IF EXISTS idx_la_compat_0_2_4");
        album(id, title, "p", 1, cover ? "/c.jpg" : nullptr, ("remote://1/" + id).c_str());
        // The year is spliced in unquoted, so "2000" is stored as a number and a null pointer as
        // SQL NULL.
        sql("UPDATE library_albums SET year = " + std::string(year ? year : "NULL") + " WHERE id = '" + id + "'");
        // Tracks are numbered from 0 in the order of `positions`, and the first `credited` of them
        // carry the tag. With credited = 1, r2-0 is tagged and r2-1 onwards have none.
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const std::string tid = id + "-" + std::to_string(i);
            track(tid, id, "remote://1/" + tid, "p", i < credited ? album_artist : nullptr);
            auto [disc, number] = positions[i];
            // Set afterwards because track() writes neither disc nor number. The sign stands for
            // NULL here, so {-1, 3} is stored as track 3 with no disc.
            sql("UPDATE library_tracks SET disc_number = " + (disc < 0 ? std::string("NULL") : std::to_string(disc)) +
                ", track_number = " + (number < 0 ? std::string("NULL") : std::to_string(number)) + " WHERE id = '" +
                tid + "'");
        }
    }
    // One line per album with the fields parted by a bar, sorted by library and then id so that
    // expectations can be literal text. The totals are the stored columns, not a count of the
    // tracks, and an album whose artist row is missing would drop out through the join.
    std::string albums() {
        return cli("SELECT b.id, b.library_id, COALESCE(b.album_dir, '<null>'), a.name, b.album_type, "
                      "b.total_tracks, b.total_duration FROM library_albums b JOIN artists a ON a.id = b.artist_id "
                      "ORDER BY b.library_id, b.id");
    }
};

// Gives each test its own catalogue. The table-driven tests further down use plain TEST and build
// a new catalogue per case instead.
class AlbumMergeTest : public ::testing::Test {
protected:
    Catalogue db;
};

// The one album already has its folder, so the pass has no work and must not even refresh the
// counters.
TEST_F(AlbumMergeTest, NothingLegacyWritesNothing) {
    db.artist("p", "Pat", "pat");
    db.album("a1", "album", "p", 1, nullptr, "/m/A");
    // A deliberately wrong total: library 1 holds one album, so any recount would replace 99 and
    // show that the pass wrote something.
    db.sql("UPDATE library SET total_albums = 99");
    LogCapture log;
    tavrelo::service::merge_duplicate_albums(*db.pool());
    EXPECT_EQ(db.cli("SELECT total_albums FROM library WHERE id = 1"), "99\n");
    EXPECT_TRUE(log.messages(kMergeTarget).empty());
}

// Walks one merge through every table that refers to an album: a1 is folded into a2, and its
// tracks, album artists and pin must all point at a2 afterwards.
TEST_F(AlbumMergeTest, DuplicatesOfOneFolderMergeWithTracksArtistsAndPins) {
    db.artist("p", "Pat", "pat");
    db.artist("q", "Quinn", "quinn");
    // a1 and a2 are one album across disc folders; a3 lies elsewhere, a4 in
    // another library, s1 is alone and keeps everything but gains its folder.
    db.album("a1", "album", "p");
    // Differs from a1 in owner as well as cover, so the two can only be matched through their
    // title and the folder of their tracks.
    db.album("a2", "album", "q", 1, "/covers/a2.jpg");
    db.album("a3", "album", "p", 2);
    db.album("s1", "single", "q");
    // The tags on this album name "Band feat. Guest" once and "Band" once, and the expected owner
    // is plain Band. No artist of that name is written here, so the merge has to create the row
    // too.
    db.track("t1", "a1", "/m/X/Album/CD1/01.flac", "p", "Band feat. Guest");
    db.track("t2", "a1", "/m/X/Album/CD1/02.flac", "q", "Band");
    // The disc folder is spelled "cd 2" against "CD1" above, and both must reduce to /m/X/Album.
    // The durations then add up to 60 + 60 + 30.5 = 150.5.
    db.track("t3", "a2", "/m/X/Album/cd 2/01.flac", "p", nullptr, 1, 30.5);
    // Same title and same parent folder as a1, but in library 2. It gains the folder and stays an
    // album of its own, since groups do not cross libraries.
    db.track("t4", "a3", "/m/X/Album/CD1/03.flac", "p", nullptr, 2);
    db.track("s", "s1", "/m/Single/01.flac", "q");
    // Artist p is credited on both a1 and a2, so moving a1's rows as they are would credit p twice
    // on a2. The expected result keeps one row for p and brings q over from a1.
    db.sql("INSERT INTO library_album_artists (library_id, library_album_id, artist_id) VALUES "
        "(1, 'a1', 'p'), (1, 'a2', 'p'), (1, 'a1', 'q')");
    // The pin sits on the album that disappears. It must follow to a2 and keep position 5.
    db.sql("INSERT INTO library_pins (library_id, library_album_id, position) VALUES (1, 'a1', 5)");
    // The stored total disagrees with the single track of s1 on purpose. An album that merges with
    // nothing only gains its folder, so the 7 has to survive.
    db.sql("UPDATE library_albums SET total_tracks = 7 WHERE id = 's1'");

    LogCapture log;
    tavrelo::service::merge_duplicate_albums(*db.pool());

    // The album with a cover stays; the most frequent album-artist tag owns it.
    EXPECT_EQ(db.albums(),
              "a2|1|/m/X/Album|Band|album|3|150.5\n"
              "s1|1|/m/Single|Quinn|album|7|0.0\n"
              "a3|2|/m/X/Album|Pat|album|1|0.0\n");
    // Checks the tracks themselves, since the total of 3 seen above is a stored number and would
    // not show where t1 and t2 really point.
    EXPECT_EQ(db.cli("SELECT id FROM library_tracks WHERE library_album_id = 'a2' ORDER BY id"), "t1\nt2\nt3\n");
    EXPECT_EQ(db.cli("SELECT library_album_id, artist_id FROM library_album_artists ORDER BY artist_id"),
              "a2|p\na2|q\n");
    EXPECT_EQ(db.cli("SELECT library_id, library_album_id, position FROM library_pins"), "1|a2|5\n");
    // Library 1 is left with a2 and s1, library 2 with a3.
    EXPECT_EQ(db.cli("SELECT l.id, l.total_albums FROM library l ORDER BY l.id"), "1|2\n2|1\n");
    // Band owns one album but has no track, as the tracks are credited to Pat and Quinn. Those two
    // are absent because no library_artists row was written for them; the compilation test writes
    // such rows first to see their counters.
    EXPECT_EQ(db.cli("SELECT a.name, la.library_id, la.total_albums, la.total_tracks FROM library_artists la "
                     "JOIN artists a ON a.id = la.artist_id ORDER BY la.library_id, a.name"),
              "Band|1|1|0\n");
    // SQLite prints one line per dangling reference here, so a row still pointing at the deleted
    // a1 would show up.
    EXPECT_EQ(db.cli("PRAGMA foreign_key_check"), "");
    // Only a1 with a2 counts as a group and only a1 as a removed duplicate; s1 and a3 received a
    // folder without being counted.
    EXPECT_EQ(log.messages(kMergeTarget),
              std::vector<std::string>{
                  "💿 Albums rassemblés : 1 groupe(s), 1 fiche(s) en double supprimée(s), 0 compilation(s)"});

    // The next start has nothing left to do.
    log.clear();
    tavrelo::service::merge_duplicate_albums(*db.pool());
    EXPECT_TRUE(log.messages(kMergeTarget).empty());
}

// Three artists share one folder and no track carries an album-artist tag, so the merged album
// goes to Various Artists and its type becomes compilation.
TEST_F(AlbumMergeTest, ACompilationSplitByTrackArtistBecomesOneVariousArtistsAlbum) {
    db.artist("p", "Pat", "pat");
    db.artist("q", "Quinn", "quinn");
    db.artist("r", "Rae", "rae");
    // These rows exist beforehand so that the refresh of each track artist's counters can be seen
    // at the end.
    db.sql("INSERT INTO library_artists (library_id, artist_id) VALUES (1, 'p'), (1, 'q'), (1, 'r')");
    db.album("c1", "hits", "p");
    db.album("c2", "hits", "q");
    // None of the three has a cover. This one holds two tracks against one for each of the others,
    // and it is the one that stays.
    db.album("c3", "hits", "r");
    db.track("t1", "c1", "/m/Hits/01.flac", "p");
    db.track("t2", "c2", "/m/Hits/02.flac", "q");
    db.track("t3", "c3", "/m/Hits/03.flac", "r");
    db.track("t4", "c3", "/m/Hits/04.flac", "r");

    LogCapture log;
    tavrelo::service::merge_duplicate_albums(*db.pool());
    EXPECT_EQ(db.albums(), "c3|1|/m/Hits|Various Artists|compilation|4|240.0\n");
    // The Various Artists row is created during the merge, so its normalized key and sort name are
    // checked as well.
    EXPECT_EQ(db.cli("SELECT name_normalized, sort_name FROM artists WHERE name = 'Various Artists'"),
              "various artists|Various Artists\n");
    // Albums are counted by owner and tracks by track artist: the three lose their album and keep
    // 1 + 1 + 2 = 4 tracks, while Various Artists has one album and no track.
    EXPECT_EQ(db.cli("SELECT a.name, la.total_albums, la.total_tracks FROM library_artists la JOIN artists a ON "
                     "a.id = la.artist_id ORDER BY a.name"),
              "Pat|0|1\nQuinn|0|1\nRae|0|2\nVarious Artists|1|0\n");
    // Three albums in one group leave two removed duplicates, and the group is also counted as a
    // compilation.
    EXPECT_EQ(log.messages(kMergeTarget),
              std::vector<std::string>{
                  "💿 Albums rassemblés : 1 groupe(s), 2 fiche(s) en double supprimée(s), 1 compilation(s)"});
}

// A legacy album whose folder an album of the same title already has (its
// files scanned again since), and two compilations of one title in two
// folders under the old unique index on (library, artist, title key): each
// is merged or typed, the other legacy albums still get their folder, and
// the next start has nothing left to do.
TEST(AlbumMergeCollision, CollidingAlbumsAreMergedAndTheRestConsolidated) {
    // `setup` adds its rows to the common x1, x2 and z1 written in the loop, and `albums` is the
    // full text albums() must then return.
    struct Case {
        const char* what;
        std::function<void(Catalogue&)> setup;
        const char* albums;
    };
    const Case cases[] = {
        {"folder taken by an album that has it",
         [](Catalogue& c) {
             // Already has the folder x1 and x2 are about to receive, so both must be folded into
             // it. It ends with v1, v2 and w1, 3 tracks of 60 seconds, and its owner r gives way
             // to Various Artists.
             c.album("old", "album", "r", 1, nullptr, "/m/X");
             c.track("w1", "old", "/m/X/03.flac", "p");
         },
         "old|1|/m/X|Various Artists|compilation|3|180.0\n"
         "z1|1|/m/Z|s|album|1|0.0\n"},
        {"two compilations of one title in two folders",
         [](Catalogue& c) {
             // Group Y ends with the same library, owner and title key as group X: 1, Various
             // Artists, "album". In both groups the pieces have one track each and no cover, and
             // the lower id, x1 or y1, is the one that stays.
             c.album("y1", "album", "r");
             c.album("y2", "album", "s");
             c.track("u1", "y1", "/m/Y/01.flac", "r");
             c.track("u2", "y2", "/m/Y/02.flac", "s");
         },
         "x1|1|/m/X|Various Artists|compilation|2|120.0\n"
         "y1|1|/m/Y|Various Artists|compilation|2|120.0\n"
         "z1|1|/m/Z|s|album|1|0.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Catalogue db;
        // Name and key equal the id, which is why the expected owner of z1 reads simply "s".
        for (const char* id : {"p", "q", "r", "s"}) db.artist(id, id, id);
        db.album("x1", "album", "p");
        db.album("x2", "album", "q");
        db.track("v1", "x1", "/m/X/01.flac", "p");
        db.track("v2", "x2", "/m/X/02.flac", "q");
        // An unrelated single album that must receive /m/Z whatever happens to the colliding
        // groups.
        db.album("z1", "other", "s");
        db.track("t1", "z1", "/m/Z/01.flac", "s");
        c.setup(db);
        LogCapture log;
        EXPECT_NO_THROW(tavrelo::service::merge_duplicate_albums(*db.pool()));
        EXPECT_EQ(db.albums(), c.albums);
        // albums() shows stored totals, so a track that lost its album in the merge would go
        // unnoticed without this count.
        EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_tracks WHERE library_album_id IS NULL"), "0\n");
        // Looks at the captured lines without filtering on a target, so a collision that was
        // swallowed and merely logged as a warning still fails the case.
        for (const auto& line : log.lines()) EXPECT_NE(line.level, tavrelo::log::Level::Warn) << line.message;
        // The next start finds nothing to do.
        const std::string after = db.cli("SELECT * FROM library_albums ORDER BY id; SELECT * FROM library_tracks");
        tavrelo::service::merge_duplicate_albums(*db.pool());
        EXPECT_EQ(db.cli("SELECT * FROM library_albums ORDER BY id; SELECT * FROM library_tracks"), after);
    }
}

// Positions as (disc, number) pairs with both ends included: run(6, 10) gives (1, 6) to (1, 10),
// five tracks. When `first` is greater than `last` the result is empty.
std::vector<std::pair<int, int>> run(int first, int last, int disc = 1) {
    std::vector<std::pair<int, int>> out;
    for (int n = first; n <= last; ++n) out.emplace_back(disc, n);
    return out;
}

// Two halves of one album, tracks 1 to 5 and 6 to 10, share title and year without overlapping.
// Band is credited on 5 + 1 = 6 of the 10 tracks once the "feat. X" is set aside, which is enough
// to own the result.
TEST_F(AlbumMergeTest, RemoteAlbumsInPiecesMergeUnderTheirMainAlbumArtist) {
    db.artist("p", "Pat", "pat");
    db.remote_album("r1", "2000", false, run(1, 5), "Band", 5);
    // The piece with the cover is the one that stays, although r1 has as many tracks and comes
    // first by id.
    db.remote_album("r2", "2000", true, run(6, 10), "Band feat. X", 1);
    // A remote album without tracks is removed by the pass, yet it does not add to the returned
    // count.
    db.album("empty", "gone", "p", 1, nullptr, "remote://1/empty");
    // Has no track either, but its folder is not remote, so it must be left alone.
    db.album("local", "kept", "p", 1, nullptr, "/m/kept");
    LogCapture log;
    EXPECT_EQ(tavrelo::service::server::regroup_remote_albums(*db.pool(), 1), 1u);
    EXPECT_EQ(db.cli("SELECT b.id, a.name, b.album_type, b.total_tracks FROM library_albums b JOIN artists a ON "
                     "a.id = b.artist_id ORDER BY b.id"),
              "local|Pat|album|0\nr2|Band|album|10\n");
    // Pat owned both halves before; now Band has the one album. Its track count is 0 because the
    // tracks are still credited to Pat.
    EXPECT_EQ(db.cli("SELECT a.name, la.total_albums, la.total_tracks FROM library_artists la JOIN artists a ON "
                     "a.id = la.artist_id"),
              "Band|1|0\n");
    EXPECT_EQ(log.messages("tavrelo_lib::service::external_server::album_regroup"),
              std::vector<std::string>{"💿 1 album(s) distant(s) réuni(s) (bibliothèque 1)"});
    EXPECT_EQ(db.cli("PRAGMA foreign_key_check"), "");
    // A second pass finds nothing more.
    EXPECT_EQ(tavrelo::service::server::regroup_remote_albums(*db.pool(), 1), 0u);
}

TEST(RemoteRegroup, OnlyGroupsThatLookLikeOneAlbumMerge) {
    // One piece of a possible album. The first `credited` tracks carry the tag "Band", as in
    // remote_album().
    struct Member {
        const char* year;
        std::vector<std::pair<int, int>> positions;
        std::size_t credited = 0;
        std::string title = "t";
    };
    // `merged` is the expected return value, and it counts resulting albums rather than removed
    // ones: four singles that become one give 1. `owner` holds "name|type" and is read only when
    // `merged` is 1.
    struct Case {
        const char* what;
        std::vector<Member> members;
        std::size_t merged;
        const char* owner;  // of the merged album
    };
    // The cases sit on both sides of each limit. Positions that overlap, such as (NULL, 3) and (1,
    // 3), prevent a merge of two or three pieces; four pieces may overlap provided none is longer
    // than four tracks, so run(1, 5) in the last one stops it. For the owner, 5 credited tracks of
    // 10 give Various Artists and 6 of 10 give Band.
    const std::vector<Case> cases = {
        {"a NULL disc is disc 1", {{"2000", {{-1, 3}}}, {"2000", {{1, 3}}}}, 0, ""},
        {"a track without number", {{"2000", {{1, 1}, {1, -1}}}, {"2000", {{1, 2}}}}, 0, ""},
        {"no year", {{nullptr, run(1, 2)}, {nullptr, run(3, 4)}}, 0, ""},
        {"year 0", {{"0", run(1, 2)}, {"0", run(3, 4)}}, 0, ""},
        {"unknown album", {{"2000", run(1, 2), 0, "unknown album"}, {"2000", run(3, 4), 0, "unknown album"}}, 0, ""},
        {"three overlapping", {{"2000", run(1, 2)}, {"2000", run(1, 2)}, {"2000", run(1, 2)}}, 0, ""},
        {"four short singles", {{"2000", run(1, 2)}, {"2000", run(1, 2)}, {"2000", run(1, 1)}, {"2000", run(1, 4)}},
         1, "Various Artists|compilation"},
        {"one single too long", {{"2000", run(1, 2)}, {"2000", run(1, 2)}, {"2000", run(1, 1)}, {"2000", run(1, 5)}},
         0, ""},
        {"half the tracks is not enough", {{"2000", run(1, 5), 5}, {"2000", run(6, 10)}}, 1,
         "Various Artists|compilation"},
        {"six of ten is", {{"2000", run(1, 5), 5}, {"2000", run(6, 10), 1}}, 1, "Band|album"},
    };
    for (const auto& c : cases) {
        // A new catalogue for each case, since the ids m0, m1 and so on are used again.
        Catalogue db;
        db.artist("p", "Pat", "pat");
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            const auto& m = c.members[i];
            db.remote_album("m" + std::to_string(i), m.year, false, m.positions, "Band", m.credited, m.title);
        }
        EXPECT_EQ(tavrelo::service::server::regroup_remote_albums(*db.pool(), 1), c.merged) << c.what;
        // The query has no filter, so a piece left over after the merge would add a line and fail
        // the comparison. Without a merge, all the pieces must still be there.
        if (c.merged == 1)
            EXPECT_EQ(db.cli("SELECT a.name || '|' || b.album_type FROM library_albums b JOIN artists a ON "
                             "a.id = b.artist_id"),
                      std::string(c.owner) + "\n")
                << c.what;
        else
            EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_albums"), std::to_string(c.members.size()) + "\n")
                << c.what;
    }
}

// Only another remote album of the same library with tracks makes a pair:
// an album sharing its title and year with a trackless remote album, a
// local album or an album of another library stays as it is.
TEST(RemoteRegroup, OnlyRemoteAlbumsWithTracksOfTheLibraryPairUp) {
    Catalogue db;
    db.artist("p", "Pat", "pat");
    db.remote_album("r1", "2000", false, run(1, 5));
    // With no positions the loop in remote_album() writes no track, which leaves a bare album row
    // of the same title and year as r1.
    db.remote_album("hollow", "2000", false, {});
    // Has the library, artist and title of r1, so it is written after remote_album() has dropped
    // the old identity index.
    db.album("local", "t", "p", 1, nullptr, "/m/t");
    db.sql("UPDATE library_albums SET year = 2000 WHERE id = 'local'");
    db.track("local-0", "local", "/m/t/6.flac", "p");
    // Track 6 would continue r1's 1 to 5 without overlap, so position is not what keeps this album
    // apart; its local folder is.
    db.sql("UPDATE library_tracks SET disc_number = 1, track_number = 6 WHERE id = 'local-0'");
    // The folder starts like those of library 1, but the row belongs to library 2, and the row's
    // library is what decides.
    db.album("other", "t", "p", 2, nullptr, "remote://1/other");
    db.sql("UPDATE library_albums SET year = 2000 WHERE id = 'other'");
    db.track("other-0", "other", "remote://1/other-0", "p", nullptr, 2);
    db.sql("UPDATE library_tracks SET disc_number = 1, track_number = 7 WHERE id = 'other-0'");
    EXPECT_EQ(tavrelo::service::server::regroup_remote_albums(*db.pool(), 1), 0u);
    // The trackless remote album goes, as after every pass; the rest stays.
    EXPECT_EQ(db.cli("SELECT b.id, COUNT(t.id) FROM library_albums b LEFT JOIN library_tracks t ON "
                     "t.library_album_id = b.id GROUP BY b.id ORDER BY b.id"),
              "local|1\nother|1\nr1|5\n");

    // With a second remote album of the library the pair merges.
    db.remote_album("r2", "2000", false, run(8, 9));
    EXPECT_EQ(tavrelo::service::server::regroup_remote_albums(*db.pool(), 1), 1u);
    // r1 takes the two tracks of r2, 5 + 2 = 7, while the local album and the one of library 2
    // keep their single track.
    EXPECT_EQ(db.cli("SELECT b.id, COUNT(t.id) FROM library_albums b LEFT JOIN library_tracks t ON "
                     "t.library_album_id = b.id GROUP BY b.id ORDER BY b.id"),
              "local|1\nother|1\nr1|7\n");
}

// Makes the merge fail at the removal of the duplicate and checks that whatever was written before
// that point is undone.
TEST(RemoteRegroup, AFailedDeleteLeavesTheLibraryAsItWas) {
    Catalogue db;
    db.artist("p", "Pat", "pat");
    db.remote_album("r1", "2000", false, run(1, 5));
    db.remote_album("r2", "2000", true, run(6, 10));
    // In SQLite, ABORT undoes only the statement that failed and keeps the transaction open.
    // Earlier changes therefore disappear only if the pass rolls back its own transaction.
    db.sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON library_albums BEGIN SELECT RAISE(ABORT, 'no'); END");
    // Covers artists and library besides the albums and tracks, so a newly created owner or a
    // changed counter would show as well.
    const char* snapshot = "SELECT * FROM library_albums ORDER BY id; SELECT id, library_album_id FROM library_tracks "
                           "ORDER BY id; SELECT * FROM artists; SELECT * FROM library";
    const std::string before = db.cli(snapshot);
    try {
        tavrelo::service::server::regroup_remote_albums(*db.pool(), 1);
        // Records the failure without leaving the test, so the comparison with the snapshot still
        // runs.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // The message must open with the failed step and end with the trigger's own text; what
        // stands between the two is left open.
        EXPECT_EQ(text.rfind("Suppression de la fiche en double : ", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(" no")) << text;
    }
    EXPECT_EQ(db.cli(snapshot), before);
}

}  // namespace
