// Files answered from disk over a real socket: byte ranges, validators and
// conditionals, large bodies checked by curl, and the connections that a
// stop or a silent client must not hold for ever.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "helper/http_server/http_server.hpp"
#include "helper/task/runtime.hpp"
#include "support/http_probe.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace http = helper::http_server;

// Serves the files of a temporary folder under /f and an echo of the request under /echo. Each
// test calls start() itself, with the limits it needs, and then talks to the server through a port
// chosen at that moment.
class FileResponseTest : public ::testing::Test {
protected:
    void start(http::ServerLimits limits = {}) {
        http::Router router;
        // The handler reads dir through this, so the fixture must outlive the server. The leading
        // slash of the rest is cut because appending "/small.bin" to a path would replace the
        // folder instead of extending it.
        router.route("/f", [this](const http::Request& request, std::string_view rest) {
            return http::file_response(request, dir.path() / std::string(rest.substr(1)), "audio/test");
        });
        router.route("/echo", [](const http::Request& request, std::string_view) {
            return http::Response::plain(200, request.method + ":" + request.body);
        });
        // Port 0 lets the system choose a free port, which port() reads back. A test that starts a
        // second server must ask for the port again.
        server = http::Server::start(runtime, std::move(router), "127.0.0.1", 0, limits);
    }
    void SetUp() override {
        small = patterned_bytes(1000);
        write_whole_file(dir / "small.bin", small);
    }
    std::uint16_t port() const { return server->port(); }
    std::string url(std::string_view name) const {
        return "http://127.0.0.1:" + std::to_string(port()) + "/f/" + std::string(name);
    }

    // Members are destroyed in reverse order: the server goes first, then the runtime it works on,
    // and the folder it reads from last.
    TempDir dir;
    std::string small;
    helper::task::Runtime runtime{2, 2};
    std::unique_ptr<http::Server> server;
};

TEST_F(FileResponseTest, RangesOfOneThousandBytes) {
    start();
    struct Case {
        const char* range;  // nullptr: no Range header
        int status;
        const char* content_range;
        // The expected body is this slice of the 1000 bytes, unless text gives the body itself.
        std::size_t first, length;  // the bytes of the body
        const char* text;           // or this body
    };
    // An end past the file is clipped: 200-5000 gives 200-999, which is 800 bytes. A start past
    // the end, a suffix longer than the file and a malformed header are all answered 416, not with
    // the whole file. 18446744073709551616 is 2^64, one more than 64 bits can hold, and must not
    // wrap round to 0. Two or more valid ranges are refused with a text, whether or not they
    // overlap.
    const Case cases[] = {
        {nullptr, 200, nullptr, 0, 1000, nullptr},
        {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000, nullptr},
        {"bytes=500-", 206, "bytes 500-999/1000", 500, 500, nullptr},
        {"bytes=-100", 206, "bytes 900-999/1000", 900, 100, nullptr},
        {"bytes=200-5000", 206, "bytes 200-999/1000", 200, 800, nullptr},
        {"bytes=10-19", 206, "bytes 10-19/1000", 10, 10, nullptr},
        {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1, nullptr},
        {"bytes=-1000", 206, "bytes 0-999/1000", 0, 1000, nullptr},
        {"bytes=-2000", 416, "bytes */1000", 0, 0, ""},
        {"bytes=1000-", 416, "bytes */1000", 0, 0, ""},
        {"bytes=600-500", 416, "bytes */1000", 0, 0, ""},
        {"bytes=-0", 416, "bytes */1000", 0, 0, ""},
        {"Bytes=0-10", 416, "bytes */1000", 0, 0, ""},
        {"items=0-10", 416, "bytes */1000", 0, 0, ""},
        {"bytes= 0-10", 416, "bytes */1000", 0, 0, ""},
        {"bytes=x-y", 416, "bytes */1000", 0, 0, ""},
        {"bytes=18446744073709551616-", 416, "bytes */1000", 0, 0, ""},
        {"bytes=0-18446744073709551616", 416, "bytes */1000", 0, 0, ""},
        {"bytes=0-99,200-299", 416, "bytes */1000", 0, 0, "Cannot serve multipart range requests"},
        {"bytes=0-99,50-150", 416, "bytes */1000", 0, 0, "Cannot serve multipart range requests"},
        {"bytes=0-99,2000-2100", 416, "bytes */1000", 0, 0, "Cannot serve multipart range requests"},
        {"bytes=0-99,zz", 416, "bytes */1000", 0, 0, ""},
    };
    for (const auto& c : cases) {
        const std::string extra = c.range ? std::string("Range: ") + c.range + "\r\n" : std::string();
        HttpAnswer answer = http_request(port(), "GET", "/f/small.bin", extra);
        const std::string label = c.range ? c.range : "none";
        EXPECT_EQ(answer.status, c.status) << label;
        // Absence is checked with count(), because indexing the map would add an empty entry and
        // hide the difference.
        if (c.content_range) EXPECT_EQ(answer.headers["content-range"], c.content_range) << label;
        else EXPECT_EQ(answer.headers.count("content-range"), 0u) << label;
        const std::string body = c.text ? std::string(c.text) : small.substr(c.first, c.length);
        EXPECT_EQ(answer.body, body) << label;
        // The length must be that of the body sent, also on a 416, or a client would wait for
        // bytes that never come.
        EXPECT_EQ(answer.headers["content-length"], std::to_string(body.size())) << label;
        EXPECT_EQ(answer.headers["content-type"], "audio/test") << label;
        EXPECT_EQ(answer.headers["accept-ranges"], "bytes") << label;
        EXPECT_FALSE(answer.headers["etag"].empty()) << label;
        EXPECT_FALSE(answer.headers["last-modified"].empty()) << label;
    }
    // A thousand ranges are one multi-range refusal, not a thousand reads.
    std::string many = "bytes=0-0";
    // This builds "bytes=0-0,1-1,2-2" and so on up to 999-999, each range valid by itself.
    for (int i = 1; i < 1000; ++i) many += "," + std::to_string(i) + "-" + std::to_string(i);
    EXPECT_EQ(http_request(port(), "GET", "/f/small.bin", "Range: " + many + "\r\n").body,
              "Cannot serve multipart range requests");

    // A HEAD answer carries the headers of the GET, including the length of the 10 bytes it does
    // not send.
    HttpAnswer head = http_request(port(), "HEAD", "/f/small.bin", "Range: bytes=10-19\r\n");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.headers["content-range"], "bytes 10-19/1000");
    EXPECT_EQ(head.headers["content-length"], "10");
    EXPECT_EQ(head.body, "");
}

