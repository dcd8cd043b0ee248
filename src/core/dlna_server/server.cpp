/*
 * Starts and stops the DLNA server and answers its HTTP requests. Starting finds the LAN address,
 * opens the listener and then, unless the server is bound to loopback, starts the discovery tasks;
 * stopping signals discovery, drains the connections and waits for the tasks. Requests pass
 * through route_dlna_request, which checks path, method and segment before it calls a document
 * handler, stream_media or serve_dlna_cover. The handlers share one DlnaHttpState with the config,
 * the provider and the LAN address, while the handle's running_ pointer alone tells whether the
 * server runs.
 */
#include "core/dlna_server/server.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "core/dlna_server/audio_mime.hpp"
#include "core/dlna_server/didl.hpp"
#include "helper/log/log.hpp"
#include "helper/string/control_escape.hpp"
#include "helper/string/percent.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/vips/image_sniff.hpp"

namespace tavrelo::core::dlna_server {

namespace http = helper::http_server;
namespace fs = std::filesystem;

// Uses the LAN address and not bind_addr, which may be a wildcard that clients cannot connect to.
// There is no trailing slash, because the paths appended to it begin with one.
std::string DlnaHttpState::base_url() const {
    return "http://" + platform::net::to_dotted(lan_ip) + ":" + std::to_string(config->port);
}

// Exists exactly as long as the handle counts as running. It is also destroyed at the end of a
// normal stop, so signal() is then called a second time.
struct DlnaServerHandle::Running {
    std::unique_ptr<http::Server> server;
    std::shared_ptr<SsdpTasks> ssdp;  // none for a loopback-only server

