// The LRCLIB look-up against a server of the test's own: the requests it
// sends, the choice between the exact match and the search, and its errors.

#include "core/lyrics/lrclib_client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "support/loopback_http_server.hpp"

namespace ly = tavrelo::core::lyrics;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

namespace {

// Answers by path: /api/get and /api/search each get a status and a body.
struct Lrclib {
    // Left at its defaults, a reply is a 404 with an empty object, which the client reads as "no
    // exact match" and not as an error.
    struct Reply {
        int status = 404;
        std::string body = "{}";
        bool stall = false;
    };
    std::mutex m;
    Reply get, search{200, "[]"};
    // Declared last, so it is built after the replies its handler reads and destroyed before them.
    LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        Reply reply;
        {
            // The reply is copied under the lock and sent after it is released, so a stalled
            // answer does not keep the mutex for five seconds.
            std::lock_guard lock(m);
            // Any target that does not begin with /api/get receives the search reply.
            reply = r.target.starts_with("/api/get") ? get : search;
        }
        // Five seconds is far longer than the 500 ms limit used by the failure test, so the client
        // gives up first.
        if (reply.stall) return c.hold(std::chrono::seconds(5));
        c.respond(reply.status, reply.body, {{"Content-Type", "application/json"}});
    }};

    // A timeout equal to kLrclibTimeout goes through the client's own getter; any other value
    // builds a getter with that limit, which lets a test provoke a timeout quickly.
    std::optional<ly::LrclibResponse> fetch(const ly::LrclibQuery& q, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (timeout == ly::kLrclibTimeout) return ly::fetch_lrclib_lyrics(ly::lrclib_http_get(), server.base(), q);
        tavrelo::helper::http::ClientOptions options;
        options.request_timeout = timeout;
        return ly::fetch_lrclib_lyrics(tavrelo::core::metadata::http_get_with(options), server.base(), q);
    }
    // Only LrclibError is turned into text. Another exception type would escape and fail the test,
    // so this also checks what the client throws.
    std::string error_of(const ly::LrclibQuery& q, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        try {
            fetch(q, timeout);
        } catch (const ly::LrclibError& e) {
            return e.what();
        }
        return "no error";
    }
};

// The space, the ampersand, the accented letter and the question mark each need encoding, which
// makes a missed value show up in the request.
const ly::LrclibQuery kQuery{"Sun & Moon", "Où?", "Album", 200};

TEST(Lrclib, RequestsEncodeEveryValueAndLeaveOutEmptyOnes) {
    Lrclib s;
    EXPECT_EQ(s.fetch(kQuery), std::nullopt);
    // An empty album and a duration of 0 both mean "unknown" and are left out of the request.
    EXPECT_EQ(s.fetch({"a-b._~Z9", "t", std::string(), 0}), std::nullopt);
    const auto seen = s.server.requests();
    // Each look-up finds nothing exact and goes on to search: two look-ups, two requests each.
    ASSERT_EQ(seen.size(), 4u);
    // Spaces become %20, not +, and the accented letter is encoded as its two UTF-8 bytes, %C3%B9.
    EXPECT_EQ(seen[0].target, "/api/get?artist_name=Sun%20%26%20Moon&track_name=O%C3%B9%3F&album_name=Album&duration=200");
    // The search carries artist and title only, so a different album or duration does not narrow
    // it.
    EXPECT_EQ(seen[1].target, "/api/search?artist_name=Sun%20%26%20Moon&track_name=O%C3%B9%3F");
    EXPECT_EQ(seen[2].target, "/api/get?artist_name=a-b._~Z9&track_name=t");
    EXPECT_EQ(seen[0].headers.at("user-agent"), "Tavrelo/0.1.4 (https://tavrelo.app)");
}

