// The media server's content provider over a real catalogue file and real
// folders: its listings and their orders, the files of tracks and covers,
// and the folder view with its containment rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/dlna_server/dlna_server_error.hpp"
#include "core/dlna_server/provider.hpp"
#include "dlna_catalogue.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
using namespace core::dlna_server;

// The fixture gives each test its own folder tree and catalogue, with rows whose paths point into
// that tree. The tests read exact ids, counts and orders out of this data, so a row or file added
// here can change what several of them expect.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept without a trailing separator, because the rows below and the expected paths in the
        // tests append "/A" and the like to it as plain text.
        music = (cat.dir() / "music").string();
        for (const char* name : {"A/01.FLAC", "A/02.flac", "A/03.mp3", "A/04.ogg", "A/._01.flac", "A/cover.jpg",
                                 "A/.hidden/05.flac", "A/beta/x.mp3", "A/Alpha/y.mp3", "A/notes.ape"})
            cat.put_file("music/" + std::string(name));
        // The name begins with the letters of "music", so a containment check that merely compared
        // text prefixes would take this folder for a part of the shared one.
        cat.put_file("musicsibling/z.mp3");
        // This link resolves to a place inside the shared folder, yet the folder view still leaves
        // it out. The next one leads out of the tree altogether.
        fs::create_directory_symlink(cat.dir() / "music" / "A" / "beta", cat.dir() / "music" / "A" / "link");
        fs::create_directory_symlink("/etc", cat.dir() / "music" / "etc-link");
        const std::string a = music + "/A/";
        cat.exec(
            "INSERT INTO profil (id, name, role, is_active) VALUES (2, 'Second', 'user', 0);"
            "INSERT INTO media_servers (id, profil_id, name, url, username) VALUES (1, 1, 's', 'http://127.0.0.1', 'u');"
            "INSERT INTO library (id, profil_id, name, position, total_tracks, total_albums, total_artists) VALUES "
            "(1, 1, 'Musique', 1, 7, 5, 99), (2, 2, 'Autre', 0, 0, 0, 0), (4, 1, 'Vide', 1, -2, 0, 0);"
            "INSERT INTO library (id, profil_id, name, server_id) VALUES (3, 1, 'Serveur', 1);"
            "INSERT INTO artists (id, name, name_normalized, sort_name, image_url) VALUES "
            "('ar1', 'Beta', 'beta', 'Beta', '/img/beta.jpg'), ('ar2', 'alpha', 'alpha', 'alpha', NULL),"
            "('ar3', 'Ghost', 'ghost', 'Ghost', NULL), ('ar4', 'Credit', 'credit', 'Credit', 'https://web/x.jpg');"
            "INSERT INTO library_artists (id, library_id, artist_id) VALUES "
            "('la1', 1, 'ar1'), ('la2', 1, 'ar2'), ('la3', 1, 'ar3'), ('la4', 1, 'ar4');"
            "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, year, cover_url, album_dir) "
            "VALUES ('al1', 1, 'ar1', 'Blue', 'blue', 1999, '/covers/blue.jpg', '/a'),"
            "('al2', 1, 'ar1', 'Red', 'red', NULL, 'https://x/red.jpg', '/b'),"
            "('al3', 1, 'ar1', 'Green', 'green', 2005, '', '/c'),"
            "('al4', 1, 'ar2', 'Empty', 'empty', 70000, NULL, '/d'),"
            "('al5', 1, 'ar2', 'Credits', 'credits', 0, 'c.jpg', '/e');"
            "INSERT INTO library_cache (id, path, mime_type, audio_format, duration, bitrate, bits_per_sample, "
            "sample_rate, channels, file_size, thumbnail_path, track_number) VALUES "
            "(1, 'c1', NULL, NULL, 215.5, -5, 24, 44100, 300, 1234, '/thumbs/t1.jpg', NULL),"
            "(2, 'c2', 'audio/x-flac', 'FLAC', -3, 320, 16, 48000, 2, -1, 'http://x/t2.jpg', 7),"
            "(3, 'c3', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '/thumbs/t3.jpg', NULL),"
            "(5, 'c5', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '/thumbs/t5.jpg', NULL),"
            "(6, 'c6', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '/thumbs/credit.jpg', NULL);"
            "INSERT INTO library_files (id, library_id, path, filename, extension) VALUES "
            "('f1', 1, '" + a + "01.FLAC', '01.FLAC', 'FLAC'), ('f2', 1, '" + a + "02.flac', '02.flac', 'flac'),"
            "('f3', 1, '" + a + "03.mp3', '03.mp3', 'mp3'), ('f4', 1, '" + a + "04.ogg', '04.ogg', 'ogg'),"
            "('f5', 1, '/x/5.m4b', '5.m4b', 'm4b'), ('f6', 1, '/x/6.dsf', '6.dsf', 'dsf'),"
            "('f7', 1, '/x/7.mp3', '7.mp3', 'mp3');"
            "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
            "title_normalized, track_number, disc_number) VALUES "
            "('t1', 1, 'f1', 1, 'ar1', 'al1', 'One', 'one', 10, 1),"
            "('t2', 1, 'f3', 2, 'ar1', 'al1', 'Two', 'two', 2, 1),"
            "('t3', 1, 'f4', 3, 'ar2', 'al1', 'Intro', 'intro', NULL, 1),"
            "('t4', 1, 'f5', NULL, NULL, 'al1', 'Nobody', 'nobody', 70000, 2),"
            "('t5', 1, 'f6', 5, 'ar1', 'al2', 'Five', 'five', 1, 1),"
            "('t6', 1, 'f7', 6, 'ar1', 'al5', 'Six', 'six', 1, 1);"
            "INSERT INTO library_track_artists (library_id, library_track_id, artist_id) VALUES (1, 't6', 'ar4');"
            "INSERT INTO library_dirs (id, library_id, path, name, created_at) VALUES "
            "('d1', 1, '" + music + "', 'Stored', '2026-01-01 00:00:00'),"
            "('d2', 2, '/', 'Racine', '2026-02-01 00:00:00'), ('d3', 2, '" + music + "/', 'Stored2', '2026-01-01 00:00:00');"
            "PRAGMA foreign_keys = OFF;"
            "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) "
            "VALUES ('orphan', 1, 'gone', 'O', 'o');"
            "PRAGMA foreign_keys = ON;"
            // The stored counters as they may be, whatever the triggers counted.
            "UPDATE library SET total_tracks = 7, total_albums = 5, total_artists = 99 WHERE id = 1;");
        // The provider shares the catalogue's pool, so rows that a test adds later through
        // cat.exec show up in its next call without building another provider.
        provider = tavrelo::service::dlna::make_library_provider(cat.pool());
    }

    // Runs a call that should fail and returns the text of its error. A call that succeeds gives
    // "no error", so an unexpected success shows as a text mismatch, and a test can also ask for
    // that value on purpose. Exceptions of another type pass through and fail the test.
    std::string library_error(const std::function<void()>& call) {
        try {
            call();
        } catch (const DlnaServerError& error) {
            // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and do
            // not compile in a function that returns a string.
            EXPECT_EQ(error.kind(), DlnaServerError::Kind::Library);
            return error.display();
        }
        return "no error";
    }

    // Declared before the provider, so it is destroyed after it: members go in reverse order, and
    // the provider works on this catalogue's pool.
    DlnaCatalogue cat;
    std::string music;
    std::shared_ptr<LibraryProvider> provider;
};