TEST_F(FileResponseTest, ValidatorsAndConditionals) {
    start();
    // A modification time with a sub-second part that the ETag must carry.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // The time is set by hand so that the test can later move it by exactly one nanosecond, or put
    // it back after a write.
    fs::last_write_time(dir / "small.bin", stamp);
    HttpAnswer first = http_request(port(), "GET", "/f/small.bin");
    const std::string etag = first.headers["etag"];
    const std::string modified = first.headers["last-modified"];
    // An entity tag is a quoted string; the cases below paste it into headers as it stands.
    ASSERT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
    ASSERT_TRUE(modified.ends_with(" GMT")) << modified;

    struct Case {
        std::string headers;
        int status;
    };
    // If-None-Match compares weakly, so W/ before the tag still matches, while If-Match compares
    // strongly and the same form fails with 412. The tag headers win over the dates: with a tag
    // that does not match, If-Modified-Since is not looked at and the answer is 200. A date that
    // cannot be read counts as absent. The file's own Last-Modified satisfies both date headers,
    // although it carries whole seconds and the file's time has a finer part.
    const Case cases[] = {
        {"If-None-Match: " + etag + "\r\n", 304},
        {"If-None-Match: \"other\", W/" + etag + "\r\n", 304},
        {"If-None-Match: *\r\n", 304},
        {"If-None-Match: \"other\"\r\n", 200},
        {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", 200},
        {"If-Modified-Since: " + modified + "\r\n", 304},
        {"If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n", 200},
        {"If-Modified-Since: yesterday\r\n", 200},
        {"If-Match: " + etag + "\r\n", 200},
        {"If-Match: *\r\n", 200},
        {"If-Match: W/" + etag + "\r\n", 412},
        {"If-Match: \"other\"\r\n", 412},
        {"If-Match: " + etag.substr(1) + "\r\n", 412},
        {"If-Match: \"other\"\r\nIf-None-Match: " + etag + "\r\n", 412},
        {"If-Unmodified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n", 412},
        {"If-Unmodified-Since: " + modified + "\r\n", 200},
        {"If-Unmodified-Since: not a date\r\n", 200},
        {"If-Match: " + etag + "\r\nIf-Unmodified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n", 200},
        // If-Range is not evaluated: the range applies.
        {"If-Range: \"other\"\r\nRange: bytes=0-9\r\n", 206},
    };
    for (const auto& c : cases) {
        HttpAnswer answer = http_request(port(), "GET", "/f/small.bin", c.headers);
        EXPECT_EQ(answer.status, c.status) << c.headers;
        // A 304 repeats both validators, so that a client can refresh what it has stored, and
        // carries no body.
        if (c.status == 304) {
            EXPECT_EQ(answer.headers["etag"], etag);
            EXPECT_EQ(answer.headers["last-modified"], modified);
            EXPECT_EQ(answer.body, "");
        }
        if (c.status == 412) EXPECT_EQ(answer.body, "");
    }

    // A change of a nanosecond or of the size gives another tag.
    fs::last_write_time(dir / "small.bin", stamp + std::chrono::nanoseconds(1));
    // Last-Modified, which counts in seconds, could not tell this change; the tag must.
    const std::string touched = http_request(port(), "GET", "/f/small.bin").headers["etag"];
    EXPECT_NE(touched, etag);
    write_whole_file(dir / "small.bin", small + "x");
    // The write changed the time as well. Putting the time back leaves the size as the only
    // difference from the touched tag.
    fs::last_write_time(dir / "small.bin", stamp + std::chrono::nanoseconds(1));
    EXPECT_NE(http_request(port(), "GET", "/f/small.bin").headers["etag"], touched);
    // The old tag no longer matches, so the new content is sent in full.
    EXPECT_EQ(http_request(port(), "GET", "/f/small.bin", "If-None-Match: " + touched + "\r\n").status, 200);

    // No ETag for a file modified before 1970; the dates still hold.
    fs::last_write_time(dir / "small.bin", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                                               std::chrono::sys_days{std::chrono::year{1969} / 6 / 1})));
    // A file without a tag cannot match any tag, so If-Match fails.
    HttpAnswer old = http_request(port(), "GET", "/f/small.bin", "If-Match: \"x\"\r\n");
    EXPECT_EQ(old.status, 412);
    HttpAnswer plain = http_request(port(), "GET", "/f/small.bin");
    EXPECT_EQ(plain.headers.count("etag"), 0u);
    EXPECT_EQ(plain.headers["last-modified"], "Sun, 01 Jun 1969 00:00:00 GMT");
}

