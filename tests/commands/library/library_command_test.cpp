// The genre, artist, album and track reads of a library, through the real
// command table on a migrated database.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "entity/library.hpp"
#include "entity/record/record.hpp"
#include "repository/library/library_track_repository.hpp"
#include "repository/library/search_index_repository.hpp"
#include "repository/library/track_filter_corpus.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;

std::vector<std::string> texts(const json::value& list, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& item : list.as_array()) {
        const auto& v = item.at(key);
        out.push_back(v.is_null() ? "<null>" : std::string(v.as_string()));
    }
    return out;
}

std::vector<std::string> strings(const json::value& list) {
    std::vector<std::string> out;
    for (const auto& item : list.as_array()) out.emplace_back(item.as_string());
    return out;
}

using Strings = std::vector<std::string>;

class LibraryBrowseTest : public BrowseTest {
protected:
    void SetUp() override { library(1); }
};

// ---- genres -------------------------------------------------------------------

TEST_F(LibraryBrowseTest, GenresTakeTheirMostFrequentFormAndMeetOnTheAsciiKey) {
    EXPECT_EQ(ok("get_genres", R"({"libraryId":1})"), json::array());
    artist("ar", "Ar");
    album("al1", "Un", "ar");
    int n = 0;
    auto add = [&](const char* genre, int count, std::optional<std::string> album = {},
                   std::optional<std::string> played = {}) {
        for (int i = 0; i < count; ++i) {
            TrackRow t;
            t.id = "t" + std::to_string(n++);
            t.title = t.id;
            t.genre = genre;
            t.album_id = album;
            t.last_played_at = played;
            track(t);
        }
    };
    add("Rock", 4, "al1", "2026-01-02 10:00:00");
    add("rock", 6);
    add("ROCK", 1);
    add("Électro", 2);
    add("électro", 1);
    add("", 3);  // an empty genre is no genre
    auto genres = ok("get_genres", R"({"libraryId":1})");
    EXPECT_EQ(texts(genres, "name"), (Strings{"rock", "Électro", "électro"}));
    const auto& rock = genres.as_array()[0].as_object();
    EXPECT_EQ(rock.at("total_tracks"), 11);
    EXPECT_EQ(rock.at("total_albums"), 1);
    EXPECT_EQ(rock.at("last_played_at"), "2026-01-02 10:00:00");
    EXPECT_TRUE(genres.as_array()[1].at("last_played_at").is_null());
    EXPECT_EQ(genres.as_array()[1].at("total_albums"), 0);
    // Keys in the record's order.
    std::vector<std::string> keys;
    for (const auto& kv : rock) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (Strings{"name", "total_albums", "total_tracks", "covers", "top_artists", "last_played_at"}));

    // A tie of forms goes to the byte-wise smaller one.
    library(2);
    for (const char* g : {"jazz", "Jazz"}) {
        TrackRow t;
        t.id = std::string("j") + g;
        t.title = g;
        t.library_id = 2;
        t.genre = g;
        track(t);
    }
    EXPECT_EQ(texts(ok("get_genres", R"({"libraryId":2})"), "name"), (Strings{"Jazz"}));
}

TEST_F(LibraryBrowseTest, GenreCardsShowFourDistinctEarliestCoversAndThreeLeadingArtists) {
    for (auto [id, name] : {std::pair{"a1", "Zed"}, std::pair{"a2", "Bob"}, std::pair{"a3", "Amy"}, std::pair{"a4", "Cy"}})
        artist(id, name);
    // Six jazz albums; the second and third share a cover; one has an empty
    // cover; one in capitals feeds the same key.
    album("b1", "B1", "a1", 1, "Jazz", "c1");
    album("b2", "B2", "a1", 1, "jazz", "c2");
    album("b3", "B3", "a2", 1, "Jazz", "c2");
    album("b4", "B4", "a2", 1, "Jazz", "");
    album("b5", "B5", "a3", 1, "JAZZ", "c5");
    album("b6", "B6", "a3", 1, "Jazz", "c6");
    album("b7", "B7", "a3", 1, "Jazz", "c7");
    album("b8", "B8", "a3", 1, "Blues", "c8");  // no track carries Blues
    int n = 0;
    for (auto [artist_id, count] : {std::pair{"a1", 3}, std::pair{"a2", 3}, std::pair{"a3", 5}, std::pair{"a4", 1}})
        for (int i = 0; i < count; ++i) {
            TrackRow t;
            t.id = "t" + std::to_string(n++);
            t.title = t.id;
            t.genre = "Jazz";
            t.artist_id = artist_id;
            track(t);
        }
    TrackRow lone;
    lone.id = "lone";
    lone.title = "lone";
    lone.genre = "Jazz";  // no main artist: not counted among the artists
    track(lone);

    auto genres = ok("get_genres", R"({"libraryId":1})");
    ASSERT_EQ(genres.as_array().size(), 1u);
    const auto& jazz = genres.as_array()[0];
    EXPECT_EQ(strings(jazz.at("covers")), (Strings{"c1", "c2", "c5", "c6"}));
    EXPECT_EQ(strings(jazz.at("top_artists")), (Strings{"Amy", "Bob", "Zed"}));
    EXPECT_EQ(jazz.at("total_tracks"), 13);
}

