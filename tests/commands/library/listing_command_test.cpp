// The artist page's listings, the mixes, the period page and the alphabet
// bar through the real command table on a migrated database.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "entity/record/row_stream.hpp"
#include "entity/catalogue_row.hpp"
#include "repository/library/track_details_repository.hpp"
#include "support/json_fields.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// Runs listing commands as JSON requests against a seeded database and checks the rows, counts and
// order that come back. Each test fills library 1 through the fixture's helpers, then uses direct
// SQL for what those do not set: years, formats, dates, oddly typed values. Expected results come
// from hand-worked lists, from a sort redone in C++, or from a reference SQL statement. Commands
// are also compared with one another, such as pages against the whole list, so a change in one
// listing's order or row format can fail a test aimed at another.
class ListingTest : public BrowseTest {
protected:
    void SetUp() override {
        library(1);
        artist("ar", "Ar");
    }
    // The test framework builds a new fixture for each test, so numbering starts again at t0 and
    // ids depend only on the order of the add calls within a test.
    int n = 0;
    // Stores a track and returns its generated id, which the tests use in later SQL and
    // expectations. A missing title falls back to that id; a missing artist or album stays unset,
    // which is how tests get tracks without either.
    std::string add(std::optional<std::string> artist, std::optional<std::string> album = {},
                    std::optional<std::string> title = {}) {
        TrackRow t;
        t.id = "t" + std::to_string(n++);
        t.title = title.value_or(t.id);
        t.artist_id = std::move(artist);
        t.album_id = std::move(album);
        track(t);
        return t.id;
    }
};

TEST_F(ListingTest, AnArtistsTracksAlbumsAndSimilarArtists) {
    artist("me", "Me");
    artist("other", "Other");
    artist("near", "Near");
    artist("far", "Far");
    // Inserted directly rather than through the artist helper, so this artist gets no library row.
    // Its album is Rock like one of Me's, so the missing row is the one thing that keeps it out of
    // the similar artists.
    sql("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('nolink', 'No link', 'nolink', 'n')");
    album("own-old", "Old", "me", 1, std::string("Rock"));
    album("own-new", "New", "me", 1, std::string("Jazz"));
    album("guest", "Guest", "other", 1, std::string("rock"));
    album("anon", "Anon", "ar", 1);
    sql("UPDATE library_albums SET year = 1990 WHERE id = 'own-old'");
    sql("UPDATE library_albums SET year = 2000 WHERE id = 'own-new'");
    // The latest year of the four albums goes to one that belongs to another artist. It must still
    // come after both of Me's own albums, so a plain sort by year would fail the check below.
    sql("UPDATE library_albums SET year = 2030 WHERE id = 'guest'");
    album("near1", "Near one", "near", 1, std::string("Rock "));
    album("near2", "Near two", "near", 1, std::string("JAZZ"));
    album("far1", "Far one", "far", 1, std::string("Électro"));
    album("nl", "NL", "nolink", 1, std::string("Rock"));
    const auto mine = add("me", std::string("own-old"));
    credit(mine, "me");  // credited and main artist: listed once
    // Me is only credited on this track. The last add puts a second track on the same album
    // without a credit, so the artist's track list must hold three tracks and not four.
    const auto guest = add("other", std::string("guest"));
    credit(guest, "me");
    const auto anon = add("me", std::string("anon"));
    add("other", std::string("guest"));

    auto tracks = ok("get_tracks_by_artist", R"({"libraryId":1,"artistId":"me"})");
    Strings ids = field(tracks, "id");
    // Ids are sorted because only membership is checked here. They are t0, t1 and t2, so the
    // sorted order is also the order in which they were created.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (Strings{mine, guest, anon}));
    // Pins the number of fields in a track row; adding or removing one in the row format means
    // changing this number.
    EXPECT_EQ(tracks.as_array()[0].as_object().size(), 38u);

    auto albums = ok("get_albums_by_artist", R"({"libraryId":1,"artistId":"me"})");
    // Own albums come first, most recent year first (2000, 1990), then the albums the artist
    // merely takes part in, where 2030 precedes the one without a year.
    EXPECT_EQ(field(albums, "id"), (Strings{"own-new", "own-old", "guest", "anon"}));
    EXPECT_EQ(field(albums, "participation"), (Strings{"false", "false", "true", "true"}));
    EXPECT_EQ(field(albums, "artist"), (Strings{"Me", "Me", "Other", "Ar"}));
    // The guest album counts both of its tracks, although Me is credited on only one: the total
    // describes the album, not the artist's share of it.
    EXPECT_EQ(albums.as_array()[2].at("total_tracks"), 2);

    // Rock and rock meet, "Rock " and "JAZZ"… the latter does; Électro never,
    // and an artist without its library row is never proposed.
    auto similar = ok("get_similar_artists", R"({"libraryId":1,"artistId":"me","limit":null})");
    // Near comes in through JAZZ, which meets Jazz, and Other through rock, which meets Rock.
    // Sorting the names leaves the order of proposals untested.
    Strings names = field(similar, "name");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{"Near", "Other"}));
    for (const auto& s : similar.as_array()) EXPECT_EQ(s.at("total_duration"), 0.0);
    // A limit of zero means no rows, unlike the null above, which still returns results.
    EXPECT_EQ(ok("get_similar_artists", R"({"libraryId":1,"artistId":"me","limit":0})"), json::array());
    EXPECT_EQ(ok("get_similar_artists", R"({"libraryId":1,"artistId":"far"})"), json::array());

    auto page = ok("get_tracks_by_artist_paginated", R"({"libraryId":1,"artistId":"me","limit":2,"offset":0})");
    EXPECT_EQ(page.at("tracks").as_array().size(), 2u);
    // The total counts the whole list and not the page: two rows are returned out of three. An
    // offset past the end keeps that total and only empties the rows.
    EXPECT_EQ(page.at("total"), 3);
    auto beyond = ok("get_tracks_by_artist_paginated", R"({"libraryId":1,"artistId":"me","offset":50})");
    EXPECT_EQ(beyond.at("tracks"), json::array());
    EXPECT_EQ(beyond.at("total"), 3);

    // A track names its artist's row in the library ("me-l1"); a page opened
    // by that id lists the same tracks and albums.
    EXPECT_EQ(ok("get_tracks_by_artist", R"({"libraryId":1,"artistId":"me-l1"})"), tracks);
    EXPECT_EQ(ok("get_albums_by_artist", R"({"libraryId":1,"artistId":"me-l1"})"), albums);
    // Compares whole JSON values, so both ids must give the same rows in the same order with the
    // same total.
    EXPECT_EQ(ok("get_tracks_by_artist_paginated", R"({"libraryId":1,"artistId":"me-l1","limit":2,"offset":0})"), page);
    names = field(ok("get_similar_artists", R"({"libraryId":1,"artistId":"me-l1","limit":null})"), "name");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{"Near", "Other"}));
    // Another library's row of the artist is no key of this one.
    EXPECT_EQ(ok("get_tracks_by_artist", R"({"libraryId":2,"artistId":"me-l1"})"), json::array());
}

