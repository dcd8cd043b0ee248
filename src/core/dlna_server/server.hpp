#pragma once
// The DLNA media server: one handle per server, its start (the HTTP
// listener and its task) and its stop, and the router of its five paths.
// The device and service descriptions and the SOAP control endpoint are
// handed in as route handlers.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dlna_server/dlna_server_error.hpp"
#include "core/dlna_server/provider.hpp"
#include "core/dlna_server/server_info.hpp"
#include "core/dlna_server/ssdp.hpp"
#include "helper/http_server/http_server.hpp"

namespace tavrelo::helper::task {
class Runtime;
}

namespace tavrelo::core::dlna_server {

inline constexpr std::string_view kServerLogTarget = "tavrelo_lib::core::dlna_server::server";
inline constexpr std::string_view kMediaLogTarget = "tavrelo_lib::core::dlna_server::http::media";

// What every route handler receives.
struct DlnaHttpState {
    std::shared_ptr<const DlnaServerConfig> config;
    std::shared_ptr<LibraryProvider> provider;
    platform::net::Ipv4 lan_ip{};  // the handlers' absolute URLs use it and the port

    // "http://<lan_ip>:<port>", without a trailing slash.
    std::string base_url() const;
};

// The handlers of the description and control paths.
struct DlnaDocumentRoutes {
    // GET /description.xml
    std::function<helper::http_server::Response(const DlnaHttpState&)> device_description;
    // GET /service/{name}
    std::function<helper::http_server::Response(const DlnaHttpState&, std::string_view name)> service_description;
    // POST /control/{service}, with the request's headers and body.
    std::function<helper::http_server::Response(const DlnaHttpState&, std::string_view service,
                                                const helper::http_server::Request&)>
        control;
};

// The server's own handlers (core/dlna_server/document_routes.hpp).
DlnaDocumentRoutes dlna_document_routes();

// Limits of the server's connections: outside clients must not exhaust it.
struct DlnaServerLimits {
    std::uint32_t header_bytes = 16 * 1024;
    std::uint32_t body_bytes = 2 * 1024 * 1024;
    std::uint32_t idle_seconds = 20;
    std::uint32_t send_seconds = 30;  // an answer without progress this long is dropped
    // Beyond this many connections clients wait in the listen queue; with
    // the idle and send limits it bounds what slow clients can hold.
    std::uint32_t max_connections = 1024;
    std::uint32_t listen_backlog = 4096;
    std::chrono::milliseconds stop_grace{10'000};  // then what remains of the answers is cut
    // Discovery (SSDP) beside the HTTP listener; a server bound to a
    // loopback address is not announced.
    SsdpOptions ssdp{};
};

// One server, running or not. Start and stop are serialised by the caller
// (the application state's slot lock).
class DlnaServerHandle {
public:
    DlnaServerHandle(std::shared_ptr<const DlnaServerConfig> config, std::shared_ptr<LibraryProvider> provider,
                     DlnaDocumentRoutes routes = dlna_document_routes(), DlnaServerLimits limits = {});
    ~DlnaServerHandle();
    DlnaServerHandle(const DlnaServerHandle&) = delete;
    DlnaServerHandle& operator=(const DlnaServerHandle&) = delete;

    const std::shared_ptr<const DlnaServerConfig>& config() const noexcept { return config_; }
    const std::shared_ptr<LibraryProvider>& provider() const noexcept { return provider_; }
    bool running() const noexcept;
    // The bound port while running (the configured one, or the system's
    // choice for port 0).
    std::optional<std::uint16_t> bound_port() const noexcept;

    struct Running;

private:
    friend boost::asio::awaitable<void> run_dlna_server(DlnaServerHandle& handle, helper::task::Runtime& runtime);
    friend boost::asio::awaitable<void> stop_dlna_server(DlnaServerHandle& handle);

    std::shared_ptr<const DlnaServerConfig> config_;
    std::shared_ptr<LibraryProvider> provider_;
    DlnaDocumentRoutes routes_;
    DlnaServerLimits limits_;
    std::unique_ptr<Running> running_;
};

// Binds the configured address and port and starts serving. Throws
// DlnaServerError: already_running(), or io(…) when the bind fails (the
// handle is then unchanged).
boost::asio::awaitable<void> run_dlna_server(DlnaServerHandle& handle, helper::task::Runtime& runtime);

// Stops accepting, lets the answers in progress finish (those still running
// after the grace are cut), and returns when every connection has ended.
// Throws DlnaServerError::not_running() when the handle is not running.
boost::asio::awaitable<void> stop_dlna_server(DlnaServerHandle& handle);

// The router of the five paths around `state`: exact paths, one decoded
// segment per parameter (400 when not UTF-8), HEAD as GET, 405 with Allow
// for another method, 404 with an empty body for every other path.
helper::http_server::Response route_dlna_request(const DlnaHttpState& state, const DlnaDocumentRoutes& routes,
                                                 const helper::http_server::Request& request);

// GET /media/{id}: the track's file with both DLNA transport headers.
helper::http_server::Response stream_media(const DlnaHttpState& state, std::string_view id,
                                           const helper::http_server::Request& request);
// GET /cover/{kind:id}.
helper::http_server::Response serve_dlna_cover(const DlnaHttpState& state, std::string_view id,
                                               const helper::http_server::Request& request);

}  // namespace tavrelo::core::dlna_server
