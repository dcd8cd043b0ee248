// The Deezer metadata client over recorded answers: its request's errors and
// pace, the album and track look-ups, the searches and the hit readers.

#include "core/metadata/deezer.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <deque>
#include <map>

#include "core/metadata/virtual_clock.hpp"

namespace mb = tavrelo::core::metadata;
namespace json = boost::json;
using tavrelo::entity::record::to_json_text;

namespace {

using tavrelo::test::VirtualClock;

// Answers by URL; an unknown one is a transport failure.
struct Scripted {
    VirtualClock clock;
    // Initialized from clock, which therefore has to be declared first. The clients made here
    // share it, so the pace runs on from one client to the next.
    mb::Pacer pacer{clock, std::chrono::milliseconds(150)};
    std::map<std::string, mb::HttpReply> replies;
    std::vector<std::string> urls;
    mb::DeezerClient client() {
        // The lambda keeps this, so the Scripted object must outlive its clients and stay where it
        // is. URLs are recorded before the look-up, so refused ones are in the list too.
        return mb::DeezerClient("http://dz.test/", [this](const std::string& url) -> std::variant<mb::HttpReply, std::string> {
            urls.push_back(url);
            auto it = replies.find(url);
            if (it == replies.end()) return std::string("Connection refused");
            return it->second;
        }, pacer);
    }
    // Runs the call on a client of its own, but with the same replies, URL list and pacer, and
    // gives back the error's text for comparison. Exceptions of other types pass through.
    std::string error_of(const std::function<void(mb::DeezerClient&)>& call) {
        auto c = client();
        try {
            call(c);
        } catch (const mb::DeezerError& e) {
            return e.what();
        }
        return "no error";
    }
};

// Entries with different gaps: the second track has no title, the third a string id, a negative
// duration and no position, the fourth a fractional duration and a position beyond 16 bits.
constexpr const char* kAlbum = R"({"id":42,"title":"Discovery","artist":{"name":"Daft Punk"},"release_date":"2001-03-07",
  "genres":{"data":[{"name":"electro"},{"name":"dance"}]},"cover_big":"http://img/big","cover_medium":"http://img/m",
  "tracks":{"data":[{"id":1,"title":"One More Time","duration":320,"track_position":1,"disk_number":1,"artist":{"name":"Daft Punk"}},
                    {"id":2,"duration":212},
                    {"id":"3","title":"Digital Love","duration":-1,"artist":{}},
                    {"id":4,"title":"Harder","duration":224.5,"track_position":70000,"disk_number":2}]}})";

// An error object in the body makes a request fail: its message is used if there is one, a fixed
// text otherwise, and a null error is ignored. A refused connection and a body that is not JSON
// have texts of their own.
TEST(DeezerRequest, ErrorsStatusesAndPace) {
    Scripted s;
    s.replies["http://dz.test/a"] = {500, R"({"data":[]})"};
    s.replies["http://dz.test/b"] = {200, R"({"error":{"type":"DataException","code":800}})"};
    s.replies["http://dz.test/c"] = {200, R"({"error":{"message":"no data"}})"};
    s.replies["http://dz.test/d"] = {200, "<html>"};
    s.replies["http://dz.test/e"] = {200, R"({"error":null,"ok":1})"};
    auto c = s.client();
    EXPECT_TRUE(c.request("http://dz.test/a").is_object());  // the status is not looked at
    EXPECT_EQ(s.error_of([](auto& c) { c.request("http://dz.test/b"); }), "Deezer : erreur inconnue");
    EXPECT_EQ(s.error_of([](auto& c) { c.request("http://dz.test/c"); }), "Deezer : no data");
    EXPECT_TRUE(s.error_of([](auto& c) { c.request("http://dz.test/d"); }).starts_with("Réponse Deezer illisible : "));
    EXPECT_EQ(s.error_of([](auto& c) { c.request("http://dz.test/z"); }), "Deezer injoignable : Connection refused");
    EXPECT_EQ(c.request("http://dz.test/e").as_object().at("ok").as_int64(), 1);
    // Back to back, each waited the whole interval; after 100 ms, the rest.
    const std::vector<std::chrono::milliseconds> expected(5, std::chrono::milliseconds(150));
    // Six requests ran, counting the failed ones, and the first did not wait: that leaves five
    // pauses.
    EXPECT_EQ(s.clock.pauses, expected);
    s.clock.advance(std::chrono::milliseconds(100));
    c.request("http://dz.test/a");
    EXPECT_EQ(s.clock.pauses.back(), std::chrono::milliseconds(50));
}