TEST_F(ListingTest, MixesDrawWithinTheirKindAndSpreadOverArtists) {
    for (int a = 0; a < 6; ++a) artist("a" + std::to_string(a), "A" + std::to_string(a));
    // Gives each of the six artists six tracks. Every third track is spelled rock, so 12 carry
    // that spelling and 24 carry Rock; the first four tracks have 24 bits; the last digit of the
    // year follows i.
    for (int i = 0; i < 36; ++i) {
        const auto id = add("a" + std::to_string(i % 6));
        sql("UPDATE library_cache SET genre = '" + std::string(i % 3 ? "Rock" : "rock") + "', year = '199" +
            std::to_string(i % 10) + "-05-02', bits_per_sample = " + (i < 4 ? "24" : "16") +
            " WHERE id = (SELECT cache_id FROM library_tracks WHERE id = '" + id + "')");
    }
    // Both spellings count as one genre: 24 and 12 make 36 tracks over six artists, shown under
    // the spelling Rock.
    EXPECT_EQ(ok("get_mix_genres", R"({"libraryId":1})"), json::parse(R"([{"nom":"Rock","titres":36,"artistes":6}])"));
    // 29 tracks of another genre, or 30 by four artists, make no mix.
    sql("UPDATE library_cache SET genre = 'Jazz' WHERE id IN (SELECT cache_id FROM library_tracks lt WHERE "
        "lt.artist_id IN ('a0', 'a1'))");
    // The update leaves 12 Jazz tracks by two artists and 24 Rock tracks by four, and neither
    // group is offered.
    EXPECT_EQ(ok("get_mix_genres", R"({"libraryId":1})"), json::array());

    // Kinds are matched exactly, so Hires with a capital is as unknown as random. The other three
    // lack the value their kind needs. Each request gets an empty list rather than an error.
    for (const char* empty : {R"({"libraryId":1,"kind":"Hires","limit":5})", R"({"libraryId":1,"kind":"random","limit":5})",
                              R"({"libraryId":1,"kind":"genre","limit":5})", R"({"libraryId":1,"kind":"annee","limit":5})",
                              R"({"libraryId":1,"kind":"decennie","limit":5})"})
        EXPECT_EQ(ok("get_mix_tracks", empty), json::array()) << empty;

    // Tracks t0 to t3 are the ones with 24 bits, by four different artists, so the spread over
    // artists removes none of them.
    EXPECT_EQ(ok("get_mix_tracks", R"({"libraryId":1,"kind":"hires","limit":50})").as_array().size(), 4u);
    EXPECT_EQ(ok("get_mix_tracks", R"({"libraryId":1,"kind":"decennie","decennie":1990,"limit":500})").as_array().size(),
              36u);
    // The years come from i % 10, so 1993 belongs to tracks 3, 13, 23 and 33. The stored text is a
    // full date, of which only the year counts.
    EXPECT_EQ(ok("get_mix_tracks", R"({"libraryId":1,"kind":"annee","annee":1993,"limit":50})").as_array().size(), 4u);
    // The genre is stored as Jazz and asked for as JAZZ; the twelve are the six tracks each of a0
    // and a1.
    EXPECT_EQ(ok("get_mix_tracks", R"({"libraryId":1,"kind":"genre","genre":"JAZZ","limit":50})").as_array().size(),
              12u);
    // A limit of zero still yields one track here, whereas the similar artists return nothing for
    // zero.
    EXPECT_EQ(ok("get_mix_tracks", R"({"libraryId":1,"kind":"oublies","limit":0})").as_array().size(), 1u);
    // Four picks over six artists: at most three per artist.
    for (int round = 0; round < 5; ++round) {
        // The draw varies between calls, so the cap is checked over several rounds. Checking the
        // size first keeps a short mix from passing merely because it has few tracks per artist.
        auto mix = ok("get_mix_tracks", R"({"libraryId":1,"kind":"hasard","limit":4})");
        ASSERT_EQ(mix.as_array().size(), 4u);
        std::map<std::string, int> per;
        for (const auto& t : mix.as_array()) ++per[std::string(t.at("artist_id").as_string())];
        for (const auto& [a, count] : per) EXPECT_LE(count, 3) << a;
    }
    // Two artists for fifty picks: each may give up to 25.
    sql("UPDATE library_tracks SET artist_id = CASE WHEN artist_id IN ('a0','a1','a2') THEN 'a0' ELSE 'a1' END");
    // After the merge each of the two artists holds 18 tracks, below the 25 allowed, so the whole
    // library comes out. A fixed cap of three would give only six.
    EXPECT_EQ(ok("get_mix_tracks", R"({"libraryId":1,"kind":"hasard","limit":50})").as_array().size(), 36u);

    // Another library's tracks are never drawn, and each drawn row comes whole
    // with its file, album and artist, every track at most once.
    library(2);
    // These tracks share the genre Rock with library 1, so a draw by genre that ignored the
    // library would pick them up. Their ids start with other, which is what the loop below looks
    // for.
    for (int i = 0; i < 20; ++i) {
        TrackRow t;
        t.id = "other" + std::to_string(i);
        t.title = t.id;
        t.library_id = 2;
        t.genre = "Rock";
        track(t);
    }
    // Both limits exceed what is available, so the sizes are exact: the whole of library 1 is 36,
    // and 24 remain Rock after 12 became Jazz.
    const std::pair<const char*, std::size_t> draws[] = {{R"({"libraryId":1,"kind":"hasard","limit":200})", 36},
                                                         {R"({"libraryId":1,"kind":"genre","genre":"rock","limit":200})", 24}};
    for (const auto& [kind, expected] : draws) {
        auto mix = ok("get_mix_tracks", kind);
        std::set<std::string> ids;
        for (const auto& t : mix.as_array()) {
            const std::string id(t.at("id").as_string());
            // Searching backwards from position 0 can match only at the start, so this tests for
            // the prefix.
            EXPECT_EQ(id.rfind("other", 0), std::string::npos) << kind;
            // The insertion reports false for an id already seen, which is how a track drawn twice
            // shows up.
            EXPECT_TRUE(ids.insert(id).second) << id;
            EXPECT_EQ(t.at("path"), json::value("/music/" + id + ".flac"));
            EXPECT_FALSE(t.at("artist_id").is_null()) << id;
        }
        EXPECT_EQ(ids.size(), expected) << kind;
    }
    EXPECT_EQ(ok("get_mix_tracks", R"({"libraryId":2,"kind":"hasard","limit":200})").as_array().size(), 20u);
}

