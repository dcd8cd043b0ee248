/*
 * Runs the Deezer search helpers against a loopback server with canned answers, so that parsing
 * and failure reporting are checked without the real service. In the first test each case's search
 * text travels in the request address, the handler cuts it back out and picks the answer, and the
 * url and failure that come back are compared. The second test has a handler of its own, with one
 * mixed list of hits and two refused searches. The last checks address building and status text
 * with no server at all.
 */
#include "helper/library/deezer.hpp"

#include <gtest/gtest.h>

#include <map>

#include "helper/library/image_fetch.hpp"
#include "support/loopback_http_server.hpp"

namespace lib = tavrelo::helper::library;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

namespace {

// Canned answers by the search text (the "q" of the query).
const std::map<std::string, std::pair<int, std::string>> kAnswers = {
    {"big", {200, R"({"data":[{"cover_xl":null,"cover_big":"http://img/big.jpg","cover_medium":"http://img/m.jpg"}]})"}},
    {"medium", {200, R"({"data":[{"cover_medium":"http://img/m.jpg"},{"cover_xl":"http://img/second.jpg"}]})"}},
    {"placeholder", {200, R"({"data":[{"picture_xl":"https://e/images/artist//1000x1000.jpg","picture_big":"http://ok"}]})"}},
    {"empty-id", {200, R"({"data":[{"picture_xl":"https://e/images/artist/d41d8cd98f00b204e9800998ecf8427e/1.jpg"}]})"}},
    {"blank", {200, R"({"data":[{"cover_xl":""}]})"}},
    {"none", {200, R"({"data":[]})"}},
    {"nodata", {200, R"({"total":0})"}},
    {"notarray", {200, R"({"data":{"cover_xl":"x"}})"}},
    {"quota", {200, R"({"error":{"type":"Exception","message":"Quota limit exceeded","code":4}})"}},
    {"limited", {429, "slow down"}},
    {"limitedjson", {429, R"({"data":[]})"}},
    {"garbage", {200, "<html>"}},
    {"missing", {404, "{}"}},
};

// The text is whatever stands between "?q=" and "&limit=", so the limit has to follow the query.
// In "/search/album?q=big&limit=1" q is 13 and amp is 19: the text starts at 16 and is 19 - 13 - 3
// = 3 long. It is compared undecoded, so the keys must be texts that percent-encoding leaves
// alone.
void deezer(const SeenRequest& r, LoopbackConnection& c) {
    const auto q = r.target.find("?q=");
    const auto amp = r.target.find("&limit=");
    if (q == std::string::npos || amp == std::string::npos) return c.respond(400, "bad");
    const auto it = kAnswers.find(r.target.substr(q + 3, amp - q - 3));
    // An unknown text gets the same answer as "none", so a new case must spell its key the same
    // way in both tables.
    if (it == kAnswers.end()) return c.respond(200, R"({"data":[]})");
    c.respond(it->second.first, it->second.second, {{"Content-Type", "application/json"}});
}

// Null in "big" is passed over for the next field, while the empty string in "blank" counts as
// found and is returned. Only the first hit counts: "medium" does not move on to the second hit's
// larger cover. A placeholder portrait ends the search with nothing, even with a usable smaller
// field beside it.
TEST(Deezer, FirstImageUrlTakesTheFirstHitsPreferredField) {
    LoopbackHttpServer server(deezer);
    const auto client = lib::image_http_client(5);
    struct Case {
        const char* text;
        const std::vector<std::string>* fields;
        // Both values unset means that the service answered but had no image to offer; a set
        // failure means that the search itself went wrong.
        std::optional<std::string> url;
        std::optional<std::string> failure;
    } cases[] = {
        {"big", &lib::kAlbumCoverFields, "http://img/big.jpg", std::nullopt},
        {"medium", &lib::kAlbumCoverFields, "http://img/m.jpg", std::nullopt},
        {"placeholder", &lib::kPortraitFields, std::nullopt, std::nullopt},
        {"empty-id", &lib::kPortraitFields, std::nullopt, std::nullopt},
        {"blank", &lib::kAlbumCoverFields, "", std::nullopt},
        {"none", &lib::kAlbumCoverFields, std::nullopt, std::nullopt},
        {"nodata", &lib::kAlbumCoverFields, std::nullopt, std::nullopt},
        {"notarray", &lib::kAlbumCoverFields, std::nullopt, std::nullopt},
        {"quota", &lib::kAlbumCoverFields, std::nullopt,
         R"(Deezer : {"code":4,"message":"Quota limit exceeded","type":"Exception"})"},
        {"limited", &lib::kAlbumCoverFields, std::nullopt, "HTTP 429 Too Many Requests"},
        {"missing", &lib::kAlbumCoverFields, std::nullopt, "HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        const auto got = lib::deezer_first_image_url(client, lib::deezer_search_url(server.base(), "album", c.text, 1), *c.fields);
        EXPECT_EQ(got.url, c.url) << c.text;
        EXPECT_EQ(got.failure, c.failure) << c.text;
    }
    // Only the presence of a failure is checked for a body that is not JSON; its wording is left
    // open.
    const auto garbage = lib::deezer_first_image_url(client, lib::deezer_search_url(server.base(), "album", "garbage", 1),
                                                     lib::kAlbumCoverFields);
    EXPECT_TRUE(garbage.failure.has_value());
    // Nothing is expected to listen on port 1, so the connection fails before there is any HTTP
    // status to report.
    EXPECT_TRUE(lib::deezer_first_image_url(client, "http://127.0.0.1:1/search/album?q=a&limit=1", lib::kAlbumCoverFields)
                    .failure.has_value());
}

TEST(Deezer, CandidatesKeepCompleteHitsInOrder) {
    LoopbackHttpServer server([](const SeenRequest& r, LoopbackConnection& c) {
        // The longer text has to be tested first, because "q=limited" is also found inside
        // "q=limitedjson".
        if (r.target.find("q=limitedjson") != std::string::npos) return c.respond(429, R"({"error":{"code":4}})");
        if (r.target.find("q=limited") != std::string::npos) return c.respond(429, "no json");
        c.respond(200, R"({"data":[
            {"title":"A","artist":{"name":"X"},"cover_medium":"m1","cover_xl":"xl1"},
            {"title":"B","cover_medium":"m2","cover_xl":null,"cover_big":"big2"},
            {"title":"C","cover_xl":"xl3"},
            {"title":4,"cover_medium":"m4","cover_xl":"xl4"},
            "not an object",
            {"title":"","cover_medium":"","cover_big":""}]})");
    });
    const auto client = lib::image_http_client(5);
    const auto hits = lib::search_deezer_cover_candidates(client, lib::deezer_search_url(server.base(), "album", "q", 12));
    // Hit C has no cover_medium and is left out: if it were kept it would stand third, but the
    // third title is empty. Hit B shows that a missing artist becomes an empty string and that a
    // null cover_xl gives way to cover_big.
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].title, "A");
    EXPECT_EQ(hits[0].artist, "X");
    EXPECT_EQ(hits[0].cover_small, "m1");
    EXPECT_EQ(hits[0].cover_xl, "xl1");
    EXPECT_EQ(hits[1].artist, "");
    EXPECT_EQ(hits[1].cover_xl, "big2");
    EXPECT_EQ(hits[2].title, "");
    EXPECT_EQ(server.requests().front().target, "/search/album?q=q&limit=12");

    // Unlike deezer_first_image_url, this search does not report the 429: the body decides. Text
    // that is not JSON raises a parse error, and JSON without a "data" list gives no hits.
    try {
        lib::search_deezer_cover_candidates(client, lib::deezer_search_url(server.base(), "album", "limited", 12));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("JSON parse error: ")) << e.what();
    }
    EXPECT_TRUE(
        lib::search_deezer_cover_candidates(client, lib::deezer_search_url(server.base(), "album", "limitedjson", 12)).empty());
    try {
        // A failed connection carries another prefix than an unreadable answer, so the two can be
        // told apart.
        lib::search_deezer_cover_candidates(client, "http://127.0.0.1:1/search/album?q=a&limit=1");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Deezer API error: ")) << e.what();
    }
}

TEST(Deezer, SearchTextsArePercentEncoded) {
    EXPECT_EQ(lib::deezer_search_url("http://h", "artist", "AC/DC", 1), "http://h/search/artist?q=AC%2FDC&limit=1");
    // 599 has no standard reason phrase, so a fixed placeholder follows the number.
    EXPECT_EQ(lib::status_line(599), "599 <unknown status code>");
}

}  // namespace