// Checks the three top listings against the fixture's rows: which entries appear, their order, and
// which fields are stored and which are worked out.
TEST_F(ProviderTest, LibrariesArtistsAndAlbums) {
    const auto libraries = provider->list_libraries();
    ASSERT_EQ(libraries.size(), 3u);  // the media server's library is left out; every profile counts
    // Library 2 has position 0 and so comes before 1 and 4, which share position 1.
    EXPECT_EQ(libraries[0].id, 2);
    EXPECT_EQ(libraries[1].id, 1);
    EXPECT_EQ(libraries[2].id, 4);
    EXPECT_EQ(libraries[1].name, "Musique");
    EXPECT_EQ(libraries[1].track_count, 7u);
    EXPECT_EQ(libraries[1].album_count, 5u);
    // The stored total of 99 is ignored. Beta and alpha have albums and tracks, Credit is credited
    // on t6, and Ghost has nothing but its link, which gives 3.
    EXPECT_EQ(libraries[1].artist_count, 3u);  // live: Ghost is only linked
    EXPECT_EQ(libraries[2].track_count, 0u);   // a negative counter

    const auto artists = provider->list_artists(1);
    ASSERT_EQ(artists.size(), 3u);
    // The order ignores case. A binary comparison would put "Beta" before "alpha", as capitals
    // sort before small letters.
    EXPECT_EQ(artists[0].name, "alpha");
    EXPECT_EQ(artists[0].album_count, 2u);
    EXPECT_EQ(artists[1].name, "Beta");
    EXPECT_EQ(artists[1].id, "ar1");
    EXPECT_EQ(artists[1].album_count, 3u);
    EXPECT_EQ(artists[2].name, "Credit");  // only credited on a track
    // The count goes by the album's own artist: Credit is credited on t6, which lies on al5, but
    // al5 belongs to alpha.
    EXPECT_EQ(artists[2].album_count, 0u);
    // An unknown library gives an empty list, not an error.
    EXPECT_TRUE(provider->list_artists(42).empty());

    const auto albums = provider->list_albums(1);
    std::vector<std::string> titles;
    for (const auto& album : albums) titles.push_back(album.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Blue", "Credits", "Empty", "Green", "Red"}));
    // Tracks t1 to t4 are filed under Blue, whoever their artist is, so t3 by alpha and t4 without
    // an artist count too.
    EXPECT_EQ(albums[0].track_count, 4u);
    EXPECT_EQ(albums[0].year, 1999);
    EXPECT_EQ(albums[0].artist, "Beta");
    EXPECT_TRUE(albums[0].has_cover);
    // A stored year of 0 is passed on as it is, unlike NULL or a value out of range, which give no
    // year.
    EXPECT_EQ(albums[1].year, 0);
    EXPECT_TRUE(albums[1].has_cover);  // a short local name
    // An album without tracks is still listed, with a count of 0.
    EXPECT_EQ(albums[2].track_count, 0u);
    // The value is dropped rather than cut down: 70000 forced into 16 bits would come out as 4464,
    // a plausible looking but false year.
    EXPECT_FALSE(albums[2].year);  // 70000
    EXPECT_FALSE(albums[3].has_cover);  // empty
    EXPECT_FALSE(albums[4].has_cover);  // a web address

    std::vector<std::string> by_artist;
    // Green is from 2005, Blue from 1999 and Red has no year, hence al3, al1, al2.
    for (const auto& album : provider->list_albums_by_artist(1, "ar1")) by_artist.push_back(album.id);
    EXPECT_EQ(by_artist, (std::vector<std::string>{"al3", "al1", "al2"}));  // newest first, undated last
    // alpha is a track artist on Blue, and Credit a credited one: neither gets it.
    std::vector<std::string> alpha;
    // The order uses the year as stored: al4 with 70000 comes before al5 with 0, although the
    // listing shows no year for al4. By title, Credits (al5) would come first.
    for (const auto& album : provider->list_albums_by_artist(1, "ar2")) alpha.push_back(album.id);
    EXPECT_EQ(alpha, (std::vector<std::string>{"al4", "al5"}));
    EXPECT_TRUE(provider->list_albums_by_artist(1, "ar4").empty());
}

// The albums view is read a page at a time; every window must give the
// rows, in the order, of the one statement that used to read the whole list
// (track counts from a join, equal titles by id), here on a generated
// catalogue with many equal titles, albums without tracks or artist, and
// tracks of another library filed under them.
TEST(ProviderPages, AlbumWindowsMatchTheWholeListing) {
    DlnaCatalogue cat;
    // Of 260 albums every thirteenth goes to library 2, which leaves 240 in library 1. They share
    // 17 titles, so each title has about 14 albums, and the random ids make id order differ from
    // insertion order. Every ninth album names an artist that does not exist, hence the foreign
    // keys turned off. Tracks go to the first 200 albums by id: 7919 shares no factor with 200, so
    // x * 7919 % 200 reaches every one of them, and the other 60 stay empty.
    cat.exec(
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO library (id, profil_id, name, position) VALUES (1, 1, 'Musique', 0), (2, 1, 'Autre', 1);"
        "INSERT INTO artists (id, name, name_normalized, sort_name) "
        "  WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20) "
        "  SELECT 'ar' || x, 'Artist ' || x, 'artist ' || x, 'Artist ' || x FROM n;"
        "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, year, cover_url, album_dir) "
        "  WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 260) "
        "  SELECT lower(hex(randomblob(6))), 1 + (x % 13 = 0), "
        "    CASE WHEN x % 9 = 0 THEN 'gone' || x ELSE 'ar' || (1 + x % 20) END, "
        "    'T' || (x % 17), 't' || (x % 17), NULLIF(1990 + x % 30, 1990), "
        "    CASE WHEN x % 3 = 0 THEN '/c/' || x || '.jpg' END, '/d/' || x FROM n;"
        "INSERT INTO library_tracks (id, library_id, file_id, library_album_id, title, title_normalized) "
        "  WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1500), "
        "  al(rn, id) AS (SELECT row_number() OVER (ORDER BY id), id FROM library_albums) "
        "  SELECT 'lt' || x, 1 + (x % 11 = 0), 'f' || x, al.id, 'x', 'x' "
        "  FROM n JOIN al ON al.rn = 1 + (x * 7919) % 200;"
        "PRAGMA foreign_keys = ON;");
    // One row of the reference listing, with the artist as plain text where an empty string stands
    // for none.
    struct Expected {
        std::string id, title, artist;
        std::int64_t tracks;
    };
    std::vector<Expected> whole;
    // COUNT(lt.id) skips the NULL that the left join gives for an album without tracks, so it
    // yields 0 where COUNT(*) would yield 1. The join sets no condition on the track's library, so
    // tracks of library 2 filed under an album of library 1 count as well.
    for (const auto& row : cat.pool()->fetch_all(
             "SELECT la.id AS id, la.title AS title, COALESCE(a.name, '') AS artist, COUNT(lt.id) AS track_count\n"
             "FROM library_albums la\n"
             "LEFT JOIN artists a ON a.id = la.artist_id\n"
             "LEFT JOIN library_tracks lt ON lt.library_album_id = la.id\n"
             "WHERE la.library_id = 1\nGROUP BY la.id\nORDER BY la.title_normalized ASC"))
        whole.push_back({row.get_text("id"), row.get_text("title"), row.get_text("artist"), row.get_int("track_count")});
    // 260 albums less the 20 whose number divides by 13. The page sizes and edge windows below are
    // written for this number.
    ASSERT_EQ(whole.size(), 240u);

    auto provider = tavrelo::service::dlna::make_library_provider(cat.pool());
    // Compares a run of albums with the reference rows from the given offset on. It says nothing
    // about how many there should be: a short list passes, so each caller checks the size itself.
    // A failed ASSERT leaves just this lambda, not the test.
    const auto same = [&](const std::vector<DlnaAlbum>& got, std::size_t from, const std::string& what) {
        // An empty page may start far past the end, where the bound check below would fail
        // although nothing is wrong.
        if (got.empty()) return;
        ASSERT_LE(from + got.size(), whole.size()) << what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Expected& want = whole[from + i];
            EXPECT_EQ(got[i].id, want.id) << what << " at " << from + i;
            EXPECT_EQ(got[i].title, want.title) << what;
            EXPECT_EQ(got[i].artist.value_or(""), want.artist) << what;
            EXPECT_EQ(got[i].track_count, static_cast<std::uint32_t>(want.tracks)) << what;
        }
    };
    same(provider->list_albums(1), 0, "whole list");
    // Needed beside the comparison above, which would also accept a list that stops early.
    EXPECT_EQ(provider->list_albums(1).size(), whole.size());
    // Steps of 7 cut through the groups of equal titles, so an order that changed between two
    // calls would show as repeated or lost albums. The last page starts at 238 and holds 2.
    for (std::uint32_t start = 0; start < 240; start += 7) {
        const auto page = provider->list_albums_page(1, DlnaWindow{start, 7});
        // The total is that of the whole library, whatever the window holds.
        EXPECT_EQ(page.total, 240u);
        EXPECT_EQ(page.entries.size(), std::min<std::size_t>(7, 240 - start));
        same(page.entries, start, "page at " + std::to_string(start));
    }
    // A count of 0 means everything from the start on, so {235, 0} gives the last 5. A window that
    // runs over the end is cut, and one that begins at or after it is empty. The start of
    // 4000000000 fits an unsigned 32-bit number but not a signed one, so a narrowing on the way to
    // the query would show here.
    const struct {
        DlnaWindow window;
        std::size_t size;
    } edges[] = {{{0, 0}, 240}, {{235, 0}, 5}, {{239, 50}, 1}, {{240, 10}, 0}, {{4000000000u, 5}, 0}};
    for (const auto& edge : edges) {
        const auto page = provider->list_albums_page(1, edge.window);
        EXPECT_EQ(page.total, 240u) << edge.window.start;
        ASSERT_EQ(page.entries.size(), edge.size) << edge.window.start;
        same(page.entries, edge.window.start, "window at " + std::to_string(edge.window.start));
    }
    // An unknown library gives an empty page with a total of 0, as the plain listing gives an
    // empty list.
    const auto none = provider->list_albums_page(42, DlnaWindow{0, 10});
    EXPECT_EQ(none.total, 0u);
    EXPECT_TRUE(none.entries.empty());
}