// ---- artists ------------------------------------------------------------------

TEST_F(LibraryBrowseTest, ArtistsCountLiveAlbumsAndTracksOnceAndHideEmptyOnes) {
    artist("main", "beta", 1, "");
    artist("guest", "Alpha");
    artist("gone", "Gamma");
    artist("img", "Beta2", 1, "/img/own.jpg");
    album("al", "Album", "main");
    TrackRow t1;
    t1.id = "t1";
    t1.title = "one";
    t1.artist_id = "main";
    t1.album_id = "al";
    t1.duration = 100.5;
    t1.thumbnail = "/thumb/1.jpg";
    track(t1);
    TrackRow t2 = t1;
    t2.id = "t2";
    t2.path = "/music/t2.flac";
    t2.duration = 50.0;
    track(t2);
    credit("t1", "main");  // credited and main: counted once
    credit("t1", "guest");
    TrackRow t3;
    t3.id = "t3";
    t3.title = "img";
    t3.artist_id = "img";
    track(t3);

    auto artists = ok("get_artists", R"({"libraryId":1})");
    EXPECT_EQ(texts(artists, "name"), (Strings{"Alpha", "beta", "Beta2"}));
    const auto& guest = artists.as_array()[0];
    EXPECT_EQ(guest.at("total_albums"), 0);
    EXPECT_EQ(guest.at("total_tracks"), 1);
    const auto& main = artists.as_array()[1];
    EXPECT_EQ(main.at("total_albums"), 1);
    EXPECT_EQ(main.at("total_tracks"), 2);
    EXPECT_DOUBLE_EQ(main.at("total_duration").as_double(), 150.5);
    EXPECT_EQ(main.at("thumbnail_path"), "/thumb/1.jpg");  // empty own image: a track thumbnail
    EXPECT_EQ(artists.as_array()[2].at("thumbnail_path"), "/img/own.jpg");

    // get_artist by either id answers the artist's own id and counts every library.
    library(2);
    album("al2", "Other", "main", 2);
    const std::string by_link = call("get_artist", R"({"libraryArtistId":"main-l1"})");
    EXPECT_EQ(by_link, call("get_artist", R"({"libraryArtistId":"main"})"));
    auto one = ok("get_artist", R"({"libraryArtistId":"main-l1"})");
    EXPECT_EQ(one.at("id"), "main");
    EXPECT_EQ(one.at("total_albums"), 2);
    EXPECT_EQ(one.at("total_tracks"), 2);
    EXPECT_EQ(one.at("thumbnail_path"), "/thumb/1.jpg");
    EXPECT_EQ(error("get_artist", R"({"libraryArtistId":"nobody"})"),
              "Lecture de l'artiste impossible : no rows returned by a query that expected to return at least one row");
}

// ---- albums -------------------------------------------------------------------

TEST_F(LibraryBrowseTest, AlbumsCarryLiveFiguresAndTheMissingCoverFilter) {
    artist("ar", "Ar");
    album("z", "zz", "ar", 1, {}, "/c.jpg");
    album("e", "aa", "ar", 1, {}, "");
    album("n", "mm", "ar");
    TrackRow a;
    a.id = "a";
    a.title = "a";
    a.album_id = "z";
    a.bits_per_sample = 16;
    a.cache_sample_rate = 44100;
    a.duration = 10.0;
    a.thumbnail = "/t/a.jpg";
    track(a);
    TrackRow b = a;
    b.id = "b";
    b.path = "/music/b.flac";
    b.bits_per_sample = 24;
    b.sample_rate = 96000;  // the track's own rate wins over the cache row's
    b.thumbnail = "/t/b.jpg";
    track(b);

    auto all = ok("get_albums", R"({"libraryId":1})");
    EXPECT_EQ(texts(all, "id"), (Strings{"e", "n", "z"}));
    const auto& z = all.as_array()[2];
    EXPECT_EQ(z.at("total_tracks"), 2);
    EXPECT_DOUBLE_EQ(z.at("total_duration").as_double(), 20.0);
    EXPECT_EQ(z.at("max_bits"), 24);
    EXPECT_EQ(z.at("max_sample_rate"), 96000);
    EXPECT_EQ(z.at("participation"), false);
    const auto& empty = all.as_array()[0];
    EXPECT_EQ(empty.at("total_tracks"), 0);
    EXPECT_EQ(empty.at("total_duration").as_double(), 0.0);
    EXPECT_TRUE(empty.at("max_bits").is_null());
    EXPECT_TRUE(empty.at("max_sample_rate").is_null());

    for (const char* args : {R"({"libraryId":1,"missingCover":false})", R"({"libraryId":1,"missingCover":null})"})
        EXPECT_EQ(texts(ok("get_albums", args), "id"), (Strings{"e", "n", "z"})) << args;
    EXPECT_EQ(texts(ok("get_albums", R"({"libraryId":1,"missingCover":true})"), "id"), (Strings{"e", "n"}));
    EXPECT_EQ(ok("get_albums", R"({"libraryId":99})"), json::array());

    auto detail = ok("get_album", R"({"libraryAlbumId":"z"})");
    EXPECT_EQ(detail.at("thumbnail_path"), "/t/b.jpg");
    EXPECT_EQ(detail.at("total_tracks"), 2);
    EXPECT_EQ(detail.at("artist"), "Ar");
    EXPECT_EQ(std::string(detail.at("created_at").as_string()).back(), 'Z');
    auto bare = ok("get_album", R"({"libraryAlbumId":"n"})");
    EXPECT_EQ(bare.at("total_tracks"), 0);
    EXPECT_EQ(bare.at("total_duration").as_double(), 0.0);
    EXPECT_TRUE(bare.at("thumbnail_path").is_null());
    EXPECT_EQ(error("get_album", R"({"libraryAlbumId":"nope"})"),
              "Lecture de l'album impossible : no rows returned by a query that expected to return at least one row");
}

