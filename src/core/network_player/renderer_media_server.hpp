#pragma once
// The small HTTP server that renderers fetch their tracks and pictures
// from: registered files only, each under a random token, on every IPv4
// interface (renderers reach it over the local network), port 8201 or one
// the system chooses. Started by the first registration; stopped at the
// exit, or when its listening socket fails for good ("Serveur de diffusion
// arrêté : …" at error level), after which the next registration starts it
// again.
// The table keeps the 64 newest registrations, pictures for the 8 newest.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/network_player/renderer_media.hpp"
#include "helper/http_server/http_server.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::network_player {

inline constexpr std::uint16_t kRendererMediaPreferredPort = 8201;
inline constexpr std::size_t kRendererMediaEntries = 64;
inline constexpr std::size_t kRendererMediaPictures = 8;

struct RendererMediaPicture {
    std::vector<std::uint8_t> bytes;
    std::string mime;
};

struct RendererMediaEntry {
    std::string token;  // 32 lower-case hex digits: a version-4 UUID without hyphens
    std::string path;
    std::string mime;
    std::shared_ptr<const RendererMediaPicture> picture;
};

struct RegisteredRendererMedia {
    std::string stream_url;  // http://host:port/stream/<token>.<extension>
    std::optional<std::string> picture_url;  // http://host:port/art/<token>, with a picture only
    std::string mime;
};

// The lower-cased (A-Z only) extension of the path's file name; empty for
// none, a leading dot only, ".." or one that is not valid UTF-8.
std::string renderer_media_extension(const std::string& path);

// Starts the server when it does not run; its port, or
// "serveur de diffusion : <system error>".
std::variant<std::uint16_t, std::string> ensure_renderer_media_server();
// The port once the server runs.
std::optional<std::uint16_t> renderer_media_port();
// Stops the server, if it runs, and waits until its connections end (those
// still open after `grace` are cut); the next registration starts it
// again. Registered tokens are kept.
boost::asio::awaitable<void> stop_renderer_media_server(std::chrono::milliseconds grace);

// A new token for `path` (served to renderers as `host`), with `picture`
// on /art; fails only when the server cannot start.
std::variant<RegisteredRendererMedia, std::string> register_renderer_media(const std::string& path,
                                                                           const platform::net::Ipv4& host,
                                                                           std::optional<RendererCover> picture);

// The entry whose token is the segment's text before its first dot.
std::optional<RendererMediaEntry> media_token_lookup(std::string_view segment);

// The two routes; `rest` is the path after "/stream" or "/art".
helper::http_server::Response serve_renderer_stream(const helper::http_server::Request& request,
                                                    std::string_view rest);
helper::http_server::Response serve_renderer_art(const helper::http_server::Request& request,
                                                 std::string_view rest);

}  // namespace tavrelo::core::network_player