// The artists view likewise: the old statement counted every track of the
// library for each page. Names equal but for case, artists only credited,
// only linked, or used only in another library.
TEST(ProviderPages, ArtistWindowsMatchTheWholeListing) {
    DlnaCatalogue cat;
    // The temporary table fixes one number x per artist, so the inserts after it agree on who is
    // who; it belongs to one connection, so they must run on the same one. By x, artist 6 has two
    // albums, artist 5 is only credited and counts with 0 albums, artist 1 is only linked, and
    // artist 21 has its album in library 2, so the last two must not appear. Links go in at
    // random, so their order differs from that of the ids. Names 23 apart differ only in case.
    cat.exec(
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO library (id, profil_id, name, position) VALUES (1, 1, 'Musique', 0), (2, 1, 'Autre', 1);"
        "INSERT INTO artists (id, name, name_normalized, sort_name) "
        "  WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 150) "
        "  SELECT 'ar' || lower(hex(randomblob(5))) || x, CASE WHEN x % 2 = 0 THEN 'NAME ' ELSE 'name ' END || (x % 23), "
        "    'name ' || x, 'name ' || x FROM n;"
        "CREATE TEMP TABLE numbered AS SELECT row_number() OVER (ORDER BY id) AS x, id FROM artists;"
        "INSERT INTO library_artists (id, library_id, artist_id) "
        "  SELECT lower(hex(randomblob(6))), 1 + (x % 10 = 0), id FROM numbered ORDER BY random();"
        "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) "
        "  SELECT 'al' || x || '-' || k, 1 + (x % 7 = 0), id, 'A', 'a', '/' || x || '/' || k "
        "  FROM numbered JOIN (SELECT 1 AS k UNION ALL SELECT 2) WHERE x % 3 = 0 AND (k = 1 OR x % 2 = 0);"
        "INSERT INTO library_tracks (id, library_id, file_id, artist_id, title, title_normalized) "
        "  SELECT 't' || x, 1 + (x % 11 = 0), 'f' || x, id, 'x', 'x' FROM numbered WHERE x % 4 = 0;"
        "INSERT INTO library_track_artists (library_id, library_track_id, artist_id) "
        "  SELECT 1, 't4', id FROM numbered WHERE x % 5 = 0;"
        "PRAGMA foreign_keys = ON;");
    // One row of the reference listing, compared below by position for the name and as a set for
    // the rest.
    struct Expected {
        std::string id, name;
        std::int64_t albums;
    };
    std::vector<Expected> whole;
    // Albums and tracks are counted per artist apart from each other, so that neither multiplies
    // the other, and an artist stays if either count is above 0. The UNION merges a track's main
    // artist with its credited ones and counts an artist named in both just once.
    for (const auto& row : cat.pool()->fetch_all(
             "SELECT a.id AS id, a.name AS name, COALESCE(ac.n, 0) AS album_count\n"
             "FROM library_artists lart\n"
             "JOIN artists a ON a.id = lart.artist_id\n"
             "LEFT JOIN (SELECT artist_id, COUNT(*) AS n FROM library_albums\n"
             "           WHERE library_id = ?1 AND artist_id IS NOT NULL GROUP BY artist_id) ac ON ac.artist_id = a.id\n"
             "LEFT JOIN (SELECT artist_id, COUNT(*) AS n FROM (\n"
             "             SELECT artist_id, id AS track_id FROM library_tracks\n"
             "             WHERE library_id = ?1 AND artist_id IS NOT NULL\n"
             "             UNION SELECT artist_id, library_track_id FROM library_track_artists WHERE library_id = ?1)\n"
             "           GROUP BY artist_id) tc ON tc.artist_id = a.id\n"
             "WHERE lart.library_id = ?1 AND (COALESCE(ac.n, 0) > 0 OR COALESCE(tc.n, 0) > 0)\n"
             "ORDER BY a.name COLLATE NOCASE ASC",
             helper::database::params(1)))
        whole.push_back({row.get_text("id"), row.get_text("name"), row.get_int("album_count")});
    // Guards the test itself: a change to the generated data that left few artists would make the
    // windows below prove little.
    ASSERT_GT(whole.size(), 40u);

    // The old statement left names equal but for case in no set order; the
    // new one puts them in the order of their links, the same on every page.
    auto provider = tavrelo::service::dlna::make_library_provider(cat.pool());
    const std::vector<DlnaArtist> listed = provider->list_artists(1);
    ASSERT_EQ(listed.size(), whole.size());
    // Folds case for the name comparison. The cast matters because std::tolower is undefined for a
    // negative char.
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // The comparison has two parts. Names must match at each position once case is folded, and the
    // full rows must match after sorting both sides. "NAME 1" and "name 1" may thus swap places,
    // but an artist lost, doubled or given a wrong count still fails.
    std::vector<std::string> got_rows, want_rows;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(lower(listed[i].name), lower(whole[i].name)) << "at " << i;
        got_rows.push_back(listed[i].id + "|" + listed[i].name + "|" + std::to_string(listed[i].album_count));
        want_rows.push_back(whole[i].id + "|" + whole[i].name + "|" + std::to_string(whole[i].albums));
    }
    std::sort(got_rows.begin(), got_rows.end());
    std::sort(want_rows.begin(), want_rows.end());
    EXPECT_EQ(got_rows, want_rows);

    const std::uint32_t total = static_cast<std::uint32_t>(whole.size());
    // The window at total - 3 asks for 9 and gets 3. The one at total and the one far past it get
    // none, yet still report the full total.
    for (const DlnaWindow window : {DlnaWindow{0, 0}, DlnaWindow{0, 9}, DlnaWindow{9, 9}, DlnaWindow{total - 3, 9},
                                    DlnaWindow{total, 5}, DlnaWindow{4000000000u, 1}}) {
        const auto page = provider->list_artists_page(1, window);
        EXPECT_EQ(page.total, whole.size()) << window.start;
        // Capped at the size, as the unsigned subtraction on the next line would otherwise wrap to
        // a huge number for a start past the end.
        const std::size_t from = std::min<std::size_t>(window.start, whole.size());
        const std::size_t left = whole.size() - from;
        ASSERT_EQ(page.entries.size(), window.count == 0 ? left : std::min<std::size_t>(window.count, left));
        for (std::size_t i = 0; i < page.entries.size(); ++i) {
            // Pages are held against the provider's own full list, not the reference rows, because
            // that list also settles the order among names equal but for case.
            EXPECT_EQ(page.entries[i].id, listed[from + i].id) << "window at " << window.start;
            EXPECT_EQ(page.entries[i].album_count, listed[from + i].album_count);
        }
    }
    EXPECT_EQ(provider->list_artists_page(42, DlnaWindow{0, 10}).total, 0u);
}