TEST_F(ListingTest, TracksByYearsUseTheAlbumYearBeforeTheTagAndKeepAlbumsApart) {
    // Two albums with the same title and no year: only their ids can keep their tracks apart in
    // the sorted list.
    album("x1", "Same", "ar", 1);
    album("x2", "Same", "ar", 1);
    album("reissue", "Reissue", "ar", 1);
    sql("UPDATE library_albums SET year = 1971 WHERE id = 'reissue'");
    const auto a = add({}, std::string("x2"), "a");
    const auto b = add({}, std::string("x1"), "b");
    const auto c = add({}, std::string("x2"), "c");
    const auto r = add({}, std::string("reissue"), "r");
    const auto none = add({}, {}, "none");
    const auto junk = add({}, {}, "junk");
    // Sets the tag year on the track's cache row and leaves the album's year alone, so the two
    // sources can disagree, as they do for r (album 1971, tag 2011).
    auto year = [&](const std::string& id, const char* text) {
        sql("UPDATE library_cache SET year = '" + std::string(text) +
            "' WHERE id = (SELECT cache_id FROM library_tracks WHERE id = '" + id + "')");
    };
    year(a, "1990");
    year(b, "1999-01-01");
    year(c, "2003-11-17");
    year(r, "2011");
    year(junk, "circa 1990");
    auto years = [&](int from, int to) {
        return field(ok("get_tracks_by_years", R"({"libraryId":1,"debut":)" + std::to_string(from) + R"(,"fin":)" +
                                                   std::to_string(to) + "}"),
                     "id");
    };
    EXPECT_EQ(years(1990, 1999), (Strings{b, a}));  // album x1 before x2
    // Reversed bounds are not swapped; they simply match nothing.
    EXPECT_EQ(years(1999, 1990), Strings{});
    // The album's 1971 wins over the tag's 2011, so r is found here and is absent from the range
    // 2003 to 2011 below.
    EXPECT_EQ(years(1971, 1971), Strings{r});
    EXPECT_EQ(years(2003, 2011), Strings{c});
    // The first four characters of the tag are read as a number. For "circa 1990" they are "circ",
    // which gives 0, so the track is found at year 0 and not at 1990.
    EXPECT_EQ(years(0, 0), Strings{junk});
    const Strings all = years(-10000, 10000);
    // A track with no year from either source matches no range, however wide; that differs from an
    // unreadable year, which counts as 0. The five others are a, b, c, r and junk.
    EXPECT_EQ(std::count(all.begin(), all.end(), none), 0);
    EXPECT_EQ(all.size(), 5u);
}

