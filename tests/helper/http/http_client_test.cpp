/*
 * Runs the HTTP client against a loopback server whose route() picks a behaviour by target: plain
 * answers, redirects, endless or broken bodies, and silence. The tests check what the client sends
 * and returns, which addresses it refuses, and how caps, timeouts, sinks and cancellation end a
 * transfer. A result is ok() when an answer arrived, whatever its status; otherwise its failure
 * carries a kind and a French message. The last test checks that secrets in addresses are masked
 * in those messages.
 */
#include "helper/http/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "helper/http/form_encoding.hpp"
#include "support/loopback_http_server.hpp"

namespace http = tavrelo::helper::http;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;
using namespace std::chrono_literals;

namespace {

void route(const SeenRequest& r, LoopbackConnection& c) {
    if (r.target == "/hello") return c.respond(200, "bonjour", {{"Content-Type", "text/plain"}, {"X-Extra", "1"}});
    if (r.target == "/echo") return c.respond(201, r.method + " " + r.body);
    if (r.target == "/missing") return c.respond(404, "not here");
    if (r.target == "/empty") return c.respond(204, "");
    if (r.target == "/moved") return c.respond(302, "", {{"Location", "/hello"}});
    if (r.target == "/to-file") return c.respond(302, "", {{"Location", "file:///etc/passwd"}});
    if (r.target == "/to-ftp") return c.respond(302, "", {{"Location", "ftp://127.0.0.1/x"}});
    if (r.target == "/big-declared") return c.respond(200, std::string(4096, 'x'));
    if (r.target == "/endless") {
        // Without a Content-Length the body lasts until the connection closes, so a client can
        // only cap it by counting what arrives.
        if (!c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        const std::string chunk(16384, 'y');
        // The loop ends when a write fails, which happens once the client has dropped the
        // connection.
        while (c.write(chunk)) {
        }
        return;
    }
    // The 20 s are far beyond the 300 ms limits used below, so the client's timeout comes first.
    if (r.target == "/stall") return c.hold(20s);
    if (r.target == "/nothing") return;  // the connection closes without a byte
    if (r.target == "/short") {
        // The header announces 100 bytes and only 10 follow, so the client sees the connection
        // close in mid-body.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nten bytes.");
        return;
    }
    if (r.target == "/loop") return c.respond(302, "", {{"Location", "/loop"}});
    c.respond(500, "?");
}

TEST(HttpClient, SendsRequestsAndReadsAnswers) {
    LoopbackHttpServer server(route);
    const auto client = http::shared_http_client();

    auto hello = client.get(server.url("/hello"), {{"Accept", "text/plain"}});
    ASSERT_TRUE(hello.ok()) << hello.failure.message;
    EXPECT_EQ(hello.response->status, 200);
    EXPECT_EQ(hello.response->body, "bonjour");
    // Header names are looked up without regard to case, and an absent header gives an empty
    // optional rather than an empty text.
    EXPECT_EQ(hello.response->header("content-type"), "text/plain");
    EXPECT_EQ(hello.response->header("X-EXTRA"), "1");
    EXPECT_FALSE(hello.response->header("X-Absent"));

    auto echo = client.post(server.url("/echo"), "<s:Envelope/>", {{"Content-Type", "text/xml"}, {"SOAPAction", "\"a#b\""}});
    ASSERT_TRUE(echo.ok());
    EXPECT_EQ(echo.response->status, 201);
    EXPECT_EQ(echo.response->body, "POST <s:Envelope/>");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].headers.at("user-agent"), std::string(http::product_user_agent));
    EXPECT_EQ(seen[0].headers.at("accept"), "text/plain");
    EXPECT_EQ(seen[1].headers.at("content-type"), "text/xml");
    EXPECT_EQ(seen[1].headers.at("soapaction"), "\"a#b\"");
    EXPECT_EQ(client.options().connect_timeout, 10s);
    EXPECT_EQ(client.options().request_timeout, 45s);
}

TEST(HttpClient, StatusesAndRedirects) {
    LoopbackHttpServer server(route);
    const auto client = http::shared_http_client();
    struct Case {
        const char* target;
        long status;
        const char* body;
    } cases[] = {
        {"/missing", 404, "not here"},
        {"/empty", 204, ""},
        {"/moved", 200, "bonjour"},
    };
    for (const auto& c : cases) {
        auto r = client.get(server.url(c.target));
        // A 404 is still ok(): the exchange worked. Only success() looks at the status, and 404 /
        // 100 is 4, not 2.
        ASSERT_TRUE(r.ok()) << c.target << ": " << r.failure.message;
        EXPECT_EQ(r.response->status, c.status) << c.target;
        EXPECT_EQ(r.response->body, c.body) << c.target;
        EXPECT_EQ(r.success(), c.status / 100 == 2) << c.target;
    }
    // After a redirect the response names the address that finally answered, not the one asked
    // for.
    EXPECT_EQ(client.get(server.url("/moved")).response->final_url, server.url("/hello"));
}

TEST(HttpClient, SpeaksOnlyHttpAndHttps) {
    LoopbackHttpServer server(route);
    const auto client = http::shared_http_client();
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "/relative", "http://", "not a url"}) {
        auto r = client.get(url);
        EXPECT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.failure.kind, http::FailureKind::bad_url) << url;
    }
    // The refusals came before any connection: the server saw no request.
    EXPECT_EQ(server.request_count(), 0u);
    // Here the first request does reach the server; it is the redirect to another scheme that must
    // make the call fail.
    for (const char* target : {"/to-file", "/to-ftp"}) {
        auto r = client.get(server.url(target));
        EXPECT_FALSE(r.ok()) << target;
    }
    // A line break inside a value would end that header and start another in the request, so the
    // whole request is refused.
    EXPECT_FALSE(client.get(server.url("/hello"), {{"X-A", "b\r\nX-Injected: 1"}}).ok());
    EXPECT_TRUE(http::is_http_url("HTTPS://example.org/a?b"));
}

