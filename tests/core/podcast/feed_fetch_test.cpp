/*
 * Runs fetch_feed_blocking against local servers: nginx for conditional requests, a scripted
 * loopback server for statuses, headers and bodies that are too big, cut short or slow. A fetch
 * ends as a FetchedFeed, as a FeedNotModified or by throwing PodcastError, and the two helpers
 * turn the first and last into values that can be compared. The deadline set by the last test
 * outlives its fetch, so that test has to put it back.
 */
#include "core/podcast/fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>

#include "support/loopback_http_server.hpp"
#include "support/nginx_server.hpp"

namespace tavrelo::core::podcast {
namespace {

using test::LoopbackConnection;
using test::LoopbackHttpServer;
using test::SeenRequest;

// A fetch that succeeds gives "(no failure)", which matches no expected message, so the comparison
// in the test fails. Exceptions other than PodcastError pass through and fail the test by
// themselves.
std::string failure_of(const std::string& url, const std::optional<std::string>& etag = std::nullopt,
                       const std::optional<std::string>& last_modified = std::nullopt) {
    try {
        fetch_feed_blocking(url, etag, last_modified);
    } catch (const PodcastError& e) {
        return e.what();
    }
    return "(no failure)";
}

// Uses EXPECT because ASSERT cannot return from a function with a result. The empty FetchedFeed
// keeps std::get from throwing after the failure is recorded.
FetchedFeed fetched(const FeedFetch& fetch) {
    EXPECT_TRUE(std::holds_alternative<FetchedFeed>(fetch));
    return std::holds_alternative<FetchedFeed>(fetch) ? std::get<FetchedFeed>(fetch) : FetchedFeed{};
}

TEST(FetchFeed, NginxAnswersTheStoredValidatorsWith304) {
    test::NginxServer nginx;
    // The temporary stream closes at the semicolon, so the file is complete before nginx is asked
    // for it.
    std::ofstream(nginx.root() / "feed.xml") << "<rss><channel><title>T</title></channel></rss>";
    const auto first = fetched(fetch_feed_blocking(nginx.url("feed.xml"), std::nullopt, std::nullopt));
    EXPECT_EQ(first.text, "<rss><channel><title>T</title></channel></rss>");
    ASSERT_TRUE(first.etag && first.last_modified);

    EXPECT_TRUE(std::holds_alternative<FeedNotModified>(
        fetch_feed_blocking(nginx.url("feed.xml"), first.etag, first.last_modified)));
    // Only the date: nginx still answers 304 from it.
    EXPECT_TRUE(std::holds_alternative<FeedNotModified>(
        fetch_feed_blocking(nginx.url("feed.xml"), std::nullopt, first.last_modified)));
    const auto lines = nginx.access_lines_once(3);
    ASSERT_EQ(lines.size(), 3u);
    // Empty brackets show that a fetch without validators sends neither conditional header.
    EXPECT_EQ(lines[0], "/feed.xml 200 inm=[] ims=[]");
    EXPECT_EQ(lines[1], "/feed.xml 304 inm=[" + *first.etag + "] ims=[" + *first.last_modified + "]");
    EXPECT_EQ(lines[2], "/feed.xml 304 inm=[] ims=[" + *first.last_modified + "]");
}

TEST(FetchFeed, StatusesAndHeaders) {
    LoopbackHttpServer server([](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/404") return c.respond(404, "non");
        if (r.target == "/500") return c.respond(500, "");
        if (r.target == "/204") return c.respond(204, "");
        if (r.target == "/304") return c.respond(304, "");
        // The redirect gives only a path, to be resolved against this server; the text and
        // validators checked later are those of /latin1.
        if (r.target == "/moved") return c.respond(302, "", {{"Location", "/latin1"}});
        if (r.target == "/latin1")
            return c.respond(200, "<title>\xE9t\xE9</title>", {{"ETag", "\"caf\xC3\xA9\""}, {"Last-Modified", "x\ty"}});
        if (r.target == "/bom") return c.respond(200, "\xEF\xBB\xBF<rss/>", {{"ETag", "\"a1\""}});
        if (r.target == "/echo") {
            // Returns the names of the conditional headers that arrived as the body, so the test
            // can read its own request from the fetched text.
            std::string seen = r.headers.contains("if-none-match") ? "inm " : "";
            if (r.headers.contains("if-modified-since")) seen += "ims";
            return c.respond(200, seen);
        }
    });
    EXPECT_EQ(failure_of(server.url("/404")), "flux refusé : HTTP 404");
    EXPECT_EQ(failure_of(server.url("/500")), "flux refusé : HTTP 500");
    EXPECT_EQ(fetched(fetch_feed_blocking(server.url("/204"), std::nullopt, std::nullopt)).text, "");
    // A 304 to a request without validators is still "not modified".
    EXPECT_TRUE(std::holds_alternative<FeedNotModified>(fetch_feed_blocking(server.url("/304"), {}, {})));

    const auto latin = fetched(fetch_feed_blocking(server.url("/moved"), std::nullopt, std::nullopt));
    // The body's lone byte E9 is Latin-1 and comes back as the UTF-8 pair C3 A9.
    EXPECT_EQ(latin.text, "<title>\xC3\xA9t\xC3\xA9</title>");
    EXPECT_FALSE(latin.etag);  // a non-ASCII byte
    EXPECT_EQ(latin.last_modified, "x\ty");
    const auto bom = fetched(fetch_feed_blocking(server.url("/bom"), std::nullopt, std::nullopt));
    EXPECT_EQ(bom.text, "<rss/>");
    EXPECT_EQ(bom.etag, "\"a1\"");

    // Stored validators that a header line cannot carry are not sent.
    EXPECT_EQ(fetched(fetch_feed_blocking(server.url("/echo"), "\"a\"\r\nX: 1", "Mon\n")).text, "");
    // The validators are judged one by one: the non-ASCII ETag is left out, the date still goes.
    EXPECT_EQ(fetched(fetch_feed_blocking(server.url("/echo"), "\"\xC3\xA9\"", "Wed, 21 Oct 2015 07:28:00 GMT")).text,
              "ims");
    EXPECT_EQ(fetched(fetch_feed_blocking(server.url("/echo"), "\"a\"", std::nullopt)).text, "inm ");
}

TEST(FetchFeed, BodiesOverTheCapAreRefused) {
    // Declared before the server because the handler reads it by reference.
    const std::string exact(kFeedBodyCap, 'x');
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/announced") {
            // The head alone: the body must not be waited for.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFeedBodyCap + 1) + "\r\n\r\n");
            // Longer than the 15 s allowed below, so a fetch that waited for the body would miss
            // that limit.
            c.hold(std::chrono::seconds(20));
            return;
        }
        // No length is announced, so the cap can only be noticed by counting the bytes received.
        c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        c.write(exact);
        if (r.target == "/one-more") c.write("y");
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of(server.url("/announced")), "flux trop volumineux");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(failure_of(server.url("/one-more")), "flux trop volumineux");
    // The cap is inclusive: exactly kFeedBodyCap bytes pass, one more is refused.
    EXPECT_EQ(fetched(fetch_feed_blocking(server.url("/exact"), std::nullopt, std::nullopt)).text.size(), kFeedBodyCap);
}