// The decade page reads its tracks a page at a time. For each order it
// offers, both ways, its pages joined are the whole list of those years (as
// read at once) in that order, row for row; the first page's count,
// duration and artists' shares are those of the whole list, also when it
// asks for no row, and after the catalogue changed. The catalogue mixes albums of
// the years, out of them and without a year, tracks without an album or a
// cache row, artists in both cases and none, and dates added that tie.
TEST_F(ListingTest, PagesOfAPeriodJoinedAreItsWholeListInEachOfThePagesOrders) {
    artist("bo", "bob");
    artist("al", "Alice");
    artist("bb", "BOB");  // the same name as bob's but for case: the two tie
    // Copy of the album years for the C++ side of the comparison, read only for a row without a
    // usable tag year. It keeps 1990 for zeta after the later update to 1999. That works because
    // tracks without a cache row are 5, 16, 27, 38 and 49, none a multiple of 6, so each zeta
    // track has a tag year. Changing either modulus can break this.
    const std::map<std::string, std::optional<int>> album_years{
        {"zeta", 1990}, {"lower", 1995}, {"upper", 1995}, {"old", 1970}, {"blank", std::nullopt}};
    album("zeta", "Zeta", "ar", 1);
    album("lower", "alpha", "bo", 1);
    album("upper", "Alpha", "al", 1);
    album("old", "Old", "ar", 1);
    album("blank", "Blank", "ar", 1);
    // The CASE has no ELSE, so blank gets a null year and its tracks are placed by their tags
    // alone.
    sql("UPDATE library_albums SET year = CASE id WHEN 'zeta' THEN 1990 WHEN 'lower' THEN 1995 WHEN 'upper' THEN "
        "1995 WHEN 'old' THEN 1970 END");
    const char* albums[] = {"zeta", "lower", "upper", "old", "blank", nullptr};
    const char* artists[] = {"ar", "bo", "al", "bb", nullptr};
    // The moduli 6, 5 and 11 share no factor, so albums, artists and missing cache rows combine
    // freely. Track 5 has neither album nor cache row, hence no year at all.
    for (int i = 0; i < 60; ++i) {
        TrackRow t;
        t.id = "p" + std::to_string(i);
        t.title = "T" + std::to_string(i);
        if (albums[i % 6]) t.album_id = albums[i % 6];
        if (artists[i % 5]) t.artist_id = artists[i % 5];
        t.track_number = i + 1;
        t.disc_number = 1 + i % 2;
        t.duration = 0.5 + i;
        t.with_cache = i % 11 != 5;
        track(t);
    }
    // Years of the tags in and out of the decade.
    sql("UPDATE library_cache SET year = CASE WHEN rowid % 7 = 3 THEN '1985' ELSE CAST(1990 + rowid % 10 AS TEXT) "
        "END");
    // Thirteen dates for sixty tracks, so sorting by date must fall back on the default order for
    // many ties.
    sql("UPDATE library_tracks SET created_at = '2024-01-' || printf('%02d', rowid % 13 + 1) || ' 10:00:00'");

    const auto pages_are_the_whole_list = [&](int from, int to) {
        const std::string range =
            R"("libraryId":1,"debut":)" + std::to_string(from) + R"(,"fin":)" + std::to_string(to);
        const json::array whole = ok("get_tracks_by_years", "{" + range + "}").as_array();
        // Guards against comparing nearly empty lists. For 1995 alone, the albums lower and upper
        // already bring 20 tracks. A failed ASSERT leaves only this lambda, and the test goes on.
        ASSERT_GT(whole.size(), 10u);
        const auto text_of = [](const json::value& row, std::string_view key) -> std::optional<std::string> {
            const auto* v = row.as_object().if_contains(key);
            if (!v || v->is_null()) return std::nullopt;
            if (v->is_string()) return std::string(v->as_string());
            return json::serialize(*v);
        };
        // The tag's year comes first here and the album's is the fallback, the reverse of what
        // decides whether a track is in the range. A track tagged 1985 on a 1990 album is
        // therefore listed in the nineties but sorted under 1985.
        const auto year_key = [&](const json::value& row) {
            if (auto y = text_of(row, "year"); y && std::atoi(y->substr(0, 4).c_str()) != 0)
                return std::atoi(y->substr(0, 4).c_str());
            const auto album_id = text_of(row, "album_id");
            return album_id ? album_years.at(*album_id).value_or(0) : 0;
        };
        // The page's own order: the whole list as read, most recent year first.
        std::vector<json::value> base(whole.begin(), whole.end());
        // The sort must be stable: within one year the rows have to keep the album, disc and
        // number order of the whole list.
        std::stable_sort(base.begin(), base.end(),
                         [&](const auto& a, const auto& b) { return year_key(a) > year_key(b); });
        const auto lowered = [](std::optional<std::string> s) {
            if (s) std::transform(s->begin(), s->end(), s->begin(), [](unsigned char c) { return std::tolower(c); });
            return s;
        };
        // Builds the expected ids for one order. Title means the default order, and descending
        // reverses it entirely, ties included. The other keys sort on top of the default order, so
        // tied rows keep that order in both directions.
        const auto ordered = [&](const std::string& key, bool descending) {
            std::vector<json::value> rows = base;
            if (key == "title") {
                if (descending) std::reverse(rows.begin(), rows.end());
            } else {
                std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
                    auto va = text_of(a, key), vb = text_of(b, key);
                    if (key == "artist") va = lowered(va), vb = lowered(vb);
                    const bool ea = !va || va->empty(), eb = !vb || vb->empty();
                    // Rows with an empty or missing key go last whichever the direction. Two such
                    // rows compare as equal, which keeps the comparison valid for the sort and
                    // leaves them in default order. Track 38, on a 1995 album but without a cache
                    // row, ends up there when sorting by year.
                    if (ea || eb) return !ea && eb;
                    return descending ? *va > *vb : *va < *vb;
                });
            }
            Strings ids;
            for (const auto& r : rows) ids.push_back(*text_of(r, "id"));
            return ids;
        };
        std::map<std::string, std::string> row_text;
        std::map<std::string, std::int64_t> shares;
        double seconds = 0;
        for (const auto& r : whole) {
            row_text[*text_of(r, "id")] = json::serialize(r);
            // Tracks without an artist count in the total and the duration but in no share, so the
            // shares may add up to less than the total.
            if (auto a = text_of(r, "artist_id")) ++shares[*a];
            if (const auto* d = r.as_object().if_contains("duration"); d && d->is_number()) seconds += d->to_number<double>();
        }
        for (const std::string key : {"title", "artist", "year", "created_at"})
            for (const bool descending : {false, true}) {
                SCOPED_TRACE(range + " " + key + (descending ? " desc" : " asc"));
                Strings joined;
                // Reads seven rows at a time until a page comes back short. When the list is an
                // exact multiple of seven, one more page is read and is empty.
                for (int offset = 0;; offset += 7) {
                    const json::object page =
                        ok("get_tracks_by_years_page", "{" + range + R"(,"sortBy":")" + key + R"(","sortDir":")" +
                                                           (descending ? "desc" : "asc") + R"(","offset":)" +
                                                           std::to_string(offset) + R"(,"limit":7})")
                            .as_object();
                    if (offset == 0) {
                        EXPECT_EQ(page.at("total").as_int64(), static_cast<std::int64_t>(whole.size()));
                        EXPECT_NEAR(page.at("duration").to_number<double>(), seconds, 1e-9);
                        std::map<std::string, std::int64_t> got;
                        for (const auto& a : page.at("artists").as_array())
                            got[std::string(a.at("id").as_string())] = a.at("tracks").as_int64();
                        EXPECT_EQ(got, shares);
                    } else {
                        // Only the page at offset 0 carries the total and the shares; a caller has
                        // to keep them while reading on.
                        EXPECT_FALSE(page.contains("total") || page.contains("artists"));
                    }
                    const auto& rows = page.at("tracks").as_array();
                    for (const auto& r : rows) {
                        joined.push_back(*text_of(r, "id"));
                        // An id that the whole list does not hold would find an empty text here
                        // and fail, so this also catches foreign rows.
                        EXPECT_EQ(json::serialize(r), row_text[joined.back()]);
                    }
                    if (rows.size() < 7) break;
                }
                EXPECT_EQ(joined, ordered(key, descending));
            }
    };
    pages_are_the_whole_list(1990, 1999);
    pages_are_the_whole_list(1995, 1995);
    // The orders are kept until the catalogue's shape changes: an album
    // moved to another year, an artist renamed, a track's year and date
    // changed are all in the next pages.
    sql("UPDATE library_albums SET year = 1999 WHERE id = 'zeta'");
    sql("UPDATE artists SET name = 'Aaron' WHERE id = 'bo'");
    sql("UPDATE library_cache SET year = '1985' WHERE id = (SELECT cache_id FROM library_tracks WHERE id = 'p4')");
    sql("UPDATE library_tracks SET created_at = '2023-05-05 10:00:00' WHERE id = 'p7'");
    pages_are_the_whole_list(1990, 1999);
    // No sort is given, so this also shows that sortBy and sortDir may be left out.
    const json::object counted_only = ok("get_tracks_by_years_page", R"({"libraryId":1,"debut":1990,"fin":1999,)"
                                                                     R"("offset":0,"limit":0})")
                                          .as_object();
    EXPECT_TRUE(counted_only.at("tracks").as_array().empty());
    EXPECT_EQ(counted_only.at("total").as_int64(),
              static_cast<std::int64_t>(ok("get_tracks_by_years", R"({"libraryId":1,"debut":1990,"fin":1999})")
                                            .as_array()
                                            .size()));
    // An unknown sort key is refused with an error instead of falling back to the default order.
    EXPECT_NE(error("get_tracks_by_years_page", R"({"libraryId":1,"debut":1990,"fin":1999,"sortBy":"path",)"
                                                R"("offset":0,"limit":10})")
                  .find("Tri inconnu"),
              std::string::npos);
}

