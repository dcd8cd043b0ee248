// The station directory client: station objects into grouped stations, the
// small shared rules, and the requests with their fail-over against servers
// of the test's own.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/radio/directory.hpp"
#include "support/loopback_http_server.hpp"

namespace tavrelo::test {
namespace {

using namespace core::radio;
namespace json = boost::json;

// Malformed text throws in the parser here, before the grouping is reached.
std::vector<entity::RadioResult> group(std::string_view text) { return stations_from_directory_json(json::parse(text)); }

TEST(RadioDirectory, SharedRules) {
    // The code is put in upper case but not trimmed: " fr" is refused and not repaired.
    EXPECT_EQ(directory_country_code("fr"), "FR");
    for (std::string_view bad : {"fra", "f1", " fr", ""}) EXPECT_FALSE(directory_country_code(bad)) << bad;
    // The match ignores case and covers several names of the same codec family; plain AAC and an
    // absent codec are not marked.
    const std::pair<std::optional<std::string>, bool> reduced[] = {
        {"HE-AAC", true}, {"AAC+", true}, {"aacp", true}, {"AAC", false}, {std::nullopt, false}};
    for (const auto& [codec, flag] : reduced) EXPECT_EQ(mark_reduced_quality(codec), flag) << codec.value_or("-");
    // Both commas and semicolons separate tags. The bitrate, the empty entry and "radio" are
    // dropped, and the result ends at six tags, without "dance".
    EXPECT_EQ(directory_station_tags("Pop, ROCK,128kbps,,radio,jazz;70s,80s,90s,dance"),
              (std::vector<std::string>{"pop", "rock", "jazz", "70s", "80s", "90s"}));
}

TEST(RadioDirectory, StationObjects) {
    // One object that exercises the clean-up of each field: the address and name are trimmed, a
    // bitrate of 0 counts as absent, a homepage without a scheme is dropped, and so is the tag
    // "live".
    auto one = decode_directory_station(json::parse(R"({"url_resolved":" https://s.example/a.M3U8 ","name":" A ",
        "codec":"UNKNOWN","bitrate":0,"homepage":"www.a","favicon":"https://a/logo.png","countrycode":"fr",
        "stationuuid":"u1","tags":"Jazz,live"})"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->stream_url, "https://s.example/a.M3U8");
    EXPECT_EQ(one->name, "A");
    // With the codec given as UNKNOWN, the .M3U8 ending of the address decides, whatever its case.
    EXPECT_EQ(one->codec, "HLS");
    EXPECT_FALSE(one->reduced_quality);
    EXPECT_FALSE(one->bitrate);
    EXPECT_FALSE(one->homepage);
    EXPECT_EQ(one->favicon, "https://a/logo.png");
    // Decoding keeps the code as the directory wrote it; the upper-case form belongs to
    // directory_country_code().
    EXPECT_EQ(one->country_code, "fr");
    EXPECT_EQ(one->tags, (std::vector<std::string>{"jazz"}));

    // The first object is skipped although its "url" is usable: a resolved address that is present
    // but not http does not fall back. The others lack a name, lack a web address, or are no
    // object at all.
    for (std::string_view skipped : {R"({"url_resolved":"ftp://x/a","url":"http://x/a","name":"A"})",
                                     R"({"url":"http://x/a"})", R"({"url":"htt","name":"A"})", "[1]"})
        EXPECT_FALSE(decode_directory_station(json::parse(skipped))) << skipped;
    // An empty url_resolved, unlike a wrong one, gives way to url. A negative bitrate is treated
    // as absent, like 0.
    auto fallback = decode_directory_station(json::parse(R"({"url_resolved":"","url":"http://x/a","name":"A","bitrate":-5})"));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->stream_url, "http://x/a");
    EXPECT_FALSE(fallback->bitrate);
}

TEST(RadioDirectory, GroupingAndVariants) {
    // Stations group by name, trimmed and without regard to case, together with the country. The
    // first two join, while the entry without a country and the German one stand alone, which
    // makes three groups. On equal codec and bitrate the earlier entry leads, even against an
    // https address.
    auto tie = group(R"([{"url":"http://a/1","name":"Radio A","countrycode":"FR","codec":"MP3","bitrate":128},
                         {"url":"https://a/2","name":" radio a ","countrycode":"FR","codec":"mp3","bitrate":128},
                         {"url":"http://a/3","name":"Radio A","codec":"MP3"},
                         {"url":"http://a/4","name":"Radio A","countrycode":"DE"}])");
    ASSERT_EQ(tie.size(), 3u);
    EXPECT_EQ(tie[0].stream_url, "http://a/1");
    ASSERT_EQ(tie[0].variants.size(), 1u);
    EXPECT_EQ(tie[0].variants[0].stream_url, "https://a/2");

    // The AAC+ entry comes first but loses the lead to MP3 and ends last among the variants. The
    // two MP3 entries share one address and both stay, so grouping does not remove repeated
    // addresses.
    auto better = group(R"([{"url":"http://b/aac","name":"B","codec":"AAC+","bitrate":64},
                            {"url":"http://b/mp3","name":"B","codec":"MP3","bitrate":128},
                            {"url":"http://b/mp3","name":"B","codec":"MP3","bitrate":192}])");
    ASSERT_EQ(better.size(), 1u);
    EXPECT_EQ(better[0].stream_url, "http://b/mp3");
    EXPECT_EQ(better[0].codec, "MP3");
    ASSERT_EQ(better[0].variants.size(), 2u);
    EXPECT_EQ(better[0].variants[0].stream_url, "http://b/mp3");
    EXPECT_EQ(better[0].variants[1].codec, "AAC+");
    // JSON that is not an array gives an empty list and no error.
    EXPECT_TRUE(group(R"({"a":1})").empty());
}

// Directory servers of the test's own: the entry host lists them.
struct Directory {
    explicit Directory(std::vector<LoopbackHttpServer::Handler> handlers) {
        for (auto& h : handlers) servers.push_back(std::make_unique<LoopbackHttpServer>(std::move(h)));
        // The handler reads the ports through this when it is asked, so a Directory must stay
        // where it was built.
        entry = std::make_unique<LoopbackHttpServer>([this](const SeenRequest&, LoopbackConnection& c) {
            json::array names;
            for (auto& s : servers) names.push_back(json::object{{"name", "127.0.0.1:" + std::to_string(s->port())}});
            c.respond(200, json::serialize(names), {{"Content-Type", "application/json"}});
        });
        // The hosts are process-wide state, so the most recently built Directory is the one that
        // gets asked.
        set_directory_hosts({"http", "127.0.0.1:" + std::to_string(entry->port()), {}});
    }
    // Clears the hosts so that no later test is sent to the port of a stopped server.
    ~Directory() { set_directory_hosts({}); }
    // Counts the listed servers only; requests to the entry host are counted on the entry itself.
    std::size_t requests() const {
        std::size_t n = 0;
        for (auto& s : servers) n += s->request_count();
        return n;
    }
    // Declared before entry, so entry is destroyed first and its handler cannot walk a vector that
    // is already gone.
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
    std::unique_ptr<LoopbackHttpServer> entry;
};

void failing(const SeenRequest&, LoopbackConnection& c) { c.respond(503, "busy"); }

TEST(RadioDirectory, RequestsFailOverAcrossThreeServers) {
    Directory all_down({failing, failing, failing, failing});
    auto answer = radio_directory_request("/json/stations/search", {{"name", "x"}});
    ASSERT_TRUE(std::holds_alternative<std::string>(answer));
    // rfind() with position 0 tests for a prefix; the rest of the message depends on the cause and
    // is left open.
    EXPECT_EQ(std::get<std::string>(answer).rfind("annuaire des radios injoignable : ", 0), 0u);
    EXPECT_EQ(all_down.requests(), 3u);  // the fourth server is not tried
    EXPECT_EQ(all_down.entry->request_count(), 1u);
    (void)radio_directory_request("/json/servers", {});
    EXPECT_EQ(all_down.entry->request_count(), 1u);  // the list is learnt once
}

TEST(RadioDirectory, SearchSendsItsQueryAndGroupsTheAnswer) {
    auto answering = [](const SeenRequest&, LoopbackConnection& c) {
        c.respond(200, R"([{"url":"http://s/1","name":"Jazz FM","codec":"MP3","bitrate":128}])");
    };
    // Holds whichever server is asked first: a 503 leads on to the other one, and the answering
    // server sees one request either way.
    Directory directory({failing, answering});
    auto found = search_directory_stations("  jazz fm ", std::string("fr"), std::string(" rock"));
    // The message is evaluated only when the assertion fails, so reading the string alternative
    // does not throw on success.
    ASSERT_TRUE(std::holds_alternative<std::vector<entity::RadioResult>>(found)) << std::get<std::string>(found);
    auto& stations = std::get<std::vector<entity::RadioResult>>(found);
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].name, "Jazz FM");
    const auto seen = directory.servers[1]->requests();
    ASSERT_EQ(seen.size(), 1u);
    // The name is trimmed before it is encoded but the tag is not: " rock" goes out as "+rock".
    // The country arrives as "fr" and is sent as "FR".
    EXPECT_EQ(seen[0].target,
              "/json/stations/search?name=jazz+fm&order=clickcount&reverse=true&hidebroken=true&limit=60"
              "&countrycode=FR&tag=+rock");

    // A blank name without filters must give an empty list without asking a server, so the count
    // is compared before and after.
    const std::size_t before = directory.requests();
    auto blank = search_directory_stations("   ", std::nullopt, std::nullopt);
    EXPECT_TRUE(std::get<std::vector<entity::RadioResult>>(blank).empty());
    EXPECT_EQ(directory.requests(), before);
}

TEST(RadioDirectory, UnreadableAnswerStopsAndLookupTakesTheMostClicked) {
    // Both servers answer 200 with a body that is not JSON. Unlike a 503, that ends the request at
    // once, so one request is expected and the second server stays unasked.
    Directory garbled({[](const SeenRequest&, LoopbackConnection& c) { c.respond(200, "<html>"); },
                       [](const SeenRequest&, LoopbackConnection& c) { c.respond(200, "<html>"); }});
    auto answer = radio_directory_request("/json/stations/byurl", {});
    EXPECT_EQ(std::get<std::string>(answer).rfind("réponse de l'annuaire illisible : ", 0), 0u);
    EXPECT_EQ(garbled.requests(), 1u);

    // Both entries share the address asked for, and the one with 90 clicks must win although it is
    // listed second.
    auto lookup = [](const SeenRequest&, LoopbackConnection& c) {
        c.respond(200, R"([{"url":"http://s/1","name":"Low","clickcount":3},
                            {"url":"http://s/1","name":"High","clickcount":90}])");
    };
    // Built while garbled is still alive, so the new hosts must also replace the server list
    // learnt from it.
    Directory directory({lookup});
    auto found = lookup_directory_station_by_url("http://s/1");
    ASSERT_TRUE(std::holds_alternative<std::optional<entity::RadioResult>>(found));
    EXPECT_EQ(std::get<std::optional<entity::RadioResult>>(found)->name, "High");
}

}  // namespace
}  // namespace tavrelo::test
