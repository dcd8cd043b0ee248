/*
 * Checks which answers fetch_image_bytes turns into bytes and which into nothing, using loopback
 * servers that choose the answer by path. Fetches need a current Runtime, so each test installs a
 * local one, drives every fetch to its end with block_on, and resets the pointer before the
 * runtime goes out of scope. The first test covers statuses, redirects, schemes and a client's own
 * cap; the second covers the limit that holds even when the client has none.
 */
#include "helper/library/image_fetch.hpp"

#include <gtest/gtest.h>

#include "helper/task/runtime.hpp"
#include "support/loopback_http_server.hpp"

namespace lib = tavrelo::helper::library;
namespace task = tavrelo::helper::task;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

namespace {

TEST(FetchImageBytes, AnswersTheBodyOfSuccessfulAnswersOnly) {
    LoopbackHttpServer server([](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/pic") return c.respond(200, "JPEGDATA");
        if (r.target == "/moved") return c.respond(302, "", {{"Location", "/pic"}});
        if (r.target == "/empty") return c.respond(204, "");
        if (r.target == "/big") return c.respond(200, std::string(2048, 'x'));
        c.respond(404, "some error page");
    });
    task::Runtime rt{1, 1};
    task::set_current_runtime(&rt);
    auto fetch = [&](const std::string& url, tavrelo::helper::http::HttpClient client = lib::image_http_client(5)) {
        return rt.block_on(lib::fetch_image_bytes(client, url));
    };
    const std::vector<std::uint8_t> jpeg{'J', 'P', 'E', 'G', 'D', 'A', 'T', 'A'};
    EXPECT_EQ(fetch(server.url("/pic")), jpeg);
    EXPECT_EQ(fetch(server.url("/moved")), jpeg);
    // A success without a body is an empty vector, which is not the same as the nullopt of a
    // failure.
    EXPECT_EQ(fetch(server.url("/empty")), std::vector<std::uint8_t>{});
    EXPECT_EQ(fetch(server.url("/missing")), std::nullopt);
    EXPECT_EQ(fetch("ftp://127.0.0.1/pic"), std::nullopt);
    EXPECT_EQ(fetch("http://127.0.0.1:1/pic"), std::nullopt);
    auto options = lib::image_http_client(5).options();
    // The 2048-byte body exceeds this cap, and the whole answer is dropped instead of being cut to
    // 1024 bytes.
    options.body_cap = 1024;
    EXPECT_EQ(fetch(server.url("/big"), tavrelo::helper::http::HttpClient(options)), std::nullopt);
    // No User-Agent of its own.
    EXPECT_EQ(server.requests().front().headers.count("user-agent"), 0u);
    task::set_current_runtime(nullptr);
}

TEST(FetchImageBytes, OtherSchemesAndHugeBodiesGiveNothingWhateverTheClient) {
    LoopbackHttpServer server([](const SeenRequest& r, LoopbackConnection& c) {
        // One byte over the limit is refused, while a body of exactly kImageBodyCap bytes passes.
        if (r.target == "/huge") return c.respond(200, std::string(lib::kImageBodyCap + 1, 'x'));
        c.respond(200, std::string(lib::kImageBodyCap, 'y'));
    });
    task::Runtime rt{1, 1};
    task::set_current_runtime(&rt);
    auto uncapped = lib::image_http_client(20).options();
    uncapped.body_cap = 0;  // a caller's client without a cap of its own
    const tavrelo::helper::http::HttpClient client(uncapped);
    EXPECT_EQ(rt.block_on(lib::fetch_image_bytes(client, server.url("/huge"))), std::nullopt);
    const auto at_cap = rt.block_on(lib::fetch_image_bytes(client, server.url("/at-cap")));
    ASSERT_TRUE(at_cap);
    EXPECT_EQ(at_cap->size(), lib::kImageBodyCap);
    // The count must stay the same across the loop: no refused address may lead to a request.
    const auto seen = server.request_count();
    for (const char* url : {"file:///etc/passwd", "data:image/png;base64,AAAA", "/etc/passwd"})
        EXPECT_EQ(rt.block_on(lib::fetch_image_bytes(client, url)), std::nullopt) << url;
    EXPECT_EQ(server.request_count(), seen);
    task::set_current_runtime(nullptr);
}

}  // namespace
