#pragma once
// The one HTTP client of the process, over libcurl. A request is blocking:
// callers run it on the blocking pool (`task::on_blocking_pool`). Only http
// and https are spoken, redirects included; every body has a cap, and the
// time-outs are options so that each caller can choose its own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "version.hpp"

namespace tavrelo::helper::http {

using Header = std::pair<std::string, std::string>;

// The User-Agent of the shared client.
inline constexpr std::string_view product_user_agent = "Tavrelo/" TAVRELO_VERSION " (+https://tavrelo.app)";

// The default cap of a body held in memory.
inline constexpr std::size_t default_body_cap = 50u * 1024 * 1024;

struct ClientOptions {
    // None: libcurl's own (no User-Agent header).
    std::optional<std::string> user_agent = std::string(product_user_agent);
    // Zero: no limit of ours.
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds request_timeout{45'000};
    // Non-zero both: the transfer fails ("timeout") when it moves fewer than
    // `low_speed_bytes` per second for `low_speed_time` on end, for bodies
    // too large for any whole-request limit.
    long low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
    // Bytes of body accepted before the transfer fails; zero: no cap (only
    // for bodies that go to a sink).
    std::size_t body_cap = default_body_cap;
    bool follow_redirects = true;
    long max_redirects = 10;
    // SHOUTcast servers answer "ICY 200 OK" where HTTP/1.0 says "HTTP/1.0
    // 200 OK": taken as that status (radio streams only).
    bool accept_icy_status = false;
    // A PEM file of certificate authorities trusted for https beside the
    // system's folder of them (/etc/ssl/certs stays trusted); empty: the
    // system's own only.
    std::string ca_file;
};

struct Response;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;  // sent when not empty, or always for POST and PUT

    // Optional: receives the body piece by piece instead of the response;
    // answering false stops the transfer ("cancelled").
    std::function<bool(std::string_view)> body_sink;
    // Optional: a set flag stops the transfer within a fraction of a second.
    const std::atomic<bool>* cancel = nullptr;
    // Optional: sees the answer's status, headers and final address once,
    // before the first piece of its body (or at its end, for an empty body);
    // answering false drops the answer unread ("cancelled").
    std::function<bool(const Response&)> on_response;
    // Non-zero: the transfer fails ("stalled") when no piece of the body
    // came for this long, the wait for the first one included.
    std::chrono::milliseconds piece_timeout{0};
};

struct Response {
    long status = 0;
    std::vector<Header> headers;  // of the last answer when redirects were followed
    std::string body;             // empty when a sink took it
    std::string final_url;

    bool success() const noexcept { return status >= 200 && status <= 299; }
    // The first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class FailureKind {
    bad_url,       // not parseable, or a scheme other than http and https
    connect,       // name resolution, connection, TLS
    timeout,       // the connect or whole-request time-out
    too_large,     // the body passed the cap
    cancelled,     // the cancel flag or the sink stopped it
    transfer,      // any other failure while talking
    not_sent,      // the request could not be written (a header value a header line cannot carry)
    stalled,       // no piece of the body within the piece time-out
};

struct Failure {
    FailureKind kind = FailureKind::transfer;
    std::string message;
};

// An answer (whatever its status) or why none came.
struct Result {
    std::optional<Response> response;
    Failure failure;

    bool ok() const noexcept { return response.has_value(); }
    // Answered with a 2xx status.
    bool success() const noexcept { return response && response->success(); }
};

// A cheap copy of a shared handle; safe to use from every thread at once.
class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});

    // Blocking: never call it on a task thread.
    Result send(const Request& request) const;
    Result get(std::string url, std::vector<Header> headers = {}) const;
    Result post(std::string url, std::string body, std::vector<Header> headers = {}) const;

    const ClientOptions& options() const noexcept { return *options_; }
    // The same client with other options (the shared one with 12 s, say).
    HttpClient with(ClientOptions options) const { return HttpClient(std::move(options)); }

private:
    std::shared_ptr<const ClientOptions> options_;
};

// The process-wide client (product User-Agent, 10 s connect, 45 s request),
// built on first use.
HttpClient shared_http_client();

// The same client whose whole-request and connect limits are at most
// `limit`: the shorter of the caller's and the client's own. Clients of a
// protocol that fix their own limit go through it, so that a caller with a
// deadline can hand it down in its HttpClient.
HttpClient with_request_limit(const HttpClient& http, std::chrono::milliseconds limit);

// True for an absolute http or https address with a host.
bool is_http_url(std::string_view url);
// `url` up to its first "#": the fragment is the client's own and is
// never sent.
std::string without_url_fragment(std::string_view url);

}  // namespace tavrelo::helper::http