TEST(DeezerAlbum, CondensesTheAlbumAndItsTracks) {
    Scripted s;
    s.replies["http://dz.test/album/42"] = {200, kAlbum};
    auto c = s.client();
    const auto album = c.fetch_album("+0042");
    // The id is read as a number, so the sign and the leading zeros are gone from the URL.
    EXPECT_EQ(s.urls.back(), "http://dz.test/album/42");
    // The untitled second track is dropped, yet the third keeps key 3, its place in the answer,
    // and gets position 3 and disc 1 for want of its own. The string id becomes empty, the
    // durations -1 and 224.5 become 0, and position 70000 is cut to 16 bits: 70000 - 65536 = 4464.
    // The first of the two genres is taken.
    EXPECT_EQ(to_json_text(album),
              R"({"id":"42","title":"Discovery","artist":"Daft Punk","tracks":[)"
              R"({"key":1,"position":1,"disc":1,"title":"One More Time","artist":"Daft Punk","duration":320,"composer":null,"id":"1"},)"
              R"({"key":3,"position":3,"disc":1,"title":"Digital Love","artist":"","duration":0,"composer":null,"id":""},)"
              R"({"key":4,"position":4464,"disc":2,"title":"Harder","artist":"","duration":0,"composer":null,"id":"4"}],)"
              R"("year":"2001","genre":"electro","cover_url":"http://img/big"})");
    // Letters, blanks, an empty text, a lone sign and a number beyond 64 bits are refused, and the
    // message repeats the text as given.
    for (const char* bad : {"4a2", " 42", "42 ", "", "+", "99999999999999999999"})
        EXPECT_EQ(s.error_of([&](auto& c) { c.fetch_album(bad); }), std::string("Identifiant Deezer invalide : ") + bad);
}

TEST(DeezerTrack, ValuesWithAndWithoutTheirAlbum) {
    Scripted s;
    s.replies["http://dz.test/album/42"] = {200, kAlbum};
    s.replies["http://dz.test/track/7"] = {200, R"({"title":"Harder","artist":{"name":"DP"},"track_position":4,"disk_number":1,
        "album":{"id":42,"title":"Discovery"}})"};
    // Has its own release date and cover but no artist and no disc, to show what stays empty or
    // null when the album cannot help.
    s.replies["http://dz.test/track/8"] = {200, R"({"title":"Lost","release_date":"2010-01-01","track_position":2,
        "album":{"id":43,"title":"Gone","cover_big":"http://img/b8"}})"};
    auto c = s.client();
    // Title, artist and the track and disc numbers come from the track; album artist, year, genre,
    // total and cover come from the fetched album. The total is 3, not 4, because the untitled
    // entry of kAlbum does not count.
    EXPECT_EQ(to_json_text(c.track_values("7")),
              R"({"title":"Harder","artist":"DP","album":"Discovery","album_artist":"Daft Punk","year":"2001",)"
              R"("genre":"electro","track_number":4,"total_tracks":3,"disc_number":1,"composer":null,"cover":"http://img/big"})");
    // The album look-up fails (album 43 unreachable): the track's own values.
    EXPECT_EQ(to_json_text(c.track_values("8")),
              R"({"title":"Lost","artist":"","album":"Gone","album_artist":null,"year":"2010","genre":null,)"
              R"("track_number":2,"total_tracks":null,"disc_number":null,"composer":null,"cover":"http://img/b8"})");
}

TEST(DeezerSearch, HitsAreDecodedAndBadOnesDropped) {
    Scripted s;
    // A hit needs an integer id and a title: the string id, the real 44.0 and the untitled 45 are
    // dropped, while -46 stays, its track count of -2 becoming 0. The & of the search text has to
    // be escaped in the URL, or it would start another parameter.
    s.replies["http://dz.test/search/album?q=daft%20punk%20%26%20co&limit=8"] = {200, R"({"data":[
        {"id":42,"title":"Discovery","artist":{"name":"Daft Punk"},"cover_medium":"http://m","nb_tracks":14},
        {"id":"43","title":"string id"},{"id":44.0,"title":"real id"},{"id":45},
        {"id":-46,"title":"Neg","nb_tracks":-2}]})"};
    // 18446744073709551615 is an integer but lies above the signed 64-bit range, so that hit is
    // dropped. The hit without artist, album and duration stays, with empty texts and 0.
    s.replies["http://dz.test/search/track?q=one&limit=2"] = {200, R"({"data":[
        {"id":1,"title":"One","duration":320,"artist":{"name":"DP"},"album":{"title":"Discovery","cover_medium":"http://m"}},
        {"id":18446744073709551615,"title":"huge id"},{"id":2,"title":"Two"}]})"};
    // An answer without data gives an empty list, not an error.
    s.replies["http://dz.test/search/album?q=none&limit=8"] = {200, R"({"total":0})"};
    auto c = s.client();
    EXPECT_EQ(to_json_text(c.search_albums("daft punk & co", 8)),
              R"([{"id":"42","title":"Discovery","artist":"Daft Punk","cover":"http://m","track_count":14,"detail":null},)"
              R"({"id":"-46","title":"Neg","artist":"","cover":null,"track_count":0,"detail":null}])");
    EXPECT_EQ(to_json_text(c.search_tracks("one", 2)),
              R"([{"id":"1","title":"One","artist":"DP","album":"Discovery","cover":"http://m","duration":320},)"
              R"({"id":"2","title":"Two","artist":"","album":"","cover":null,"duration":0}])");
    EXPECT_TRUE(c.search_albums("none", 8).empty());
}

TEST(DeezerCoverHits, NeedATitleAThumbnailAndALargeImage) {
    // The thumbnail is cover_medium; the large image is cover_xl, with cover_big as its
    // substitute. A missing artist becomes an empty text and does not drop the hit.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"title":"T","artist":{"name":"A"},"cover_medium":"m","cover_xl":"xl","cover_big":"big"})",
         R"({"title":"T","artist":"A","cover_small":"m","cover_xl":"xl"})"},
        {R"({"title":"T","cover_medium":"m","cover_big":"big"})", R"({"title":"T","artist":"","cover_small":"m","cover_xl":"big"})"},
        {R"({"title":"T","cover_medium":"m"})", "none"},
        {R"({"title":"T","cover_xl":"xl"})", "none"},
        {R"({"cover_medium":"m","cover_xl":"xl"})", "none"},
    };
    for (auto [hit, want] : cases) {
        const auto got = mb::decode_deezer_cover_search(json::parse(hit));
        EXPECT_EQ(got ? to_json_text(*got) : std::string("none"), want) << hit;
    }
}

}  // namespace
