// The editor's look-ups through the command driver against a Deezer
// stand-in on 127.0.0.1: what is asked, and what comes back.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/loopback_http_server.hpp"
#include "support/service_config.hpp"
#include "support/test_support.hpp"

namespace json = boost::json;
using namespace tavrelo::test;

namespace {

constexpr const char* kAlbum = R"({"id":42,"title":"Discovery","artist":{"name":"Daft Punk"},"release_date":"2001-03-07",
  "genres":{"data":[{"name":"electro"}]},"cover_big":"http://img/big",
  "tracks":{"data":[{"id":1,"title":"One More Time","duration":320,"track_position":1,"disk_number":1},
                    {"id":2,"title":"Aerodynamic","duration":212,"track_position":2,"disk_number":1},
                    {"id":3,"title":"Digital Love","duration":301,"track_position":3,"disk_number":1}]}})";

TEST(MetadataCommands, DeezerSearchValuesAndMatch) {
    LoopbackHttpServer server([](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target.starts_with("/search/track"))
            c.respond(200, R"({"data":[{"id":1,"title":"One More Time","duration":320,"artist":{"name":"Daft Punk"},)"
                           R"("album":{"title":"Discovery"}},{"id":2}]})");
        else if (r.target == "/track/42")
            c.respond(200, R"({"title":"Aerodynamic","artist":{"name":"Daft Punk"},"release_date":"2001-03-12",)"
                           R"("track_position":2,"disk_number":1,"album":{"id":42,"title":"Discovery"}})");
        else if (r.target == "/album/42")
            c.respond(200, kAlbum);
        else
            c.respond(404, R"({"error":{"message":"no"}})");
    });
    ServiceConfigHome config({{"deezer_url", server.base()}});
    TempDir data;
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", data.path().string()},
                                                 {"HOME", config.path().string()},
                                                 {"DISPLAY", ""}};
    auto invoke = [&](const std::string& command, const json::value& args) {
        return run_process({built_program("tavrelo_invoke").string(), command, json::serialize(args)}, env);
    };

    auto r = invoke("metadata_search_tracks", {{"source", "deezer"}, {"query", " \t "}});
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_EQ(server.request_count(), 0u);  // a blank query asks nothing

    r = invoke("metadata_search_tracks", {{"source", "deezer"}, {"query", " AC/DC & Co?#1 "}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The blanks around the query are trimmed, and "/", "&", "?" and "#" are percent-encoded. Left
    // as they are, "&" would end the q parameter and "#" the whole query.
    EXPECT_EQ(server.requests().back().target, "/search/track?q=AC%2FDC%20%26%20Co%3F%231&limit=8");
    const auto hits = json::parse(r.out).as_array();
    ASSERT_EQ(hits.size(), 1u);  // the hit without a title is left out
    EXPECT_EQ(hits[0].at("id"), json::value("1"));

    r = invoke("metadata_track_values", {{"source", "deezer"}, {"trackId", "+0042"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto values = json::parse(r.out).as_object();
    // The track says 2001-03-12 and the album 2001-03-07; only the year is kept, as text.
    EXPECT_EQ(values.at("year"), json::value("2001"));
    EXPECT_EQ(values.at("album_artist"), json::value("Daft Punk"));
    EXPECT_EQ(values.at("total_tracks"), json::value(3));
    EXPECT_TRUE(values.at("composer").is_null());
    // The id has to be a number down to its last character, so "42a" is refused and not read as
    // 42. The refused text is quoted in the message as it was given, even when empty.
    for (const char* id : {"42a", "abc", ""}) {
        r = invoke("metadata_track_values", {{"source", "deezer"}, {"trackId", id}});
        EXPECT_EQ(r.out, std::string("Identifiant Deezer invalide : ") + id + "\n");
    }

    // A local track may be an object or an array in the order index, title, track number,
    // duration. The index is the caller's own and comes back as local_index.
    r = invoke("metadata_match_album",
               {{"source", "deezer"},
                {"albumId", "42"},
                {"tracks", json::array{{{"index", 10}, {"title", "digital love"}, {"track_number", 3}, {"duration", 301}},
                                       json::array{11, "Aerodynamik", nullptr, nullptr},
                                       {{"index", 12}, {"title", "Something else entirely"}}}}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto report = json::parse(r.out).as_object();
    EXPECT_EQ(report.at("album").at("title"), json::value("Discovery"));
    EXPECT_EQ(report.at("album").at("cover"), json::value("http://img/big"));
    const auto& matches = report.at("matches").as_array();
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].at("local_index"), json::value(10));
    // Title (in any case), track number and duration all agree: sure. A near title with neither
    // number nor duration is doubtful, and an unrelated one is rejected without a remote key.
    EXPECT_EQ(matches[0].at("confidence"), json::value("sure"));
    EXPECT_EQ(matches[1].at("local_index"), json::value(11));
    EXPECT_EQ(matches[1].at("confidence"), json::value("doubtful"));
    EXPECT_EQ(matches[2].at("confidence"), json::value("rejected"));
    EXPECT_TRUE(matches[2].at("remote_key").is_null());
}

}  // namespace
