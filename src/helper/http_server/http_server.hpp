#pragma once
// A small HTTP/1.1 server over Boost.Beast for the loopback services of the
// program: a router of path prefixes, handlers that run on the blocking
// pool (they read files), idle and header limits, and a stop that lets open
// connections finish. Beast stays out of this header.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/files/unique_fd.hpp"

namespace tavrelo::helper::task {
class Runtime;
}

namespace tavrelo::helper::http_server {

struct Request {
    std::string method;                // "GET", "HEAD", …
    std::string path;                  // the target without its query, still percent-encoded
    std::optional<std::string> range;  // the Range header, when sent
    std::vector<std::pair<std::string, std::string>> headers;  // every header, as sent
    std::string body;                  // up to the server's body limit
    std::string peer;                  // the client's address, empty when unknown

    // The first header of that name (ASCII case ignored).
    std::optional<std::string_view> header(std::string_view name) const;
};

// An open regular file; the descriptor closes with the last reference.
class OpenFile {
public:
    explicit OpenFile(int fd) noexcept : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const noexcept { return fd_.get(); }

private:
    platform::files::UniqueFd fd_;
};

// Bytes of a file sent straight from disk, in reads of at most 64 KiB,
// never held in memory whole.
struct FileBody {
    std::shared_ptr<OpenFile> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Response {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // left out of the answer to HEAD; Content-Length is its size…
    std::optional<FileBody> file;  // …or, when set, the file's length, and the file is sent in its place

    static Response plain(unsigned status, std::string_view text);
    // Sets the header `name` (ASCII case ignored), replacing any of that name.
    void set_header(std::string_view name, std::string value);
    std::optional<std::string_view> header(std::string_view name) const;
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
    std::uint32_t body_bytes = 0;           // larger request bodies are refused (413)
    std::uint32_t send_seconds = 30;        // an answer that makes no progress this long is dropped
    // At this many open connections accepting pauses: further clients wait
    // in the listen queue until one ends. 0: no limit.
    std::uint32_t max_connections = 0;
    std::uint32_t listen_backlog = 128;  // the kernel caps it (net.core.somaxconn)
    std::string body_limit_text = "Content Too Large";  // the plain text of the 413 refusal
    // When set, a body that cannot be read for another reason (a broken
    // chunk, a stream cut short) is answered 400 with this text, ": " and
    // the transport's reason; otherwise the connection just ends.
    std::string body_error_text;
};

// One listening socket and its connections on the runtime's task threads.
class Server {
public:
    // Binds `host`:`port` (0: the system chooses) with the limits' backlog and
    // starts accepting. Throws std::system_error ("bind: …") when binding fails.
    static std::unique_ptr<Server> start(task::Runtime& runtime, Router router, const std::string& host = "127.0.0.1",
                                         std::uint16_t port = 0, ServerLimits limits = {});
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const noexcept;
    // Closes the listening socket at once (the port is free when this
    // returns) and the connections that wait for a request; the others
    // finish their current exchange.
    void stop();
    // Stops, then waits until every connection has ended. Those still open
    // after `grace` are closed, the answers they were sending cut short.
    boost::asio::awaitable<void> drain(std::chrono::milliseconds grace);
    std::size_t open_connections() const noexcept;
    // Accepting ends on an error that trying again cannot mend (the
    // listening socket itself broken); a lack of descriptors or memory, or a
    // client gone before its accept, is waited out and retried. `on_failure`
    // then gets the system's text once, posted to the runtime (also when the
    // failure came before this call). A stop is no failure.
    void on_accept_failure(std::function<void(const std::string& error)> on_failure);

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

// The answer of the regular file at `file` to a GET or HEAD, streamed from
// disk: Last-Modified and a strong ETag (modification time to the
// nanosecond, and size) as validators; If-Match, If-Unmodified-Since,
// If-None-Match and If-Modified-Since in the order of RFC 9110 (412, 304);
// one byte range of "bytes=" (206; 416 with "bytes */size" for a range that
// does not parse or cannot be met, and with "Cannot serve multipart range
// requests" for several). A missing file is 404, any other failure 500, both
// with an empty body.
Response file_response(const Request& request, const std::filesystem::path& file, std::string_view content_type);

}  // namespace tavrelo::helper::http_server
