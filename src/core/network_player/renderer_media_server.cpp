#include "core/network_player/renderer_media_server.hpp"

#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/dlna_server/audio_mime.hpp"
#include "core/network_player/didl_lite.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/uuid/uuid_v4.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::network_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::network_player::media";

namespace hs = helper::http_server;

struct MediaTable {
    std::mutex mutex;
    std::deque<RendererMediaEntry> entries;
};
MediaTable& media_table() {
    static MediaTable table;
    return table;
}

struct MediaServerCell {
    std::mutex mutex;
    std::unique_ptr<hs::Server> server;
    std::optional<std::uint16_t> port;
    std::uint64_t serial = 0;  // counts the servers started
};
MediaServerCell& media_server_cell() {
    static MediaServerCell cell;
    return cell;
}

std::string media_token() {
    std::string token;
    token.reserve(32);
    for (char c : helper::uuid::new_uuid_v4())
        if (c != '-') token += c;
    return token;
}

// Visible ASCII and tab only: anything else in a header is not shown.
bool visible_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

// "/<segment>" with nothing after the segment.
std::optional<std::string_view> single_segment(std::string_view rest) {
    if (rest.size() < 2 || rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
    if (rest.find('/') != std::string_view::npos) return std::nullopt;
    return rest;
}

hs::Response not_allowed() {
    hs::Response response;
    response.status = 405;
    response.headers.emplace_back("allow", "GET,HEAD");
    return response;
}

bool get_or_head(const hs::Request& request) { return request.method == "GET" || request.method == "HEAD"; }

hs::Response empty_status(unsigned status) {
    hs::Response response;
    response.status = status;
    return response;
}

// The serving loop of server `serial` ended on `error`: said at error level,
// and the server is let go, so that the next registration starts a new one
// rather than handing renderers the address of a dead listener.
void renderer_media_server_failed(std::uint64_t serial, const std::string& error) {
    LOG_ERROR(kTarget, "Serveur de diffusion arrêté : {}", error);
    std::unique_ptr<hs::Server> dead;
    {
        auto& cell = media_server_cell();
        std::lock_guard lock(cell.mutex);
        if (cell.serial != serial || !cell.server) return;
        dead = std::move(cell.server);
        cell.port.reset();
    }
}

}  // namespace

std::string renderer_media_extension(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    if (!helper::string::is_valid_utf8(ext)) return {};
    return helper::string::ascii_lower(ext);
}

std::optional<std::uint16_t> renderer_media_port() {
    auto& cell = media_server_cell();
    std::lock_guard lock(cell.mutex);
    return cell.port;
}

boost::asio::awaitable<void> stop_renderer_media_server(std::chrono::milliseconds grace) {
    std::unique_ptr<hs::Server> server;
    {
        auto& cell = media_server_cell();
        std::lock_guard lock(cell.mutex);
        server = std::move(cell.server);
        cell.port.reset();
    }
    if (!server) co_return;
    co_await server->drain(grace);
}

std::variant<std::uint16_t, std::string> ensure_renderer_media_server() {
    auto& cell = media_server_cell();
    std::lock_guard lock(cell.mutex);
    if (cell.port) return *cell.port;
    auto* runtime = helper::task::current_runtime();
    if (runtime == nullptr) return std::string("serveur de diffusion : aucun environnement d'exécution");
    hs::Router router;
    router.route("/stream", serve_renderer_stream);
    router.route("/art", serve_renderer_art);
    // Room for a long (unknown) token: it is answered 404, not 431.
    hs::ServerLimits limits;
    limits.header_bytes = 32 * 1024;
    std::unique_ptr<hs::Server> server;
    try {
        server = hs::Server::start(*runtime, router, "0.0.0.0", kRendererMediaPreferredPort, limits);
    } catch (const std::system_error&) {
        // the preferred port is taken: any free port will do
        try {
            server = hs::Server::start(*runtime, router, "0.0.0.0", 0, limits);
        } catch (const std::system_error& e) {
            return "serveur de diffusion : " + e.code().message();
        }
    }
    cell.port = server->port();
    const std::uint64_t serial = ++cell.serial;
    server->on_accept_failure([serial](const std::string& error) { renderer_media_server_failed(serial, error); });
    cell.server = std::move(server);
    LOG_INFO(kTarget, "📡 Serveur de diffusion réseau : port {}", *cell.port);
    return *cell.port;
}