// Checks the order of one album's tracks and how each field is filled from the track, its file and
// its cache row, including values that do not fit.
TEST_F(ProviderTest, TracksOfAnAlbum) {
    const auto tracks = provider->list_tracks_by_album(1, "al1");
    std::vector<std::string> ids;
    for (const auto& track : tracks) ids.push_back(track.id);
    // No artist first, then by artist name (binary), disc and number.
    EXPECT_EQ(ids, (std::vector<std::string>{"t4", "t2", "t1", "t3"}));
    const DlnaTrack& nobody = tracks[0];
    EXPECT_FALSE(nobody.track_number);  // 70000
    // This track has no cache row, so type and format both come from the file's extension, and m4b
    // gets the general type.
    EXPECT_EQ(nobody.mime_type, "application/octet-stream");  // m4b
    EXPECT_EQ(nobody.format, "m4b");
    EXPECT_FALSE(nobody.artist);
    EXPECT_EQ(nobody.album, "Blue");
    const DlnaTrack& one = tracks[2];
    EXPECT_EQ(one.mime_type, "audio/flac");  // from the extension FLAC
    // The half second is rounded up, not cut off.
    EXPECT_EQ(one.duration_secs, 216u);       // 215.5
    // 300 is more than an 8-bit number holds; cut down it would read as 44 channels.
    EXPECT_FALSE(one.channels);               // 300
    EXPECT_FALSE(one.bitrate);                // negative
    EXPECT_EQ(one.bits_per_sample, 24u);
    EXPECT_EQ(one.sample_rate, 44100u);
    EXPECT_EQ(one.size, 1234u);
    EXPECT_TRUE(one.has_cover);
    const DlnaTrack& two = tracks[1];
    EXPECT_EQ(two.mime_type, "audio/x-flac");  // the cache's own
    EXPECT_EQ(two.format, "FLAC");
    EXPECT_EQ(two.duration_secs, 0u);  // negative
    EXPECT_EQ(two.bitrate, 320u);
    EXPECT_EQ(two.channels, 2);
    EXPECT_FALSE(two.size);
    EXPECT_FALSE(two.has_cover);  // a web address
    // The track's own number wins over the 7 in its cache row.
    EXPECT_EQ(two.track_number, 2);
    // The album exists, but in library 1: both ids have to match.
    EXPECT_TRUE(provider->list_tracks_by_album(2, "al1").empty());
}