// A decade's orders are sorted apart from SQLite: for values of every
// kind where the keys lie (numbers stored as text or as reals, blobs, empty
// and missing names, accented and mixed-case names, album titles differing
// in case only, shared dates), each order is, rowid for rowid,
// the one the former statement's ORDER BY gave over the same rows.
TEST_F(ListingTest, ADecadesOrdersAreTheFormerStatementsOrderWhateverTheKeysHold) {
    const char* names[] = {"bob", "Alice", "", "Émile", "alice", "_under", "Zoé", "émile"};
    for (int i = 0; i < 8; ++i) artist("n" + std::to_string(i), names[i]);
    const char* titles[] = {"Alpha", "alpha", "Été", "", "Beta"};
    for (int i = 0; i < 5; ++i) album("b" + std::to_string(i), titles[i], "n" + std::to_string(i), 1);
    album("none", "Nameless", "n0", 1);
    // The album none matches no branch and gets a null year, so its tracks enter the decade only
    // through their tags.
    sql("UPDATE library_albums SET year = CASE id WHEN 'b0' THEN 1990 WHEN 'b1' THEN 1995 WHEN 'b2' THEN 1999 "
        "WHEN 'b3' THEN 1995 WHEN 'b4' THEN 1991 END");
    for (int i = 0; i < 70; ++i) {
        TrackRow t;
        t.id = "o" + std::to_string(i);
        t.title = "O" + std::to_string(i);
        if (i % 7 != 6) t.album_id = i % 7 == 5 ? "none" : "b" + std::to_string(i % 5);
        if (i % 9 != 8) t.artist_id = "n" + std::to_string(i % 8);
        t.track_number = 1 + i % 4;
        t.disc_number = 1 + i % 3;
        t.with_cache = i % 13 != 4;
        track(t);
    }
    // Keys of odd kinds: disc and track numbers as text and as reals, no
    // number at all, years as dates, text and blobs, creation dates shared by many.
    sql("UPDATE library_tracks SET disc_number = CASE rowid % 6 WHEN 0 THEN '2' WHEN 1 THEN 1.5 WHEN 2 THEN 'x' "
        "WHEN 3 THEN NULL ELSE disc_number END, track_number = CASE rowid % 5 WHEN 0 THEN NULL WHEN 1 THEN 2.0 "
        "WHEN 2 THEN 'b' ELSE track_number END");
    // With the cache's disc number gone, a track whose own disc is null falls back to 1, while a
    // track number may stay null. The year ' 1996' begins with a space: its first four characters
    // read as 199, so that tag alone is outside the decade, and on a dated album the track sorts
    // under 199.
    sql("UPDATE library_cache SET disc_number = NULL, track_number = CASE rowid % 4 WHEN 0 THEN 3 ELSE NULL END, "
        "year = CASE rowid % 8 WHEN 0 THEN '1993-04-01' WHEN 1 THEN '' WHEN 2 THEN NULL WHEN 3 THEN 'abcd' "
        "WHEN 4 THEN x'31393934' WHEN 5 THEN '1997' WHEN 6 THEN ' 1996' ELSE '1992' END");
    sql("UPDATE library_tracks SET created_at = '2024-02-0' || (rowid % 4 + 1) || ' 10:00:00'");
    // The former statement: the same rows sorted by SQLite.
    const std::string pick =
        "WITH pick(k_rid, k_year_text, k_album_title, k_album_id, k_disc, k_number, k_artist_id, k_created_at, "
        "k_album_year) AS MATERIALIZED (\n"
        "SELECT lt.rowid, lc.year, la.title, la.id, COALESCE(lt.disc_number, lc.disc_number, 1), "
        "COALESCE(lt.track_number, lc.track_number), lt.artist_id, lt.created_at, la.year\n"
        "FROM library_albums la CROSS JOIN library_tracks lt ON lt.library_album_id = la.id\n"
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "WHERE la.year BETWEEN ?2 AND ?3 AND lt.library_id = ?1\n"
        "UNION ALL\n"
        "SELECT lt.rowid, lc.year, NULL, NULL, COALESCE(lt.disc_number, lc.disc_number, 1), "
        "COALESCE(lt.track_number, lc.track_number), lt.artist_id, lt.created_at, NULL\n"
        "FROM library_tracks lt CROSS JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "WHERE lt.library_album_id IS NULL AND lt.library_id = ?1 "
        "AND CAST(substr(lc.year, 1, 4) AS INTEGER) BETWEEN ?2 AND ?3\n"
        "UNION ALL\n"
        "SELECT lt.rowid, lc.year, la.title, la.id, COALESCE(lt.disc_number, lc.disc_number, 1), "
        "COALESCE(lt.track_number, lc.track_number), lt.artist_id, lt.created_at, NULL\n"
        "FROM library_albums la CROSS JOIN library_tracks lt ON lt.library_album_id = la.id\n"
        "CROSS JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "WHERE la.year IS NULL AND lt.library_id = ?1 AND CAST(substr(lc.year, 1, 4) AS INTEGER) BETWEEN ?2 AND "
        "?3)\n";
    // A tag year that reads as 0, such as 'abcd', is turned into null so that the album's year
    // takes over, then 0. The rowid closes the list and leaves no ties, which is what allows an
    // exact comparison.
    const std::string own =
        "COALESCE(NULLIF(CAST(substr(k_year_text, 1, 4) AS INTEGER), 0), k_album_year, 0) DESC, k_album_title, "
        "k_album_id, k_disc, k_number, k_rid";
    // Flips each term of the default order, the rowid included, so that descending is its exact
    // mirror.
    const std::string own_reversed =
        "COALESCE(NULLIF(CAST(substr(k_year_text, 1, 4) AS INTEGER), 0), k_album_year, 0) ASC, k_album_title DESC, "
        "k_album_id DESC, k_disc DESC, k_number DESC, k_rid DESC";
    // Returns the ids as SQLite itself sorts them. The three parts of pick cover tracks on albums
    // dated in the range, tracks without an album, and tracks on undated albums. These cases
    // exclude one another, so UNION ALL cannot repeat a track.
    const auto former = [&](const std::string& key, bool descending) {
        std::string order;
        if (key == "title") {
            order = descending ? own_reversed : own;
        } else {
            const std::string column = key == "artist" ? "a.name" : key == "year" ? "k_year_text" : "k_created_at";
            // The first term is 0 or 1 and is never reversed, so empty and null keys stay last in
            // both directions. Ties then follow the default order, which is not reversed either.
            order = "(" + column + " IS NULL OR " + column + " = ''), " + column +
                    (key == "artist" ? " COLLATE NOCASE" : "") + (descending ? " DESC, " : " ASC, ") + own;
        }
        Strings ids;
        for (const auto& row :
             pool().fetch_all(pick + "SELECT lt.id AS id FROM pick LEFT JOIN artists a ON a.id = pick.k_artist_id "
                                     "JOIN library_tracks lt ON lt.rowid = pick.k_rid ORDER BY " + order,
                              helper::database::params(std::int64_t{1}, std::int64_t{1990}, std::int64_t{1999})))
            ids.push_back(row.get_text("id"));
        return ids;
    };
    // The order as kept (the rows' records are not read: a page of them
    // would refuse numbers stored as text).
    for (const std::string key : {"title", "artist", "year", "created_at"})
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(key + (descending ? " desc" : " asc"));
            const std::string dir = descending ? "desc" : "asc";
            // Asking for zero rows is enough to have the order computed and stored, without
            // reading the records themselves. The call must come before the lookup below, which
            // expects the stored entry to exist.
            ok("get_tracks_by_years_page", R"({"libraryId":1,"debut":1990,"fin":1999,"sortBy":")" + key +
                                               R"(","sortDir":")" + dir + R"(","offset":0,"limit":0})");
            const std::string kept =
                pool()
                    .fetch_one("SELECT answer FROM kept_library_lists WHERE name = ?",
                               helper::database::params("years_page\n1990\n1999\n" + key + "\n" + dir))
                    .get_text("answer");
            Strings ids;
            // The first line of the stored text is skipped; the rest is rowids, each followed by a
            // comma. The loop relies on that closing comma: for "12,7," it reads 12 and 7, and a
            // last number without one would be left out.
            std::string rowids = kept.substr(kept.find('\n') + 1);
            for (std::size_t at = 0, comma; (comma = rowids.find(',', at)) != std::string::npos; at = comma + 1)
                ids.push_back(pool()
                                  .fetch_one("SELECT id FROM library_tracks WHERE rowid = ?",
                                             helper::database::params(std::stoll(rowids.substr(at, comma - at))))
                                  .get_text("id"));
            const Strings expected = former(key, descending);
            // Fifty of the seventy tracks sit on albums dated in the decade, so the reference list
            // must exceed forty before the comparison means anything.
            ASSERT_GT(expected.size(), 40u);
            EXPECT_EQ(ids, expected);
        }
}