// Home's albums are what the page took from the whole grid: the six added
// last (albums of the same second in grid order) and the grid's tracks per
// year.
TEST_F(LibraryBrowseTest, HomeAlbumsAreTheGridsSixNewestAndItsTracksPerYear) {
    artist("ar", "Ar");
    EXPECT_EQ(ok("get_home_albums", R"({"libraryId":1})"), json::parse(R"({"recent":[],"years":[]})"));
    // Nine albums: three of one second, two without a year, one of another library.
    const char* added[] = {"2026-03-01 10:00:00", "2026-05-01 10:00:00", "2026-05-01 10:00:00", "2025-06-01 10:00:00",
                           "2026-01-01 10:00:00", "2026-05-01 10:00:00", "2025-07-01 10:00:00", "2026-04-01 10:00:00"};
    const char* year[] = {"1991", "1999", "NULL", "2004", "1991", "NULL", "1987", "2004"};
    for (int i = 0; i < 8; ++i) {
        const std::string id = "h" + std::to_string(i);
        album(id, "t" + std::to_string(7 - i), "ar");
        sql("UPDATE library_albums SET year = " + std::string(year[i]) + ", created_at = '" + added[i] +
            "' WHERE id = '" + id + "'");
        for (int k = 0; k <= i % 3; ++k) {
            TrackRow t;
            t.id = id + "-" + std::to_string(k);
            t.title = t.id;
            t.album_id = id;
            track(t);
        }
    }
    library(2);
    album("elsewhere", "x", "ar", 2);

    const auto grid = ok("get_albums", R"({"libraryId":1,"missingCover":null})").as_array();
    std::vector<json::value> newest(grid.begin(), grid.end());
    std::stable_sort(newest.begin(), newest.end(), [](const json::value& a, const json::value& b) {
        return a.at("created_at").as_string() > b.at("created_at").as_string();
    });
    newest.resize(6);
    const auto home = ok("get_home_albums", R"({"libraryId":1})");
    EXPECT_EQ(home.at("recent"), json::value(json::array(newest.begin(), newest.end())));
    EXPECT_EQ(texts(home.at("recent"), "id"), (Strings{"h5", "h2", "h1", "h7", "h0", "h4"}));
    // 1991: h0 (1 track) + h4 (2); 1999: h1 (2); 2004: h3 (1) + h7 (2); 1987: h6 (1).
    EXPECT_EQ(home.at("years"), json::parse(R"([{"year":1987,"total_tracks":1},{"year":1991,"total_tracks":3},)"
                                            R"({"year":1999,"total_tracks":2},{"year":2004,"total_tracks":3}])"));
}