TEST_F(FileResponseTest, MissingFilesFifosAndLargeBodies) {
    start();
    EXPECT_EQ(http_request(port(), "GET", "/f/none.bin").status, 404);
    EXPECT_EQ(http_request(port(), "GET", "/f/none.bin").body, "");
    // The FIFO has no writer, and a plain open for reading would wait for one; the server must
    // answer 500 instead of hanging.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    HttpAnswer pipe = http_request(port(), "GET", "/f/pipe");
    EXPECT_EQ(pipe.status, 500);
    EXPECT_EQ(pipe.body, "");

    // 9 MiB and a bit: many 64 KiB steps and a short last one, read by curl.
    const std::string big = patterned_bytes(9 * 1024 * 1024 + 12345);
    // The size is 9,449,529 bytes: 144 full steps of 65,536 and a last one of 12,345.
    write_whole_file(dir / "big.bin", big);
    const fs::path whole = dir / "whole.out";
    const fs::path part = dir / "part.out";
    // With -f curl exits with an error on a status of 400 or more, so a code of 0 means the file
    // really came.
    ASSERT_EQ(run_process({"curl", "-sf", "-o", whole.string(), url("big.bin")}).exit_code, 0);
    ASSERT_EQ(run_process({"curl", "-sf", "-r", "100000-5000000", "-o", part.string(), url("big.bin")}).exit_code, 0);
    std::ifstream whole_in(whole, std::ios::binary);
    // The comparison sits inside EXPECT_TRUE so that a failure does not print megabytes of data.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(whole_in), {}) == big);
    std::ifstream part_in(part, std::ios::binary);
    // Both ends of a range are included: 5,000,000 - 100,000 + 1 is 4,900,001 bytes.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(part_in), {}) == big.substr(100000, 4900001));

    // Keep-alive: two answers on one connection, the file's and then a plain one.
    const std::string two = "GET /f/small.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-4\r\n\r\n"
                            "GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // Both requests are sent before any answer is read. The second asks for a close, which ends
    // the exchange, and the status checked is that of the first answer.
    HttpAnswer pipelined = http_exchange(port(), two);
    EXPECT_EQ(pipelined.status, 206);
}