std::variant<RegisteredRendererMedia, std::string> register_renderer_media(const std::string& path,
                                                                           const platform::net::Ipv4& host,
                                                                           std::optional<RendererCover> picture) {
    auto started = ensure_renderer_media_server();
    if (auto* error = std::get_if<std::string>(&started)) return *error;
    const std::uint16_t port = std::get<std::uint16_t>(started);
    const std::string extension = renderer_media_extension(path);
    RendererMediaEntry entry;
    entry.path = path;
    entry.mime = dlna_server::audio_mime_for_extension(extension);
    const bool with_picture = picture.has_value();
    if (picture)
        entry.picture = std::make_shared<const RendererMediaPicture>(
            RendererMediaPicture{std::move(picture->data), std::move(picture->mime_type)});
    std::string token = media_token();
    entry.token = token;
    RegisteredRendererMedia out;
    out.mime = entry.mime;
    {
        auto& table = media_table();
        std::lock_guard lock(table.mutex);
        table.entries.push_back(std::move(entry));
        while (table.entries.size() > kRendererMediaEntries) table.entries.pop_front();
        if (table.entries.size() > kRendererMediaPictures)
            for (std::size_t i = 0; i < table.entries.size() - kRendererMediaPictures; ++i)
                table.entries[i].picture.reset();
    }
    const std::string base = fmt::format("http://{}:{}", platform::net::to_dotted(host), port);
    out.stream_url = fmt::format("{}/stream/{}.{}", base, token, extension);
    if (with_picture) out.picture_url = fmt::format("{}/art/{}", base, token);
    return out;
}

std::optional<RendererMediaEntry> media_token_lookup(std::string_view segment) {
    const std::string_view key = segment.substr(0, segment.find('.'));
    auto& table = media_table();
    std::lock_guard lock(table.mutex);
    for (const auto& entry : table.entries)
        if (entry.token == key) return entry;
    return std::nullopt;
}

hs::Response serve_renderer_stream(const hs::Request& request, std::string_view rest) {
    const auto segment = single_segment(rest);
    if (!segment) return empty_status(404);
    if (!get_or_head(request)) return not_allowed();
    auto entry = media_token_lookup(*segment);
    if (!entry) return empty_status(404);
    LOG_DEBUG(kTarget, "📡 Lecteur réseau : {} (plage {})", entry->path,
              request.range && visible_ascii(*request.range) ? *request.range : std::string("aucune"));
    hs::Response response = hs::file_response(request, entry->path, entry->mime);
    response.set_header("content-type", entry->mime);
    response.set_header("transfermode.dlna.org", "Streaming");
    response.set_header("contentfeatures.dlna.org", std::string(kDlnaTrackFeatures));
    return response;
}

hs::Response serve_renderer_art(const hs::Request& request, std::string_view rest) {
    const auto segment = single_segment(rest);
    if (!segment) return empty_status(404);
    if (!get_or_head(request)) return not_allowed();
    auto entry = media_token_lookup(*segment);
    if (!entry || !entry->picture) return empty_status(404);
    const auto& mime = entry->picture->mime;
    if (!visible_ascii(mime)) return hs::Response::plain(500, "failed to parse header value");
    hs::Response response;
    response.headers.emplace_back("content-type", mime);
    response.body.assign(entry->picture->bytes.begin(), entry->picture->bytes.end());
    return response;
}

}  // namespace tavrelo::core::network_player