// Covers the two lookups that turn an id into a file: track_path with its containment check, and
// cover_path with its fallbacks.
TEST_F(ProviderTest, TrackFilesAndCovers) {
    EXPECT_EQ(provider->track_path("t1"), fs::path(music + "/A/01.FLAC"));
    const std::string not_found = "no rows returned by a query that expected to return at least one row";
    // The orphan's row exists but its file does not, and this fails with the same text as an id
    // that is unknown altogether.
    EXPECT_EQ(library_error([&] { provider->track_path("orphan"); }),
              "Library access error: track_path lookup: " + not_found);
    EXPECT_EQ(library_error([&] { provider->track_path("nope"); }),
              "Library access error: track_path lookup: " + not_found);
    // A link in a shared folder to a file outside every shared folder is
    // never served, wherever the import found it.
    fs::create_symlink(cat.dir() / "musicsibling" / "z.mp3", cat.dir() / "music" / "A" / "out.mp3");
    fs::create_symlink(cat.dir() / "music" / "A" / "03.mp3", cat.dir() / "music" / "A" / "in.mp3");
    cat.exec("INSERT INTO library_files (id, library_id, path, filename, extension) VALUES "
             "('f8', 1, '" + music + "/A/out.mp3', 'out.mp3', 'mp3'), ('f9', 1, '" + music + "/A/in.mp3', 'in.mp3', 'mp3');"
             "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) VALUES "
             "('t8', 1, 'f8', 'Out', 'out'), ('t9', 1, 'f9', 'In', 'in');");
    EXPECT_EQ(library_error([&] { provider->track_path("t8"); }),
              "Library access error: track t8 lies outside the shared folders");
    EXPECT_EQ(provider->track_path("t9"), fs::path(music + "/A/in.mp3"));  // a link that stays inside
    // What is not served is not listed either: the link out, and a file in
    // a folder that links out; the link that stays inside is.
    fs::create_directory_symlink(cat.dir() / "musicsibling", cat.dir() / "music" / "sib");
    // Here z.mp3 is an ordinary file and the link is a folder above it, so looking at the last
    // component alone would miss it. The update then puts all three tracks on one album, so the
    // listing has to drop two and keep one.
    cat.exec("INSERT INTO library_files (id, library_id, path, filename, extension) VALUES "
             "('f10', 1, '" + music + "/sib/z.mp3', 'z.mp3', 'mp3');"
             "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) VALUES "
             "('t10', 1, 'f10', 'Sib', 'sib');"
             "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) VALUES "
             "('alx', 1, 'ar1', 'Mixed', 'mixed', '/x');"
             "UPDATE library_tracks SET library_album_id = 'alx' WHERE id IN ('t8', 't9', 't10');");
    EXPECT_EQ(library_error([&] { provider->track_path("t10"); }),
              "Library access error: track t10 lies outside the shared folders");
    std::vector<std::string> listed;
    for (const auto& track : provider->list_tracks_by_album(1, "alx")) listed.push_back(track.id);
    EXPECT_EQ(listed, std::vector<std::string>{"t9"});

    // Either path or error is set, and the other is null. An error that ends in ": " is just the
    // prefix, to which the loop adds the database's message for no rows.
    struct Case {
        CoverKind kind;
        const char* id;
        const char* path;   // or
        const char* error;  // after "Library access error: "
    };
    const std::string nf = not_found;
    // Album al3 has an empty cover and no tracks, so there is nothing to fall back on. Artist ar4
    // is refused although its credited track t6 has a local thumbnail. An id that is not found
    // fails in the query, with another text than a row without a cover.
    const Case cases[] = {
        {CoverKind::Album, "al1", "/covers/blue.jpg", nullptr},
        {CoverKind::Album, "al2", "/thumbs/t5.jpg", nullptr},  // web cover, local track thumbnail
        {CoverKind::Album, "al3", nullptr, "no cover for Album al3"},
        {CoverKind::Album, "nope", nullptr, "cover_path album: "},
        {CoverKind::Artist, "ar1", "/img/beta.jpg", nullptr},
        {CoverKind::Artist, "la2", "/thumbs/t3.jpg", nullptr},  // a link id, no image: a track thumbnail
        {CoverKind::Artist, "ar4", nullptr, "no cover for Artist ar4"},  // a web image stops the search
        {CoverKind::Artist, "nope", nullptr, "cover_path artist: "},
        {CoverKind::Track, "t1", "/thumbs/t1.jpg", nullptr},  // not the album's cover
        {CoverKind::Track, "t2", nullptr, "no cover for Track t2"},
        {CoverKind::Track, "nope", nullptr, "cover_path track: "},
    };
    for (const auto& c : cases) {
        if (c.path) {
            EXPECT_EQ(provider->cover_path(c.kind, c.id), fs::path(c.path)) << c.id;
        } else {
            std::string expected = std::string("Library access error: ") + c.error;
            if (expected.ends_with(": ")) expected += nf;
            EXPECT_EQ(library_error([&] { provider->cover_path(c.kind, c.id); }), expected) << c.id;
        }
    }
}