TEST_F(LibraryBrowseTest, AnUnreadableRowFailsTheWholeListWithItsPrefix) {
    artist("ar", "Ar");
    album("al", "Al", "ar");
    TrackRow t;
    t.id = "t";
    t.title = "t";
    t.album_id = "al";
    t.artist_id = "ar";
    t.duration = 1.0;
    track(t);
    TrackRow u = t;
    u.id = "u";
    u.path = "/music/u.flac";
    track(u);
    sql("UPDATE library_tracks SET rating = 'four' WHERE id = 'u'");
    sql("UPDATE artists SET name = x'4172' WHERE id = 'ar'");  // a name stored as a blob
    const struct {
        const char* command;
        const char* args;
        const char* prefix;
    } cases[] = {
        {"get_tracks", R"({"libraryId":1})", "Lecture des titres impossible : "},
        {"get_tracks_by_album", R"({"libraryId":1,"libraryAlbumId":"al"})", "Lecture des titres de l'album impossible : "},
        {"get_tracks_paginated", R"({"libraryId":1,"offset":0,"limit":10})", "Lecture des titres impossible : "},
        {"get_artists", R"({"libraryId":1})", "Lecture des artistes impossible : "},
        {"get_albums", R"({"libraryId":1})", "Lecture des albums impossible : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(error(c.command, c.args).rfind(c.prefix, 0), 0u);
    }
}

// ---- track lists ----------------------------------------------------------------

class TrackListTest : public LibraryBrowseTest {
protected:
    void SetUp() override {
        LibraryBrowseTest::SetUp();
        artist("ab", "abba");
        artist("be", "Beatles");
        album("x", "Xylo", "ab");
        album("y", "yellow", "be");
        struct {
            const char* id;
            const char* artist;
            const char* album;
            std::optional<std::int64_t> track, disc;
            std::optional<double> rating;
            const char* tags;
        } rows[] = {
            {"t1", "ab", "x", 1, 1, 4.5, R"({"mood":"calm","custom_tags":[["Ké","b"]]})"},
            {"t2", "ab", "x", 2, 1, {}, R"({"mood":"Angry","custom_tags":[["Ké","a"]]})"},
            {"t3", "ab", "x", 3, 2, 2.0, R"({"mood":"bright"})"},
            {"t4", "be", "y", {}, 1, 3.0, nullptr},
        };
        for (const auto& r : rows) {
            TrackRow t;
            t.id = r.id;
            t.title = std::string("Title ") + r.id;
            t.artist_id = r.artist;
            t.album_id = r.album;
            t.track_number = r.track;
            t.disc_number = r.disc;
            if (r.tags) t.tags = r.tags;
            if (std::string(r.id) == "t4") t.cache_track_number = 9;
            track(t);
            if (r.rating) sql("UPDATE library_tracks SET rating = " + std::to_string(*r.rating) + " WHERE id = '" + r.id + "'");
        }
    }

    Strings page_ids(std::string_view extra) {
        auto page = ok("get_tracks_paginated", std::string(R"({"libraryId":1,"offset":0,"limit":100)") +
                                                   std::string(extra) + "}");
        return texts(page.at("tracks"), "id");
    }
};

TEST_F(TrackListTest, WholeListsAreOrderedByArtistAlbumDiscTrackAndLeaveTagsOutOfTheLibraryList) {
    auto all = ok("get_tracks", R"({"libraryId":1})");
    EXPECT_EQ(texts(all, "id"), (Strings{"t4", "t1", "t2", "t3"}));  // "Beatles" < "abba" byte-wise
    EXPECT_EQ(all.as_array()[0].as_object().size(), 38u);
    for (const auto& t : all.as_array()) EXPECT_TRUE(t.at("tags").is_null());
    EXPECT_EQ(all.as_array()[0].at("track_number"), 9);  // the cache row's number shows through

    auto album = ok("get_tracks_by_album", R"({"libraryId":1,"libraryAlbumId":"x"})");
    EXPECT_EQ(texts(album, "id"), (Strings{"t1", "t2", "t3"}));
    EXPECT_FALSE(album.as_array()[0].at("tags").is_null());
    EXPECT_EQ(ok("get_tracks_by_album", R"({"libraryId":2,"libraryAlbumId":"x"})"), json::array());
    EXPECT_EQ(ok("get_tracks", R"({"libraryId":2})"), json::array());

    // The driver prints the same text as the in-process answer.
    EXPECT_EQ(invoke("get_tracks", R"({"libraryId":1})"), call("get_tracks", R"({"libraryId":1})"));
}

TEST_F(TrackListTest, PagesSortByEveryKindOfKeyWithTheDirectionOnTheLastTerm) {
    // `from`: ties before it come in the database's order, so only the ids
    // from there on are compared.
    const struct {
        const char* args;
        Strings ids;
        std::size_t from = 0;
    } cases[] = {
        {"", {"t1", "t2", "t3", "t4"}},                                       // artist NOCASE, album, disc, track
        {R"(,"sortDir":"desc")", {"t2", "t1", "t3", "t4"}},  // only the track number turns
        {R"(,"sortBy":"title","sortDir":"DESC")", {"t1", "t2", "t3", "t4"}},  // upper case is ascending
        {R"(,"sortBy":"title","sortDir":"desc")", {"t4", "t3", "t2", "t1"}},
        {R"(,"sortBy":"rating")", {"t3", "t4", "t1", "t2"}},  // unrated last
        {R"(,"sortBy":"rating","sortDir":"desc")", {"t1", "t4", "t3", "t2"}},
        {R"(,"sortBy":"track_number")", {"t4", "t1", "t2", "t3"}},  // own NULL first despite the cache's 9
        {R"(,"sortBy":"tag:mood")", {"t4", "t2", "t3", "t1"}},     // NOCASE: Angry < bright < calm
        {R"(,"sortBy":"tag:custom:Ké")", {"t3", "t4", "t2", "t1"}, 2},
        {R"(,"sortBy":"tag:custom:","sortDir":"desc")", {"t1", "t2", "t3", "t4"}, 4},  // all NULL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto ids = page_ids(c.args);
        ASSERT_EQ(ids.size(), 4u);
        EXPECT_EQ(Strings(ids.begin() + c.from, ids.end()), Strings(c.ids.begin() + c.from, c.ids.end()));
    }
    // Every key of the table is accepted.
    for (const char* key : {"title", "artist", "album", "album_artist", "genre", "year", "index", "track_number",
                            "disc_number", "duration", "bitrate", "sample_rate", "bits_per_sample", "channels",
                            "audio_format", "quality", "file_size", "extension", "filename", "path", "rating",
                            "play_count", "last_played_at", "date", "created_at"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(page_ids(std::string(R"(,"sortBy":")") + key + "\"").size(), 4u);
    }
    // A key the table does not offer is refused, and never reaches the SQL.
    for (const char* key : {"cover", "", "lt.id", "title; DROP TABLE library_tracks", "TITLE"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(error("get_tracks_paginated",
                        std::string(R"({"libraryId":1,"offset":0,"limit":5,"sortBy":")") + key + "\"}"),
                  std::string("Tri inconnu : « ") + key + " ».");
    }
    // A tag key that makes no JSON path fails the page.
    EXPECT_EQ(error("get_tracks_paginated", R"({"libraryId":1,"offset":0,"limit":5,"sortBy":"tag:["})")
                  .rfind("Lecture des titres impossible : ", 0),
              0u);
}

TEST_F(TrackListTest, APageWithoutTagsIsThePageWithItsTagDocumentsNull) {
    // Both ways of choosing the rows (a kept order, or a filter), sorted by
    // a tag too: the same rows, members and total, only the tags left out.
    for (const char* extra : {"", R"(,"sortBy":"tag:mood","sortDir":"desc")", R"(,"filter":"Title","sortBy":"title")",
                              R"(,"offset":1,"limit":2,"sortBy":"rating")"}) {
        SCOPED_TRACE(extra);
        const std::string args = std::string(R"({"libraryId":1,"offset":0,"limit":100)") + extra;
        auto whole = ok("get_tracks_paginated", args + "}");
        auto lean = ok("get_tracks_paginated", args + R"(,"withoutTags":true})");
        EXPECT_EQ(ok("get_tracks_paginated", args + R"(,"withoutTags":false})"), whole);
        ASSERT_FALSE(whole.at("tracks").as_array().empty());
        EXPECT_TRUE(std::ranges::any_of(whole.at("tracks").as_array(), [](const json::value& t) { return !t.at("tags").is_null(); }));
        for (auto& t : whole.at("tracks").as_array()) t.as_object()["tags"] = nullptr;
        EXPECT_EQ(lean, whole);
    }
}

TEST_F(TrackListTest, APageWrittenStraightFromItsStatementIsItsRecordsText) {
    // The page's rows hold texts, numbers, nulls and tags: the text written
    // from the statement must be the records' own, for both ways of choosing
    // the rows (a kept order, or a filter), every offered key, both ways.
    namespace repo = repository::library;
    const char* keys[] = {"title", "artist", "album", "album_artist", "genre", "year", "index", "track_number",
                          "disc_number", "duration", "bitrate", "sample_rate", "bits_per_sample", "channels",
                          "audio_format", "quality", "file_size", "extension", "filename", "path", "rating",
                          "play_count", "last_played_at", "date", "created_at", "tag:mood", "tag:custom:Ké"};
    int rows = 0;
    for (const char* key : keys)
        for (const char* dir : {"asc", "desc"})
            for (const std::optional<std::string>& filter : {std::optional<std::string>{}, std::optional<std::string>{"title"}})
                for (const std::int64_t offset : {0, 1, 9}) {
                    SCOPED_TRACE(std::string(key) + " " + dir + (filter ? " filtered" : "") + " from " + std::to_string(offset));
                    repo::TrackPageQuery query;
                    query.library_id = 1;
                    query.offset = offset;
                    query.limit = 3;
                    query.sort_by = key;
                    query.sort_dir = dir;
                    query.filter = filter;
                    const auto records = repo::list_track_page(pool(), query);
                    EXPECT_EQ(repo::list_track_page_json(pool(), query), entity::record::to_json_text(records));
                    rows += static_cast<int>(records.size());
                }
    EXPECT_GT(rows, 200);
    // The command's answer is the page record's text.
    entity::TrackPage page;
    page.total = 4;
    repo::TrackPageQuery query;
    query.library_id = 1;
    query.limit = 100;
    page.tracks = repo::list_track_page(pool(), query);
    const auto answer = ok("get_tracks_paginated", R"({"libraryId":1,"offset":0,"limit":100})");
    EXPECT_EQ(answer, json::parse(entity::record::to_json_text(page)));
    EXPECT_EQ(json::serialize(answer).rfind("{\"tracks\":[", 0), 0u);
}

// Date-times and numbers written from the statement are the records' own
// text for every form the catalogue may hold them in: SQLite's and RFC 3339
// texts with and without seconds, fraction or zone, an offset, a leap
// second, seconds since 1970, a Julian day, NULL; whole and fractional
// durations. For pages (two orders) and for each track's details.
TEST_F(TrackListTest, EveryStoredFormOfADateTimeOrNumberIsWrittenAsItsRecordWritesIt) {
    namespace repo = repository::library;
    const std::vector<std::string> times = {
        "'2026-03-01 10:20:30'",       "'2026-03-01T10:20:30.120Z'", "'2026-03-01 10:20:30.1234567891'",
        "'2026-03-01T10:20+02:00'",    "'2024-02-29 23:59:60'",      "'2026-03-01 10:20'",
        "'2026-03-01t10:20:30.000z'",  "1772360430",                 "2461000.25",
        "'2026-03-01 10:20:30.000001'", "NULL"};
    const std::vector<std::string> durations = {"215.0", "215.347", "NULL", "0.0", "1e15", "4"};
    const std::vector<std::string> ids = {"t1", "t2", "t3", "t4"};
    for (std::size_t round = 0; round < times.size(); ++round) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto at = [&](std::size_t shift) { return times[(round + i + shift) % times.size()]; };
            // Created and changed are never NULL where the catalogue writes them.
            const auto set = [&](std::size_t shift) { return at(shift) == "NULL" ? times[0] : at(shift); };
            sql("UPDATE library_tracks SET created_at = " + set(0) + ", updated_at = " + set(1) +
                ", last_played_at = " + at(2) + ", duration = " + durations[(round + i) % durations.size()] +
                " WHERE id = '" + ids[i] + "'");
            sql("UPDATE library_cache SET last_scanned_at = " + at(3) + " WHERE id = (SELECT cache_id FROM "
                "library_tracks WHERE id = '" + ids[i] + "')");
        }
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* key : {"created_at", "title"}) {
            repo::TrackPageQuery query;
            query.library_id = 1;
            query.limit = 10;
            query.sort_by = key;
            query.sort_dir = "asc";
            EXPECT_EQ(repo::list_track_page_json(pool(), query),
                      entity::record::to_json_text(repo::list_track_page(pool(), query)));
        }
        for (const auto& id : ids)
            EXPECT_EQ(repo::get_library_track_view_json(pool(), id),
                      entity::record::to_json_text(repo::get_library_track_view(pool(), id)));
    }
}

TEST_F(TrackListTest, PagesOfOneOrderNeverShareOrSkipATrackWhenKeysTie) {
    // Every track has the same year (none): only the tie-break orders them,
    // so the pages of one or two tracks must together be the whole list once.
    for (const char* args : {R"(,"sortBy":"year")", R"(,"sortBy":"year","sortDir":"desc")", R"(,"sortBy":"tag:custom:")"}) {
        SCOPED_TRACE(args);
        Strings paged;
        for (int offset = 0; offset < 4; offset += 1) {
            auto page = ok("get_tracks_paginated", R"({"libraryId":1,"limit":1,"offset":)" + std::to_string(offset) + args + "}");
            for (auto& id : texts(page.at("tracks"), "id")) paged.push_back(id);
        }
        EXPECT_EQ(paged, (Strings{"t1", "t2", "t3", "t4"}));
        auto two = texts(ok("get_tracks_paginated", R"({"libraryId":1,"limit":2,"offset":2)" + std::string(args) + "}").at("tracks"), "id");
        EXPECT_EQ(two, (Strings{"t3", "t4"}));
    }
}

TEST_F(TrackListTest, PagesCountTheFilteredTracksAndPassTheirBoundsThrough) {
    auto page = ok("get_tracks_paginated", R"({"libraryId":1,"offset":1,"limit":2})");
    EXPECT_EQ(texts(page.at("tracks"), "id"), (Strings{"t2", "t3"}));
    EXPECT_EQ(page.at("total"), 4);
    std::vector<std::string> keys;
    for (const auto& kv : page.as_object()) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (Strings{"tracks", "total"}));

    auto past = ok("get_tracks_paginated", R"({"libraryId":1,"offset":10,"limit":2})");
    EXPECT_EQ(past.at("tracks"), json::array());
    EXPECT_EQ(past.at("total"), 4);
    EXPECT_EQ(ok("get_tracks_paginated", R"({"libraryId":1,"offset":1,"limit":-1})").at("tracks").as_array().size(), 3u);
    EXPECT_EQ(ok("get_tracks_paginated", R"({"libraryId":1,"offset":-5,"limit":2})").at("tracks").as_array().size(), 2u);
}