TEST_F(FileResponseTest, RequestBodiesUpToTheLimit) {
    // Only the body limit is set; the others keep their defaults. The 5 bytes of the first request
    // fit, and the 2000 of the second pass 1024 and give 413.
    start({.body_bytes = 1024});
    HttpAnswer fits = http_exchange(port(), "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                            "Content-Length: 5\r\n\r\nhello");
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body, "POST:hello");
    HttpAnswer large = http_exchange(port(), "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                             "Content-Length: 2000\r\n\r\n" + std::string(2000, 'a'));
    EXPECT_EQ(large.status, 413);
}

// A client that asks for a large file and reads nothing.
int silent_client(std::uint16_t port) {
    const int fd = probe_detail::connect_loopback(port);
    // A small receive buffer fills at once, so the server soon has nowhere to send the rest of the
    // file.
    int small_buffer = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer);
    const std::string request = "GET /f/big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

TEST_F(FileResponseTest, SilentClientsAreDroppedAndTheStopIsBounded) {
    // 64 MiB are far more than the socket buffers take, so the answer cannot be finished behind
    // the silent client's back.
    write_whole_file(dir / "big.bin", patterned_bytes(64 * 1024 * 1024));
    // The wait below ends after 20 s, before the idle limit of 30 s, so a connection dropped in
    // time was dropped by the send limit.
    start({.idle_seconds = 30, .send_seconds = 1});
    // No progress for a second: the server gives up the answer by itself.
    const int stalled = silent_client(port());
    // The connection must be seen open first; otherwise the check for 0 could pass before the
    // server had accepted it.
    ASSERT_TRUE(eventually([&] { return server->open_connections() == 1; }));
    EXPECT_TRUE(eventually([&] { return server->open_connections() == 0; }, std::chrono::seconds(20)));
    ::close(stalled);

    // A drain cuts short, after its grace, what a silent client holds.
    server.reset();
    // Both limits are now 60 s, so neither can end the connection before the drain does.
    start({.idle_seconds = 60, .send_seconds = 60});
    const int holder = silent_client(port());
    ASSERT_TRUE(eventually([&] { return server->open_connections() == 1; }));
    // The grace is 300 ms, and block_on returns only when the drain is over.
    runtime.block_on(server->drain(std::chrono::milliseconds(300)));
    EXPECT_EQ(server->open_connections(), 0u);
    // A drained server has also stopped listening.
    EXPECT_FALSE(port_accepts(port()));
    ::close(holder);

    // A keep-alive connection between two requests does not hold a drain.
    server.reset();
    start({.idle_seconds = 60});
    const int idle = probe_detail::connect_loopback(port());
    // HTTP/1.1 without "Connection: close" keeps the connection open after the answer.
    const std::string request = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(idle, request.data(), request.size(), MSG_NOSIGNAL);
    char answer[512];
    // Reading the answer makes sure that the request has been handled, so the drain does not meet
    // it halfway.
    ASSERT_GT(::recv(idle, answer, sizeof answer, 0), 0);
    const auto before = std::chrono::steady_clock::now();
    runtime.block_on(server->drain(std::chrono::seconds(60)));
    // The grace and the idle limit are both 60 s, so ending in less than 30 s means that the drain
    // closed the idle connection by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_EQ(server->open_connections(), 0u);
    ::close(idle);
}

TEST_F(FileResponseTest, ADrainLetsLiveTransfersFinish) {
    const std::string big = patterned_bytes(3 * 1024 * 1024);
    // 3 MiB at curl's 1500K, which is 1,536,000 bytes a second, take about two seconds.
    write_whole_file(dir / "big.bin", big);
    start();
    const fs::path out = dir / "slow.out";
    // curl reads at 1.5 MB/s: the transfer is still running when the drain begins.
    auto transfer = std::async(std::launch::async, [&] {
        return run_process({"curl", "-sf", "--limit-rate", "1500K", "-o", out.string(), url("big.bin")}).exit_code;
    });
    // The answer must be under way: a connection whose request is not read
    // yet is idle, and a drain closes idle connections.
    ASSERT_TRUE(eventually([&] {
        std::error_code error;
        // On a missing file this overload sets the error and returns the largest value, so the
        // size alone would pass as greater than 0 before curl has created the file.
        return fs::file_size(out, error) > 0 && !error;
    }));
    // The 60 s grace is far longer than the rest of the transfer, so a body cut short here would
    // be the drain's doing.
    runtime.block_on(server->drain(std::chrono::seconds(60)));
    // get() waits for curl to exit, so the output file is complete before it is read.
    EXPECT_EQ(transfer.get(), 0);
    std::ifstream in(out, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == big);
}

}  // namespace
}  // namespace tavrelo::test