// The track lists of a decade and of an artist are written straight from
// their statement: the text is that of the records the statement reads,
// whatever each column holds (no cache row, a rating stored as text, tags
// with escapes, a credited artist).
TEST_F(ListingTest, TracksOfYearsAndOfAnArtistAreTheTextOfTheirRecords) {
    album("al", "Al \"bum\"", "ar", 1);
    // Each modulus varies one column on its own. Tracks 3 and 10 have no cache row; 0, 4 and 8
    // have no main artist; 0, 5 and 10 have tags with escaped quotes and backslashes.
    for (int i = 0; i < 12; ++i) {
        TrackRow t;
        t.id = "d" + std::to_string(i);
        t.title = i % 3 ? "T\u00e9 " + std::to_string(i) : "tab\there";
        t.artist_id = i % 4 ? std::optional<std::string>("ar") : std::nullopt;
        t.album_id = i % 2 ? std::optional<std::string>("al") : std::nullopt;
        if (i % 5 == 0) t.tags = R"({"composer":"A \"B\"","custom_tags":[["MOOD","x\\y"]]})";
        if (i % 3 == 1) t.duration = 12.5 + i;
        t.with_cache = i % 7 != 3;
        track(t);
    }
    sql("UPDATE library_cache SET year = CASE WHEN rowid % 2 THEN '1994-05-01' ELSE '1990' END");
    sql("UPDATE library_tracks SET rating = '4.5' WHERE id = 'd2'");
    sql("UPDATE library_tracks SET rating = 3, favorite = 1, play_count = 7 WHERE id = 'd5'");
    // Track d0 has no main artist, so this credit is its only way into the artist's list.
    credit("d0", "ar");
    namespace repo = repository::library;
    // Produces the expected answer by loading the records and serializing them, with the "ok:"
    // prefix that call returns. The comparison is on raw text, so field order, escapes and number
    // formats must agree as well as the values.
    const auto records_text = [&](const std::string& where, const std::vector<helper::database::Value>& values) {
        return "ok:" + entity::record::to_json_text(entity::record::select_records<entity::TrackDetails>(
                           pool(), std::string(repo::track_details_select()) + where, values));
    };
    // The album has no year, so the tags decide: 12 tracks less the two without a cache row.
    ASSERT_EQ(ok("get_tracks_by_years", R"({"libraryId":1,"debut":1990,"fin":1999})").as_array().size(), 10u);
    const std::string by_years =
        "WHERE lt.library_id = ? AND COALESCE(la.year, CAST(substr(lc.year, 1, 4) AS INTEGER)) BETWEEN ? AND ? "
        "ORDER BY la.title, la.id, disc_number, track_number";
    // Covers the full decade, a single year that only part of the tracks carry, and a decade with
    // none, where the text of an empty list must agree too.
    for (const auto& [from, to] : {std::pair{1990, 1999}, std::pair{1994, 1994}, std::pair{2000, 2009}}) {
        SCOPED_TRACE(from);
        EXPECT_EQ(call("get_tracks_by_years", R"({"libraryId":1,"debut":)" + std::to_string(from) + R"(,"fin":)" +
                                                  std::to_string(to) + "}"),
                  records_text(by_years, helper::database::params(1, from, to)));
    }
    EXPECT_EQ(call("get_tracks_by_artist", R"({"libraryId":1,"artistId":"ar"})"),
              records_text("WHERE lt.library_id = ?1 AND lt.id IN (SELECT id FROM library_tracks WHERE artist_id = ?2 "
                           "AND library_id = ?1 UNION SELECT library_track_id FROM library_track_artists WHERE "
                           "artist_id = ?2 AND library_id = ?1) ORDER BY la.title, lt.disc_number, lt.track_number",
                           helper::database::params(1, "ar")));
}