TEST(FetchFeed, UnreachableAndInterrupted) {
    // Takes a port that was just in use; its server is gone when the block ends, so the connection
    // should be refused.
    int closed_port = 0;
    {
        LoopbackHttpServer gone([](const SeenRequest&, LoopbackConnection&) {});
        closed_port = gone.port();
    }
    EXPECT_TRUE(failure_of("http://127.0.0.1:" + std::to_string(closed_port) + "/f").starts_with("flux injoignable : "));
    EXPECT_TRUE(failure_of("ftp://127.0.0.1/f").starts_with("flux injoignable : "));

    LoopbackHttpServer server([](const SeenRequest&, LoopbackConnection& c) {
        // Five of the 1000 announced bytes arrive; this must count as a failure, not as a short
        // feed.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<rss>");  // then the connection closes
    });
    EXPECT_TRUE(failure_of(server.url("/cut")).starts_with("flux interrompu : ")) << failure_of(server.url("/cut"));
}

// A server that sends its feed a few bytes at a time, fast enough for the
// idle limit, ends at the overall deadline (shortened here from 45 s).
TEST(FetchFeed, ATrickledFeedEndsAtTheOverallDeadline) {
    // Atomic because the handler reads it while the test thread is blocked in the fetch.
    std::atomic<bool> stop{false};
    LoopbackHttpServer server([&](const SeenRequest&, LoopbackConnection& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\n\r\n<rss><channel>")) return;
        while (!stop && c.write("<item/>")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // With 7 bytes every 20 ms, only about 210 bytes arrive in 600 ms, far too few for the size
    // cap to end the fetch first.
    set_feed_deadline(std::chrono::milliseconds(600));
    const auto started = std::chrono::steady_clock::now();
    // The message is fixed text and says 45 s even while the shorter deadline is set.
    EXPECT_EQ(failure_of(server.url("/slow")), "flux trop lent : délai de 45 s dépassé");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Without this, later fetches in the same process would keep the 600 ms limit.
    set_feed_deadline(kFeedDeadline);
    stop = true;
}

}  // namespace
}  // namespace tavrelo::core::podcast