TEST(HttpClient, CapsBodiesAndStopsSlowOrCancelledTransfers) {
    LoopbackHttpServer server(route);
    http::ClientOptions small;
    // /big-declared sends 4096 bytes, four times this cap, and /endless passes it with its first
    // chunk of 16,384.
    small.body_cap = 1024;
    // The same client serves /stall below, where this limit ends the wait.
    small.request_timeout = 300ms;
    const http::HttpClient client(small);

    for (const char* target : {"/big-declared", "/endless"}) {
        auto r = client.get(server.url(target));
        ASSERT_FALSE(r.ok()) << target;
        EXPECT_EQ(r.failure.kind, http::FailureKind::too_large) << target;
    }

    auto stalled = client.get(server.url("/stall"));
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.failure.kind, http::FailureKind::timeout);

    // A sink takes an endless body until the caller has enough.
    http::ClientOptions unbounded;
    // A cap of 0 means no cap, so only the sink can end the endless body.
    unbounded.body_cap = 0;
    size_t taken = 0;
    http::Request sunk;
    sunk.url = server.url("/endless");
    sunk.body_sink = [&](std::string_view piece) {
        taken += piece.size();
        // Returning false stops the transfer, which is then reported as cancelled. The piece that
        // crosses the mark is counted whole: with pieces of 16,384 bytes, six make 98,304 and the
        // seventh ends at 114,688.
        return taken < 100'000;
    };
    auto sink_result = http::HttpClient(unbounded).send(sunk);
    EXPECT_EQ(sink_result.failure.kind, http::FailureKind::cancelled);
    EXPECT_GE(taken, 100'000u);

    std::atomic<bool> cancel{false};
    http::Request request;
    request.url = server.url("/stall");
    // The request keeps only the address of the flag, so the flag must live until send() returns.
    request.cancel = &cancel;
    // The count is taken before the thread starts. The canceller waits for it to rise, so the flag
    // is set once the request has reached the server and not before the transfer begins.
    const size_t before = server.request_count();
    std::thread canceller([&] {
        while (server.request_count() <= before) std::this_thread::sleep_for(5ms);
        cancel = true;
    });
    // The shared client allows 45 s and the server holds for 20 s, so neither limit hides the
    // cancellation.
    auto cancelled = http::shared_http_client().send(request);
    // The join comes before the assertions: a failed ASSERT returns, and destroying a thread that
    // is still joinable terminates the program.
    canceller.join();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.failure.kind, http::FailureKind::cancelled);
}

// A failed exchange is told in a French sentence that says what failed,
// curl's own words following in brackets.
TEST(HttpClient, FailuresAreFrenchSentencesWithCurlsWordsAsDetail) {
    LoopbackHttpServer server(route);
    http::ClientOptions quick;
    quick.request_timeout = 300ms;
    const http::HttpClient client(quick);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {server.url("/nothing"), "le serveur a fermé la connexion sans répondre ("},
        {server.url("/short"), "la réponse s'est interrompue avant la fin ("},
        {server.url("/loop"), "trop de redirections ("},
        {server.url("/stall"), "le serveur n'a pas répondu à temps ("},
        {"http://127.0.0.1:1/", "connexion au serveur impossible ("},
    };
    for (const auto& [url, opening] : cases) {
        const auto r = client.get(url);
        ASSERT_FALSE(r.ok()) << url;
        // Only the French opening and the closing bracket are compared, so curl's wording in
        // between is free to vary.
        EXPECT_TRUE(r.failure.message.starts_with(opening)) << url << " → " << r.failure.message;
        EXPECT_TRUE(r.failure.message.ends_with(")")) << r.failure.message;
    }
}

}  // namespace

// Credentials that media-server addresses carry never reach an error text.
TEST(HttpClient, FailureTextsHideCredentialsOfTheAddress) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/rest/ping?u=ann&t=abc123&s=salt99&v=1", "http://h/rest/ping?u=ann&t=***&s=***&v=1"},
        {"http://h/x?apiKey=K%20Y#frag", "http://h/x?apiKey=***#frag"},
        {"http://h/Audio/1/stream?static=true&api_key=tok", "http://h/Audio/1/stream?static=true&api_key=***"},
        {"http://127.0.0.1/Audio/1/stream?static=true&ApiKey=tok", "http://127.0.0.1/Audio/1/stream?static=true&ApiKey=***"},
        {"adresse http://h/?p=secret et ?ts=keep&st=keep", "adresse http://h/?p=*** et ?ts=keep&st=keep"},
        {"no query t=1 s=2", "no query t=1 s=2"},
        {"http://h/?t=", "http://h/?t=***"},
    };
    // A value is masked up to the next "&", "#" or space, and an empty one is masked too. Names
    // must match whole, so "ts" and "st" keep their values although "t" and "s" lose theirs, and
    // text without a "?" is left as it is.
    for (const auto& [text, expected] : cases) EXPECT_EQ(http::redact_url_credentials(text), expected) << text;

    const auto r = http::shared_http_client().get("gopher://h/rest/ping?u=ann&t=abc123&s=salt99&apiKey=K");
    EXPECT_EQ(r.failure.kind, http::FailureKind::bad_url);
    // A refused address is named without its query at all.
    EXPECT_EQ(r.failure.message, "adresse non http(s) : gopher://h/rest/ping");
}