TEST_F(ListingTest, LetterOffsetsFollowTheTitleSortedFilteredList) {
    // Sets the sort key apart from the title, so a test can store a key that differs from what the
    // title suggests, as for the Chinese title filed under "Zhong Guo".
    auto key = [&](const char* title, const char* key_text) {
        const auto id = add({}, {}, std::string(title));
        sql("UPDATE library_tracks SET title_normalized = " + sql_text(std::optional<std::string>(key_text)) +
            " WHERE id = '" + id + "'");
    };
    key("1999", "1999");
    key("4 Minutes", "4 minutes");
    key("99 Problems", "99 problems");
    key("Abba", "abba");
    key("Zoo", "zoo");
    key("中国", "Zhong Guo");
    key("Élan", "élan");  // stored before the ASCII keys: still under E
    key("", "");
    auto offsets = [&](const std::string& extra) {
        auto list = ok("get_track_letter_offsets", R"({"libraryId":1)" + extra + "}");
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& o : list.as_array()) out.emplace_back(std::string(o.at("letter").as_string()), o.at("offset").as_int64());
        return out;
    };
    using Offsets = std::vector<std::pair<std::string, std::int64_t>>;
    // "" and the digits share "#"; "Zhong Guo" sorts before the lower-case
    // groups and takes Z there; "zoo" adds nothing but moves the count.
    EXPECT_EQ(offsets(""), (Offsets{{"#", 0}, {"Z", 4}, {"A", 5}, {"E", 7}}));
    EXPECT_EQ(offsets(R"(,"sortDir":"DESC")"), offsets(""));
    // Descending, the keys run élan, zoo, abba, Zhong Guo, then the four under "#". Z is now first
    // met at zoo, so its offset is 1 and Zhong Guo at 3 adds no entry. Only lower-case desc
    // reverses the list; DESC above is read as ascending.
    EXPECT_EQ(offsets(R"(,"sortDir":"desc")"), (Offsets{{"E", 0}, {"Z", 1}, {"A", 2}, {"#", 4}}));
    EXPECT_EQ(offsets(R"(,"filter":"nothing matches")"), Offsets{});
    // Offsets count within the filtered list: 1999 and 99 Problems remain, both under "#".
    EXPECT_EQ(offsets(R"(,"filter":"9")"), (Offsets{{"#", 0}}));
    // A library that does not exist gives an empty list and no error.
    EXPECT_EQ(ok("get_track_letter_offsets", R"({"libraryId":9})"), json::array());
}

}  // namespace
}  // namespace tavrelo::test
