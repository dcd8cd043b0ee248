/*
 * Runs one local HTTP server over a cover folder and maps file paths to its URLs. A handle in a
 * mutex-guarded slot holds the server, its base URL and its folder; starting fills the slot,
 * stopping empties it, and both URL functions answer none while it is empty. The server itself is
 * started and stopped outside the lock.
 */
#include "core/media_controls/cover_server.hpp"

#include <memory>
#include <mutex>
#include <system_error>

#include "helper/http_server/http_server.hpp"
#include "helper/log/log.hpp"
#include "helper/string/percent.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/vips/image_sniff.hpp"

namespace tavrelo::core::media_controls {

namespace fs = std::filesystem;
namespace http = helper::http_server;

namespace {

struct CoverServerHandle {
    std::string base_url;
    fs::path served_dir;
    std::unique_ptr<http::Server> server;
};

std::mutex cover_server_mutex;
std::unique_ptr<CoverServerHandle> cover_server_slot;

// The type is judged from the bytes handed in; the path plays no part.
std::string sniff_cover(std::string_view head, const fs::path&) {
    try {
        if (auto mime = helper::vips::sniff_image_mime(head)) return *mime;
    } catch (const std::exception&) {
        // libvips missing: the overlay still gets the bytes.
    }
    return "application/octet-stream";
}

}  // namespace

std::optional<std::string> start_smtc_cover_server(const fs::path& covers_dir) {
    {
        std::lock_guard lock(cover_server_mutex);
        // The running server keeps its own folder, even when covers_dir names another.
        if (cover_server_slot) return std::nullopt;
    }
    std::error_code ec;
    fs::create_directories(covers_dir, ec);
    if (ec) return "create covers dir: " + ec.message();
    helper::task::Runtime* runtime = helper::task::current_runtime();
    if (runtime == nullptr) return std::string("bind: no task runtime");

    http::Router router;
    // covers_dir is captured by value because the handler runs after this function has returned.
    router.route("/cover", [covers_dir](const http::Request& request, std::string_view rest) {
        return http::serve_static_file(covers_dir, request, rest, sniff_cover);
    });
    std::unique_ptr<http::Server> server;
    try {
        // Port 0 lets the system choose, so the URL can be built only after the start, from the
        // port the server reports.
        server = http::Server::start(*runtime, std::move(router), "127.0.0.1", 0);
    } catch (const std::system_error& e) {
        return std::string(e.what());
    }
    auto handle = std::make_unique<CoverServerHandle>();
    handle->base_url = "http://127.0.0.1:" + std::to_string(server->port()) + "/cover";
    handle->served_dir = covers_dir;
    handle->server = std::move(server);
    const std::string base = handle->base_url;
    // Declared outside the block so that a handle stored meanwhile by a concurrent start is
    // destroyed after the lock is released.
    std::unique_ptr<CoverServerHandle> replaced;
    {
        std::lock_guard lock(cover_server_mutex);
        replaced = std::exchange(cover_server_slot, std::move(handle));
    }
    LOG_INFO(kLogTarget, "🌐 SMTC cover server : {}", base);
    return std::nullopt;
}

void stop_smtc_cover_server() {
    std::unique_ptr<CoverServerHandle> handle;
    {
        std::lock_guard lock(cover_server_mutex);
        // Moving out leaves the slot empty, so URL requests answer none at once instead of waiting
        // for the server to stop.
        handle = std::move(cover_server_slot);
    }
    if (handle) {
        handle->server->stop();
        LOG_DEBUG(kLogTarget, "smtc cover http: serveur arrêté");
    }
}

std::optional<std::string> smtc_cover_base_url() {
    std::lock_guard lock(cover_server_mutex);
    if (!cover_server_slot) return std::nullopt;
    return cover_server_slot->base_url;
}

std::optional<std::string> smtc_cover_url(std::string_view path) {
    std::lock_guard lock(cover_server_mutex);
    if (!cover_server_slot) return std::nullopt;
    const fs::path file{std::string(path)};
    auto at = file.begin();
    // Walks both paths by component: with /data/covers served, /data/covers2/a.jpg fails at
    // covers2, while /data/covers/x/a.jpg leaves x and a.jpg for the URL. Empty parts, such as a
    // trailing slash gives, are skipped.
    for (const auto& part : cover_server_slot->served_dir) {
        if (part.empty()) continue;
        while (at != file.end() && at->empty()) ++at;
        if (at == file.end() || *at != part) return std::nullopt;
        ++at;
    }
    std::string url = cover_server_slot->base_url;
    bool any = false;
    for (; at != file.end(); ++at) {
        const std::string segment = at->string();
        if (segment.empty()) continue;
        // ".." could name a place outside the served folder although the prefix matched, so a path
        // with dot segments gets no URL.
        if (segment == "." || segment == "..") return std::nullopt;
        url += '/';
        url += helper::string::percent_encode(helper::string::utf8_lossy(segment));
        any = true;
    }
    if (!any) return std::nullopt;
    return url;
}

}  // namespace tavrelo::core::media_controls