    // A release without a stop ends the discovery tasks without waiting.
    ~Running() {
        if (ssdp) ssdp->signal();
    }
};

DlnaServerHandle::DlnaServerHandle(std::shared_ptr<const DlnaServerConfig> config,
                                   std::shared_ptr<LibraryProvider> provider, DlnaDocumentRoutes routes,
                                   DlnaServerLimits limits)
    : config_(std::move(config)), provider_(std::move(provider)), routes_(std::move(routes)), limits_(limits) {}

// Released while running: the listener closes and the connections finish
// on their own, with nobody waiting for them.
DlnaServerHandle::~DlnaServerHandle() = default;

bool DlnaServerHandle::running() const noexcept { return running_ != nullptr; }

// Asks the listener itself, so the answer exists only while the server runs.
std::optional<std::uint16_t> DlnaServerHandle::bound_port() const noexcept {
    if (!running_) return std::nullopt;
    return running_->server->port();
}

// The handle is taken by reference and used after the first suspension, so it must outlive the
// coroutine, as must the runtime.
boost::asio::awaitable<void> run_dlna_server(DlnaServerHandle& handle, helper::task::Runtime& runtime) {
    if (handle.running_) throw DlnaServerError::already_running();
    // The address lookup runs on the blocking pool so that it does not hold up the thread that
    // runs this coroutine.
    auto looking = helper::task::on_blocking_pool(&runtime, [] { return dlna_lan_address(); });
    const platform::net::Ipv4 lan_ip = co_await std::move(looking);
    auto state = std::make_shared<DlnaHttpState>(DlnaHttpState{handle.config_, handle.provider_, lan_ip});
    http::Router router;
    // The handler owns a share of the state and a copy of the routes, so it does not depend on the
    // handle staying alive. The empty prefix leaves the matching of paths to route_dlna_request.
    router.route("", [state, routes = handle.routes_](const http::Request& request, std::string_view) {
        return route_dlna_request(*state, routes, request);
    });
    const DlnaServerLimits& limits = handle.limits_;
    const http::ServerLimits server_limits{.header_bytes = limits.header_bytes,
                                           .idle_seconds = limits.idle_seconds,
                                           .body_bytes = limits.body_bytes,
                                           .send_seconds = limits.send_seconds,
                                           .max_connections = limits.max_connections,
                                           .listen_backlog = limits.listen_backlog,
                                           .body_limit_text = "Failed to buffer the request body: length limit exceeded",
                                           .body_error_text = "Failed to buffer the request body"};
    std::unique_ptr<http::Server> server;
    // A system error becomes an Io error with the same code. running_ is not set yet, so after a
    // failure the handle still counts as stopped and can be started again.
    try {
        server = http::Server::start(runtime, std::move(router), handle.config_->bind_addr, handle.config_->port,
                                     server_limits);
    } catch (const std::system_error& error) {
        throw DlnaServerError::io(error.code());
    }
    LOG_INFO(kServerLogTarget, "DLNA server listening on http://{}:{} (LAN IP {})", handle.config_->bind_addr,
             handle.config_->port, platform::net::to_dotted(lan_ip));
    handle.running_ = std::make_unique<DlnaServerHandle::Running>();
    handle.running_->server = std::move(server);
    // Discovery would announce a URL on the LAN address, where a loopback listener cannot be
    // reached. An address that does not parse counts as not loopback.
    boost::system::error_code bind_error;
    const auto bound = boost::asio::ip::make_address(handle.config_->bind_addr, bind_error);
    if (bind_error || !bound.is_loopback())
        handle.running_->ssdp = SsdpTasks::start(runtime, handle.config_, lan_ip, limits.ssdp);
}

boost::asio::awaitable<void> stop_dlna_server(DlnaServerHandle& handle) {
    if (!handle.running_) throw DlnaServerError::not_running();
    // Taking the state out first makes running() false at once, so a second stop during the waits
    // below throws not_running. The local pointer keeps the server and its tasks alive until both
    // have ended.
    std::unique_ptr<DlnaServerHandle::Running> running = std::move(handle.running_);
    // One signal for every task: the withdrawals go out while the
    // connections finish.
    if (running->ssdp) running->ssdp->signal();
    // stop_grace is handed to the drain as its limit; the discovery tasks are awaited only
    // afterwards.
    auto draining = running->server->drain(handle.limits_.stop_grace);
    co_await std::move(draining);
    LOG_DEBUG(kServerLogTarget, "DLNA HTTP server stopped");
    if (running->ssdp) {
        auto ending = running->ssdp->stop();
        co_await std::move(ending);
    }
    LOG_INFO(kServerLogTarget, "DLNA server stopped");
}

namespace {

http::Response status_only(unsigned status) {
    http::Response response;
    response.status = status;
    return response;
}

enum class RouteKind { description, service, control, media, cover };

struct RouteEntry {
    std::string_view prefix;  // with its trailing "/" when it takes a segment
    bool takes_segment;
    bool post;  // POST only; else GET and HEAD
    RouteKind kind;
};

// No prefix here begins another, so the order of the entries does not matter. A new path needs an
// entry here and a case in the switch of route_dlna_request.
constexpr RouteEntry kRoutes[] = {
    {"/description.xml", false, false, RouteKind::description},
    {"/service/", true, false, RouteKind::service},
    {"/control/", true, true, RouteKind::control},
    {"/media/", true, false, RouteKind::media},
    {"/cover/", true, false, RouteKind::cover},
};

}  // namespace

// The checks run in a fixed order: an unknown path gives 404, a wrong method 405, a segment that
// is not UTF-8 400, and only then does a handler run.
http::Response route_dlna_request(const DlnaHttpState& state, const DlnaDocumentRoutes& routes,
                                  const http::Request& request) {
    const std::string_view path = request.path;
    const RouteEntry* found = nullptr;
    std::string_view raw_segment;
    for (const auto& route : kRoutes) {
        if (!route.takes_segment) {
            if (path == route.prefix) found = &route;
        } else if (path.starts_with(route.prefix)) {
            // The segment is checked before decoding, so only a literal slash splits it:
            // "/media/a/b" is a 404, while "/media/a%2Fb" matches and reaches the handler as
            // "a/b".
            raw_segment = path.substr(route.prefix.size());
            if (!raw_segment.empty() && raw_segment.find('/') == std::string_view::npos) found = &route;
        }
        if (found != nullptr) break;
    }
    if (found == nullptr) return status_only(404);

    const bool allowed = found->post ? request.method == "POST" : (request.method == "GET" || request.method == "HEAD");
    if (!allowed) {
        http::Response refused = status_only(405);
        // HTTP requires a 405 to name the methods that the path does accept.
        refused.headers.emplace_back("Allow", found->post ? "POST" : "GET, HEAD");
        return refused;
    }
    // Decoding can produce arbitrary bytes, "%FF" for instance, so the UTF-8 check has to come
    // after it. For the device description the segment is empty and passes.
    const std::string segment = helper::string::percent_decode(raw_segment);
    if (!helper::string::is_valid_utf8(segment)) return http::Response::plain(400, "Invalid URL: path segment is not valid UTF-8");

    // Answers for a document route whose handler was left empty.
    const auto missing = [] { return http::Response::plain(501, "Not Implemented"); };
    switch (found->kind) {
        case RouteKind::description:
            return routes.device_description ? routes.device_description(state) : missing();
        case RouteKind::service:
            return routes.service_description ? routes.service_description(state, segment) : missing();
        case RouteKind::control:
            return routes.control ? routes.control(state, segment, request) : missing();
        case RouteKind::media:
            return stream_media(state, segment, request);
        case RouteKind::cover:
            return serve_dlna_cover(state, segment, request);
    }
    return status_only(404);
}

namespace {

// The Range header for the log line: "none" when absent or not plain text.
std::string range_for_log(const http::Request& request) {
    const auto range = request.header("Range");
    if (!range) return "none";
    // A single control or non-ASCII byte rejects the whole value, so a header cannot break up the
    // log line. The unsigned type makes bytes from 0x80 up compare as large numbers, not negative
    // ones.
    for (unsigned char c : *range)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return "none";
    return std::string(*range);
}

}  // namespace

// A DlnaServerError from the provider becomes a 404 whatever its cause; the cause goes to the log
// only. Other exceptions pass through to the caller.
http::Response stream_media(const DlnaHttpState& state, std::string_view id, const http::Request& request) {
    fs::path file;
    try {
        file = state.provider->track_path(id);
    } catch (const DlnaServerError& error) {
        // The id comes percent-decoded from the URL and can hold line breaks, so it is escaped
        // before it is logged.
        LOG_WARN(kMediaLogTarget, "stream_media : track_path({}) failed : {}", helper::string::escape_controls(id),
                 helper::string::escape_controls(error.display()));
        return http::Response::plain(404, "Track " + std::string(id) + " not found");
    }
    // The size is read for the log line alone, so the file is not queried unless debug logging is
    // on. A failed query logs 0 bytes and does not stop the answer.
    if (log::enabled(log::Level::Debug)) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(file, ec);
        LOG_DEBUG(kMediaLogTarget, "Streaming track id={} ({} bytes, range={})", helper::string::escape_controls(id),
                  ec ? 0 : size, range_for_log(request));
    }
    http::Response response = http::file_response(request, file, served_content_type(file));
    // Both headers are set on whatever file_response returned. The features text is the same
    // constant that write_track_item puts into protocolInfo, so the listing and the stream agree.
    response.set_header("transfermode.dlna.org", "Streaming");
    response.set_header("contentfeatures.dlna.org", std::string(kDlnaFeatures));
    return response;
}