TEST(Lrclib, TheExactMatchAndTheSearchDecideTogether) {
    struct Case {
        const char* name;
        Lrclib::Reply get, search;
        bool found;
        // Empty either when nothing is found or when the answer's id is not a number, as in the
        // last case.
        std::optional<std::int64_t> id;  // of the answer
        // 1 when the exact match has synced text and settles the matter, 2 when the search is
        // asked too.
        std::size_t requests;
    };
    // A plain exact match is kept unless the search brings synced text, and then the search wins
    // even with a duration of 10 against the 200 asked for. A search answered by 500 does not cost
    // the exact match already found.
    const Case cases[] = {
        {"exact synced: no search", {200, R"({"id":1,"syncedLyrics":"[00:01.00]a","plainLyrics":"a"})"}, {}, true, 1, 1},
        {"exact plain, search without synced", {200, R"({"id":2,"plainLyrics":"a"})"},
         {200, R"([{"id":3,"plainLyrics":"b","duration":200}])"}, true, 2, 2},
        {"exact plain, search synced", {200, R"({"id":2,"plainLyrics":"a"})"},
         {200, R"([{"id":4,"syncedLyrics":"[00:01.00]b","duration":10}])"}, true, 4, 2},
        {"instrumental counts as nothing", {200, R"({"id":5,"plainLyrics":null,"syncedLyrics":null,"instrumental":true})"},
         {200, "[]"}, false, std::nullopt, 2},
        {"empty synced text asks the search", {200, R"({"id":6,"syncedLyrics":""})"}, {200, "[]"}, true, 6, 2},
        {"search 500 is an empty list", {200, R"({"id":7,"plainLyrics":"a"})"}, {500, "oops"}, true, 7, 2},
        {"404 then empty search", {404, "{}"}, {200, "[]"}, false, std::nullopt, 2},
        {"wrong types count as absent", {200, R"({"id":"8","plainLyrics":"a","duration":"x"})"}, {200, "[]"},
         true, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts the request count at zero.
        Lrclib s;
        s.get = c.get;
        s.search = c.search;
        const auto got = s.fetch(kQuery);
        ASSERT_EQ(got.has_value(), c.found);
        if (got) EXPECT_EQ(got->id, c.id);
        EXPECT_EQ(s.server.request_count(), c.requests);
    }
}

TEST(Lrclib, FailuresNameTheRequest) {
    struct Case {
        Lrclib::Reply get, search;
        const char* prefix;
    };
    // A 404 on the exact request is an ordinary miss, but 500 and 503 are errors. The two
    // endpoints also expect different shapes: an array from /get or an object from /search is
    // valid JSON, yet is reported as a parse error. The last case stalls, so the search runs into
    // the time limit.
    const Case cases[] = {
        {{500, "<html>"}, {}, "LRCLIB /get returned 500 Internal Server Error"},
        {{503, ""}, {}, "LRCLIB /get returned 503 Service Unavailable"},
        {{200, "<html>"}, {}, "LRCLIB /get JSON parse error: "},
        {{200, "[1]"}, {}, "LRCLIB /get JSON parse error: "},
        {{200, R"({"plainLyrics":"a"})"}, {200, "{not json"}, "LRCLIB /search JSON parse error: "},
        {{200, R"({"plainLyrics":"a"})"}, {200, R"({"id":1})"}, "LRCLIB /search JSON parse error: "},
        {{200, R"({"plainLyrics":"a"})"}, {200, "", true}, "LRCLIB /search failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        Lrclib s;
        s.get = c.get;
        s.search = c.search;
        const std::string error = s.error_of(kQuery, std::chrono::milliseconds(500));
        EXPECT_TRUE(error.starts_with(c.prefix)) << error;
    }
}

TEST(Lrclib, UnreachableServiceFailsTheExactRequest) {
    try {
        // No reply arrives at all, so the message says "failed" and not "returned", and it names
        // /get, the first request.
        ly::fetch_lrclib_lyrics(tavrelo::core::metadata::http_get_with({}), "http://127.0.0.1:1", kQuery);
        FAIL() << "no error";
    } catch (const ly::LrclibError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("LRCLIB /get failed: ")) << e.what();
    }
}

TEST(Lrclib, SearchChoicePrefersSyncedThenClosestDuration) {
    auto rec = [](std::int64_t id, std::optional<double> duration, bool synced) {
        ly::LrclibResponse r;
        r.id = id;
        r.duration = duration;
        if (synced) r.synced_lyrics = "[00:01.00]x";
        else r.plain_lyrics = "x";
        return r;
    };
    struct Case {
        std::vector<ly::LrclibResponse> list;
        std::uint32_t duration;
        std::optional<std::int64_t> id;
    };
    // Synced text comes before duration: 900 s synced beats 200 s plain. Among equals the nearest
    // duration wins, 200.4 over 199 and 201, and a tie keeps the earlier entry. A requested
    // duration of 0 takes the first synced entry. In the sixth case the absent duration is 3 s
    // away from 3, while 5 is only 2 s away.
    const Case cases[] = {
        {{rec(1, 199.0, true), rec(2, 201.0, true), rec(3, 200.4, true)}, 200, 3},
        {{rec(1, 199.0, true), rec(2, 201.0, true)}, 200, 1},
        {{rec(1, 500.0, true), rec(2, 200.0, true)}, 0, 1},
        {{rec(1, 200.0, false), rec(2, 900.0, true)}, 200, 2},
        {{rec(1, 900.0, false), rec(2, std::nullopt, false)}, 200, 2},  // absent counts as 0 s
        {{rec(1, std::nullopt, true), rec(2, 5.0, true)}, 3, 2},
        {{}, 200, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = ly::pick_lrclib_search_result(c.list, c.duration);
        EXPECT_EQ(got ? got->id : std::nullopt, c.id);
    }
}

TEST(Lrclib, DurationsRoundHalfAwayAndClamp) {
    // Absent, negative and NaN durations become 0, which leaves them out of the request. Halves go
    // up, 199.5 to 200, and 1e12 is held at the largest 32-bit value.
    const std::pair<std::optional<double>, std::uint32_t> cases[] = {
        {std::nullopt, 0}, {-3.0, 0}, {std::nan(""), 0}, {199.5, 200}, {199.49, 199}, {0.5, 1}, {1e12, 4294967295u},
    };
    for (auto [in, out] : cases) EXPECT_EQ(ly::lrclib_duration(in), out);
}

}  // namespace
