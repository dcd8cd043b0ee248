#pragma once
// A small HTTP/1.1 server over Boost.Beast for the loopback services of the
// program: a router of path prefixes, handlers that run on the blocking
// pool (they read files), idle and header limits, and a stop that lets open
// connections finish. Beast stays out of this header.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrelo::helper::task {
class Runtime;
}

namespace tavrelo::helper::http_server {

struct Request {
    std::string method;                // "GET", "HEAD", …
    std::string path;                  // the target without its query, still percent-encoded
    std::optional<std::string> range;  // the Range header, when sent
};

struct Response {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // left out of the answer to HEAD; Content-Length is always its size

    static Response plain(unsigned status, std::string_view text);
};

// Called on the blocking pool with the request, its path relative to the
// route's prefix (empty or beginning with "/").
using Handler = std::function<Response(const Request& request, std::string_view rest)>;

// Routes by whole path prefix: "/cover" takes "/cover" and "/cover/…" but
// not "/covers". The longest matching prefix wins; nothing matching is 404.
class Router {
public:
    void route(std::string prefix, Handler handler);
    Response dispatch(const Request& request) const;

private:
    std::vector<std::pair<std::string, Handler>> routes_;
};

struct ServerLimits {
    std::uint32_t header_bytes = 8 * 1024;  // larger request heads are refused (431)
    std::uint32_t idle_seconds = 15;        // a silent connection is closed
};

// One listening socket and its connections on the runtime's task threads.
class Server {
public:
    // Binds `host`:`port` (0: the system chooses) with a backlog of 128 and
    // starts accepting. Throws std::system_error ("bind: …") when binding fails.
    static std::unique_ptr<Server> start(task::Runtime& runtime, Router router, const std::string& host = "127.0.0.1",
                                         std::uint16_t port = 0, ServerLimits limits = {});
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const noexcept;
    // Closes the listening socket at once (the port is free when this
    // returns); open connections finish their current exchange.
    void stop();

    struct State;

private:
    explicit Server(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// ---- static files ----------------------------------------------------------

// The Content-Type of a file from its first bytes.
using ContentTypeSniffer = std::function<std::string(std::string_view head, const std::filesystem::path& file)>;

// The regular file named by `rest` ("/a/b.jpg", percent-encoded) under
// `root`, with one byte range honoured. Each segment is decoded before it is
// checked: empty, "." and ".." segments, an encoded "/" or "\", a NUL, and a
// file whose resolved path leaves the resolved root (a link out) give 404;
// so do the root itself and anything that is no regular file. A range that
// cannot be satisfied gives 416; one that cannot be read, or several, give
// the whole file (200). Methods other than GET and HEAD give 405 with
// "Allow: GET,HEAD".
Response serve_static_file(const std::filesystem::path& root, const Request& request, std::string_view rest,
                           const ContentTypeSniffer& sniff);

// `segment` with every byte outside the unreserved set (RFC 3986
// ALPHA / DIGIT / "-" / "." / "_" / "~") written as %XX.
std::string percent_encode_segment(std::string_view segment);

}  // namespace tavrelo::helper::http_server