http::Response serve_dlna_cover(const DlnaHttpState& state, std::string_view id, const http::Request& request) {
    const std::size_t colon = id.find(':');
    // Without a colon substr() returns the whole text, so "album" alone would look like a valid
    // kind; the npos test below turns it into a 400.
    const std::string_view kind_text = id.substr(0, colon);
    std::optional<CoverKind> kind;
    if (colon != std::string_view::npos) {
        if (kind_text == "album") kind = CoverKind::Album;
        else if (kind_text == "artist") kind = CoverKind::Artist;
        else if (kind_text == "track") kind = CoverKind::Track;
    }
    if (!kind) return http::Response::plain(400, "expected <kind>:<id>");
    fs::path file;
    try {
        // Only the first colon separates: "album:a:b" asks for album "a:b".
        file = state.provider->cover_path(*kind, id.substr(colon + 1));
    } catch (const DlnaServerError&) {
        // the provider's error is the missing cover itself
        return http::Response::plain(404, "cover not found");
    }
    // The cover cache names its files ".jpg" whatever they hold: a PNG
    // folder picture announced as JPEG is refused by many renderers.
    std::string head(4096, '\0');
    // A file that does not open or is shorter than the buffer is no error here: gcount() tells how
    // many bytes arrived, and the buffer is cut to that, possibly to nothing.
    std::ifstream in(file, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    const auto sniffed = head.empty() ? std::nullopt : helper::vips::sniff_image_mime(head);
    // The sniffed type wins over the file name; the name decides only when the content is empty or
    // not recognised.
    return http::file_response(request, file, sniffed ? *sniffed : served_content_type(file));
}

}  // namespace tavrelo::core::dlna_server