TEST_F(TrackListTest, FiltersMatchTextQualityFavouritesGenreAndMissingCovers) {
    sql("UPDATE library_tracks SET title = 'Été 50%' WHERE id = 't1'");
    sql("UPDATE library_tracks SET title = 'été x' WHERE id = 't2'");
    sql("UPDATE library_cache SET thumbnail_path = '/c.jpg', genre = 'Rock', bits_per_sample = 24, "
        "sample_rate = 44100, audio_format = 'flac' WHERE title = 'Title t3'");
    sql("UPDATE library_cache SET bits_per_sample = 16, sample_rate = 96000, genre = 'rock; pop' WHERE title = 'Title t4'");
    sql("UPDATE library_cache SET bits_per_sample = 16, sample_rate = 48000, audio_format = 'mp3' WHERE title = 'Title t1'");
    TrackRow bare;
    bare.id = "t5";
    bare.title = "bare";
    bare.with_cache = false;
    track(bare);
    sql("INSERT INTO profil (id, name) VALUES (2, 'Autre')");
    sql("INSERT INTO track_liked (profil_id, path) VALUES (1, '/music/t3.flac'), (2, '/music/t4.flac')");

    const struct {
        const char* args;
        Strings ids;
    } cases[] = {
        {R"(,"filter":"")", {"t1", "t2", "t3", "t4", "t5"}},
        {R"(,"filter":"ABBA")", {"t1", "t2", "t3"}},
        {R"(,"filter":"yell")", {"t4"}},
        {R"(,"filter":"%")", {"t1"}},            // a character of the title, not a wildcard
        {R"(,"filter":"0%")", {"t1"}},
        {R"(,"filter":"0_")", {}},
        {R"(,"filter":"_")", {}},
        {R"(,"filter":"été")", {"t1", "t2"}},    // folded as the search folds: case and accents
        {R"(,"filter":"ÉTÉ")", {"t1", "t2"}},
        {R"(,"filter":"ete")", {"t1", "t2"}},
        {R"(,"filter":"ete 50")", {"t1"}},
        {R"(,"filter":"é 50%")", {"t1"}},        // the "%" looked for as typed among the index's hits
        {R"(,"filter":"é 50_")", {}},
        {R"(,"filter":"ab")", {"t1", "t2", "t3"}},  // two letters: below the index's trigrams, still folded
        {R"(,"filter":"ÉT")", {"t1", "t2"}},
        {R"(,"filter":"abba  ")", {"t1", "t2", "t3"}},
        {R"(,"missingCover":true)", {"t1", "t2", "t4", "t5"}},  // t5 has no cache row
        {R"(,"quality":"hires")", {"t3", "t4"}},
        {R"(,"quality":"HIRES")", {"t1", "t2", "t3", "t4", "t5"}},
        {R"(,"quality":"lossless")", {"t3"}},
        {R"(,"favorites":true)", {"t3"}},
        {R"(,"genre":"rock")", {"t3"}},
        {R"(,"genre":"rock","quality":"hires","filter":"t")", {"t3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto page = ok("get_tracks_paginated",
                       std::string(R"({"libraryId":1,"offset":0,"limit":100,"sortBy":"title")") + c.args + "}");
        EXPECT_EQ(texts(page.at("tracks"), "id"), c.ids);
        EXPECT_EQ(page.at("total"), static_cast<std::int64_t>(c.ids.size()));
    }
}

// The index's texts are held for the filter's keystrokes: read once, again
// only after a change of the catalogue's shape (a rating changes none), and
// not while the index is behind the catalogue.
TEST_F(TrackListTest, TheFilterReadsTheIndexsTextsOncePerShapeAndNotWhileTheIndexIsBehind) {
    namespace repo = repository::library;
    repo::testing::forget_filter_corpus();
    // Every text's page read from its hits (as past the bound of hits a
    // statement starts from).
    repo::testing::set_hit_driven_most(0);
    repo::testing::read_filter_corpus_on_call(true);
    const auto found = [&](const char* filter) {
        const json::value page =
            ok("get_tracks_paginated", json::serialize(json::object{{"libraryId", 1}, {"offset", 0}, {"limit", 100},
                                                                    {"sortBy", "title"}, {"filter", filter}}));
        return texts(page.at("tracks"), "id");
    };
    const std::int64_t before = repo::testing::filter_corpus_readings();
    EXPECT_EQ(found("abba"), (Strings{"t1", "t2", "t3"}));
    EXPECT_EQ(found("yel"), (Strings{"t4"}));
    EXPECT_EQ(found("t"), (Strings{"t1", "t2", "t3", "t4"}));
    EXPECT_EQ(repo::testing::filter_corpus_readings(), before + 1);
    ok("set_track_rating", R"({"trackId":"t2","rating":5})");
    EXPECT_EQ(found("abba"), (Strings{"t1", "t2", "t3"}));
    EXPECT_EQ(repo::testing::filter_corpus_readings(), before + 1);
    sql("UPDATE library_tracks SET title = 'Yellowish', title_normalized = 'yellowish' WHERE id = 't2'");
    EXPECT_EQ(found("yel"), (Strings{"t4", "t2"}));
    EXPECT_EQ(repo::testing::filter_corpus_readings(), before + 2);
    // While rows wait to be folded (the page's call folds them first; a
    // writer holding the database can leave them) the texts are not read:
    // the index is read as it stands.
    sql("UPDATE library_tracks SET title = 'Zephyr', title_normalized = 'zephyr' WHERE id = 't3'");
    EXPECT_EQ(repo::folded_filter_hits(pool(), 1, "zephyr"), std::nullopt);
    EXPECT_EQ(repo::testing::filter_corpus_readings(), before + 2);
    EXPECT_EQ(found("zephyr"), (Strings{"t3"}));
    const std::int64_t t3 = pool().fetch_one("SELECT rowid AS r FROM library_tracks WHERE id = 't3'").get_int("r");
    EXPECT_EQ(repo::folded_filter_hits(pool(), 1, "zephyr"), (std::vector<std::int64_t>{t3}));
    EXPECT_EQ(repo::testing::filter_corpus_readings(), before + 3);

    // Off the call: a keystroke after a change is answered by the index
    // while the texts are read on the blocking pool, the next from them.
    repo::testing::read_filter_corpus_on_call(false);
    sql("UPDATE library_tracks SET title = 'Zest', title_normalized = 'zest' WHERE id = 't3'");
    EXPECT_EQ(found("zest"), (Strings{"t3"}));
    repo::testing::wait_for_filter_corpus();
    EXPECT_EQ(repo::testing::filter_corpus_readings(), before + 4);
    EXPECT_EQ(repo::folded_filter_hits(pool(), 1, "zest"), (std::vector<std::int64_t>{t3}));
    EXPECT_EQ(found("zest"), (Strings{"t3"}));
    EXPECT_EQ(repo::testing::filter_corpus_readings(), before + 4);
    repo::testing::set_hit_driven_most(-1);
}

TEST_F(TrackListTest, HostileTextIsBoundAndAnOverlongFilterIsReadFromItsFirstCharacters) {
    for (std::string hostile : {std::string("' OR 1=1 --"), std::string("\"; DROP TABLE library_tracks; --"),
                                std::string("\\"), std::string("q\0q", 3), std::string("%' OR '%'='")}) {
        SCOPED_TRACE(hostile);
        json::object args{{"libraryId", 1}, {"offset", 0}, {"limit", 10}, {"filter", hostile}, {"genre", hostile},
                          {"sortBy", "tag:" + hostile}, {"quality", hostile}};
        std::string answer = call("get_tracks_paginated", json::serialize(args));
        // Either no match or a refused JSON path, never a changed statement.
        if (answer.rfind("ok:", 0) == 0)
            EXPECT_EQ(json::parse(answer.substr(3)).at("total"), 0);
        else
            EXPECT_EQ(answer.rfind("Lecture des titres impossible : ", 0), 0u) << answer;
    }
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_tracks"), "4\n");

    // An overlong filter is read from its first characters, as the search
    // reads them: it finds what they find instead of failing.
    for (const std::string& overlong : {std::string(50'001, 'a'), "abba" + std::string(50'000, '%'),
                                        std::string(50'001, '%')}) {
        json::object args{{"libraryId", 1}, {"offset", 0}, {"limit", 10}, {"filter", overlong}};
        EXPECT_EQ(ok("get_tracks_paginated", json::serialize(args)).at("total"), 0) << overlong.substr(0, 8);
    }
}

TEST_F(TrackListTest, ArgumentsOfTheWrongTypeAreRefusedByTheDispatch) {
    for (const char* args : {R"({"libraryId":"1"})", R"({"libraryId":1.5})", R"({})"}) {
        SCOPED_TRACE(args);
        std::string answer = error("get_albums", args);
        EXPECT_NE(answer.find("get_albums"), std::string::npos) << answer;
    }
    EXPECT_NE(error("get_albums", R"({"libraryId":1,"missingCover":"yes"})").find("missingCover"), std::string::npos);
}

}  // namespace
}  // namespace tavrelo::test