// The folder view reads the real disk, so these checks depend on both the fixture's files and its
// library_dirs rows.
TEST_F(ProviderTest, FoldersAndTheirContainment) {
    const auto roots = provider->list_root_folders(2);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].path, "/");
    EXPECT_EQ(roots[0].name, "Racine");  // "/" has no last component
    EXPECT_EQ(roots[1].name, "music");   // a trailing separator does not count
    // The name comes from the path's last component, not from the stored "Stored"; the stored name
    // serves where the path has none.
    EXPECT_EQ(provider->list_root_folders(1)[0].name, "music");

    const DlnaFolderListing listing = provider->list_folder_entries(1, music + "/A");
    std::vector<std::string> folders;
    for (const auto& folder : listing.folders) folders.push_back(folder.name);
    EXPECT_EQ(folders, (std::vector<std::string>{"Alpha", "beta"}));  // no .hidden, no link
    EXPECT_EQ(listing.folders[0].path, music + "/A/Alpha");
    std::vector<std::string> tracks;
    for (const auto& track : listing.tracks) tracks.push_back(track.id);
    // 02.flac has no track, ._01.flac is hidden, cover.jpg and notes.ape are no served audio.
    EXPECT_EQ(tracks, (std::vector<std::string>{"t2", "t1", "t3"}));
    // Written differently but the same place: allowed, listed as written.
    EXPECT_NO_THROW(provider->list_folder_entries(1, music + "/A/../A"));
    EXPECT_NO_THROW(provider->list_folder_entries(1, music));

    const std::string tmp = cat.dir().path().string();
    // Three ways out: a sibling whose name begins alike, dots that climb above the shared folder,
    // and a link that leaves it. All three places exist, so the refusal comes from containment,
    // and the message repeats the path as it was asked for, not as resolved.
    const char* outside[] = {"musicsibling", "music/A/../..", "music/etc-link"};
    for (const char* relative : outside) {
        const std::string path = tmp + "/" + relative;
        EXPECT_EQ(library_error([&] { provider->list_folder_entries(1, path); }),
                  "Library access error: path " + path + " not inside any imported library_dir of library 1");
    }
    EXPECT_EQ(library_error([&] { provider->list_folder_entries(1, "/proc"); }),
              "Library access error: path /proc not inside any imported library_dir of library 1");
    // Library 1 shares this very folder, but library 4 has no folders of its own: containment is
    // judged per library.
    EXPECT_EQ(library_error([&] { provider->list_folder_entries(4, music); }),
              "Library access error: path " + music + " not inside any imported library_dir of library 4");
    // A path that does not exist fails while it is being resolved, before containment is judged.
    // The end of the text is left open, as it gives the reason.
    EXPECT_TRUE(library_error([&] { provider->list_folder_entries(1, music + "/none"); })
                    .starts_with("Library access error: invalid path " + music + "/none: "));
}

// Walks one provider through the states of the setting: no row, a value, an empty value, NULL and
// no table at all. Each change must show at the next call, so a cached language would fail here.
TEST_F(ProviderTest, LanguageFallsBackToFrench) {
    EXPECT_EQ(provider->language(), "fr");
    cat.exec("INSERT INTO settings (key, value) VALUES ('language', 'en')");
    EXPECT_EQ(provider->language(), "en");
    cat.exec("UPDATE settings SET value = '' WHERE key = 'language'");
    // An empty value is a value and is returned as it is; the fallback is for no row, NULL or a
    // failed query.
    EXPECT_EQ(provider->language(), "");
    cat.exec("UPDATE settings SET value = NULL WHERE key = 'language'");
    EXPECT_EQ(provider->language(), "fr");
    cat.exec("DROP TABLE settings");
    EXPECT_EQ(provider->language(), "fr");
    // The failed language query must not spoil the provider for other calls.
    EXPECT_TRUE(library_error([&] { provider->list_libraries(); }) == "no error");
}

}  // namespace
}  // namespace tavrelo::test
