// The loopback HTTP server and its static files over a real socket: the
// escapes that must never leave the served folder, byte ranges, methods,
// oversize heads, idle connections and the stop.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "helper/http_server/http_server.hpp"
#include "helper/task/runtime.hpp"
#include "support/http_probe.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace http = helper::http_server;

// Each test gets its own folder tree and its own server on the loopback interface, with "covers"
// as the served folder and the files marked SECRET lying beside it. Members are destroyed in
// reverse order of declaration, so the server goes before the runtime it was started on and before
// the path its handler reads through the captured this; keep server last.
class StaticServerTest : public ::testing::Test {
protected:
    StaticServerTest() {
        served = dir.path() / "covers";
        write_whole_file(served / "a.jpg", "0123456789");
        write_whole_file(served / "sub" / "b c.jpg", "inner");
        write_whole_file(dir.path() / "secret.txt", "SECRET");
        // The folder name begins with "covers" and the URL /coversecret begins with /cover, so a
        // bare prefix comparison, on disk or in the router, would let this file through.
        write_whole_file(dir.path() / "coversecret" / "x.jpg", "SECRET");
        // One link leads out of the folder and the other stays inside: the first must give 404 and
        // the second 200, so links are judged by where they end.
        fs::create_symlink(dir.path() / "secret.txt", served / "out.jpg");
        fs::create_symlink(served / "a.jpg", served / "in.jpg");
        fs::create_directory_symlink(dir.path(), served / "up");
        http::Router router;
        router.route("/cover", [this](const http::Request& request, std::string_view rest) {
            return http::serve_static_file(served, request, rest,
                                           [](std::string_view, const fs::path&) { return std::string("image/test"); });
        });
        // Port 0 lets the system pick a free port, which port() reads back. The low limits of 4096
        // header bytes and one idle second let the last test reach both quickly.
        server = http::Server::start(runtime, std::move(router), "127.0.0.1", 0, {.header_bytes = 4096, .idle_seconds = 1});
    }
    std::uint16_t port() const { return server->port(); }

    TempDir dir;
    fs::path served;
    helper::task::Runtime runtime{2, 2};
    std::unique_ptr<http::Server> server;
};

TEST_F(StaticServerTest, NothingOutsideTheFolderIsEverServed) {
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // An escaped slash is refused even when the decoded path exists: sub/b%20c.jpg gives 200 but
    // sub%2fb%20c.jpg gives 404. A query is dropped before the lookup, while a NUL, a cut-off
    // escape, a dot segment, an empty segment and a folder all end in 404.
    const Case cases[] = {
        {"/cover/a.jpg", 200, "0123456789"},
        {"/cover/sub/b%20c.jpg", 200, "inner"},
        {"/cover/in.jpg", 200, "0123456789"},
        {"/cover/a.jpg?size=2", 200, "0123456789"},
        {"/cover/../secret.txt", 404, nullptr},
        {"/cover/%2e%2e/secret.txt", 404, nullptr},
        {"/cover/%2E%2E/secret.txt", 404, nullptr},
        {"/cover/sub/..%2f..%2fsecret.txt", 404, nullptr},
        {"/cover/..%5csecret.txt", 404, nullptr},
        {"/cover/sub%2fb%20c.jpg", 404, nullptr},
        {"/cover/a.jpg%00", 404, nullptr},
        {"/cover/a.jpg%0", 404, nullptr},
        {"/cover/out.jpg", 404, nullptr},
        {"/cover/up/secret.txt", 404, nullptr},
        {"/cover/./a.jpg", 404, nullptr},
        {"/cover//a.jpg", 404, nullptr},
        {"/cover", 404, nullptr},
        {"/cover/", 404, nullptr},
        {"/cover/sub", 404, nullptr},
        {"/cover/missing.jpg", 404, nullptr},
        {"/coversecret/x.jpg", 404, nullptr},
        {"/elsewhere", 404, nullptr},
    };
    for (const auto& c : cases) {
        HttpAnswer answer = http_request(port(), "GET", c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        // Checked on the 404 rows too, since a refusal must not carry the file's content in its
        // body.
        EXPECT_EQ(answer.body.find("SECRET"), std::string::npos) << c.target;
        if (c.body != nullptr) {
            EXPECT_EQ(answer.body, c.body) << c.target;
            EXPECT_EQ(answer.headers["content-type"], "image/test");
        }
    }
}

TEST_F(StaticServerTest, MethodsAndRanges) {
    HttpAnswer post = http_request(port(), "POST", "/cover/a.jpg");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.headers["allow"], "GET,HEAD");
    // A GET on /cover gives 404, so the 405 here shows that the method is judged before the path.
    EXPECT_EQ(http_request(port(), "DELETE", "/cover").status, 405);
    HttpAnswer head = http_request(port(), "HEAD", "/cover/a.jpg");
    EXPECT_EQ(head.status, 200);
    // HEAD announces the 10 bytes a GET would send, yet sends none of them.
    EXPECT_EQ(head.headers["content-length"], "10");
    EXPECT_EQ(head.body, "");

    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* content_range;
    };
    // The file holds offsets 0 to 9 and both ends of a range are inclusive. "-2" starts at 10 - 2
    // = 8, "8-100" is cut to 8-9, and "-50" covers the whole file but stays a 206. A start at 10
    // or a suffix of zero bytes selects nothing and gives 416. Several ranges, a reversed one, a
    // malformed one or another unit are ignored, and the whole file comes with 200.
    const Case cases[] = {
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-2", 206, "89", "bytes 8-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=-50", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        {"bytes=0-1,4-5", 200, "0123456789", ""},
        {"bytes=5-2", 200, "0123456789", ""},
        {"bytes=x-y", 200, "0123456789", ""},
        {"items=0-1", 200, "0123456789", ""},
    };
    for (const auto& c : cases) {
        HttpAnswer answer = http_request(port(), "GET", "/cover/a.jpg", std::string("Range: ") + c.range + "\r\n");
        EXPECT_EQ(answer.status, c.status) << c.range;
        if (c.status != 416) EXPECT_EQ(answer.body, c.body) << c.range;
        // An empty content_range in the table means the header is not checked for that row.
        if (*c.content_range != '\0') EXPECT_EQ(answer.headers["content-range"], c.content_range) << c.range;
    }
}

TEST_F(StaticServerTest, OversizeHeadsIdleConnectionsAndTheStop) {
    HttpAnswer big = http_request(port(), "GET", "/cover/a.jpg", "X-Filler: " + std::string(8000, 'x') + "\r\n");
    // The 8000 filler bytes pass the 4096 limit. Either a 431 or a connection closed with no
    // status is accepted, but the file's bytes must not come back.
    EXPECT_TRUE(big.status == 431 || (big.status == 0 && big.closed)) << big.status;
    EXPECT_EQ(big.body.find("0123456789"), std::string::npos);

    // A connection that sends nothing is closed by the server.
    HttpAnswer idle = http_exchange(port(), "", std::chrono::seconds(20));
    EXPECT_TRUE(idle.closed);

    const std::uint16_t used = port();
    server->stop();
    EXPECT_FALSE(port_accepts(used));
    // The port is free again at once.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor again(io);
    boost::system::error_code ec;
    again.open(boost::asio::ip::tcp::v4(), ec);
    // Without this option, connections that have just ended could hold the address for a while and
    // make the bind fail.
    again.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
    again.bind({boost::asio::ip::make_address("127.0.0.1"), used}, ec);
    // Each call overwrites ec, so this reads the result of the bind, which also fails if the open
    // did.
    EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
}  // namespace tavrelo::test
