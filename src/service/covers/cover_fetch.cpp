#include "service/covers/cover_fetch.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/library/deezer.hpp"
#include "helper/library/image_fetch.hpp"
#include "helper/log/log.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/sleep.hpp"
#include "repository/library/cover_repository.hpp"

namespace tavrelo::service::covers {

namespace db = helper::database;
namespace lib = helper::library;
namespace task = helper::task;
namespace json = boost::json;

namespace {

constexpr std::string_view kCoverLog = "tavrelo_lib::commands::library::library_command";

struct AlbumRow {
    std::string id;
    std::optional<std::string> artist_id;
    std::string title;
};

// What became of one album.
struct AlbumOutcome {
    std::optional<std::string> stored;  // the cover's path
    bool error = false;
    bool quota = false;
};

void emit(const AppHandle* app, std::string_view name, json::object payload) {
    if (app) app->emit(name, payload);
}

AlbumOutcome fetch_one(db::Pool& pool, const helper::http::HttpClient& client, const std::string& base,
                       const std::filesystem::path& root, const AlbumRow& album) {
    std::string text = album.title;
    if (album.artist_id) {
        try {
            if (auto row = pool.fetch_optional("SELECT name FROM artists WHERE id = ?", db::params(*album.artist_id)))
                text = row->get_text("name") + " " + album.title;
        } catch (const std::exception&) {
            // The title alone, then.
        }
    }
    AlbumOutcome outcome;
    const auto lookup =
        lib::deezer_first_image_url(client, lib::deezer_search_url(base, "album", text, 1), lib::kAlbumCoverFields);
    if (lookup.failure) {
        outcome.error = true;
        outcome.quota = lookup.failure->find("Quota") != std::string::npos;
        LOG_WARN(kCoverLog, "[pochettes] '{}' : {}", album.title, *lookup.failure);
        return outcome;
    }
    if (!lookup.url) return outcome;
    auto image = client.get(*lookup.url);
    if (!image.success()) {
        outcome.error = true;
        return outcome;
    }
    const auto& body = image.response->body;
    try {
        outcome.stored = lib::store_album_cover(root, std::vector<std::uint8_t>(body.begin(), body.end()));
    } catch (const std::exception&) {
        outcome.error = true;
        return outcome;
    }
    try {
        repository::library::set_album_cover_url(pool, album.id, *outcome.stored);
    } catch (const std::exception&) {
        // Still found: the file is stored and the next run finds it again.
    }
    return outcome;
}

}  // namespace

boost::asio::awaitable<entity::CoverScanReport> fetch_all_album_covers(std::shared_ptr<db::Pool> pool,
                                                                        const AppHandle* app, std::int64_t library_id,
                                                                        std::filesystem::path root, Pacing pacing) {
    auto& flags = task::album_covers_task_flags();
    auto claim = task::TaskClaim::try_claim(flags);
    if (!claim) throw std::runtime_error("deja_en_cours");

    auto select = task::on_blocking_pool([pool, library_id]() -> std::pair<std::vector<AlbumRow>, std::string> {
        try {
            std::vector<AlbumRow> albums;
            for (const auto& row : pool->fetch_all("SELECT id, artist_id, title FROM library_albums WHERE library_id = ? "
                                                   "AND (cover_url IS NULL OR cover_url = '') ORDER BY title",
                                                   db::params(library_id)))
                albums.push_back({row.get_text("id"), row.get_opt_text("artist_id"), row.get_text("title")});
            return {std::move(albums), {}};
        } catch (const std::exception& e) {
            return {{}, std::string("DB error: ") + e.what()};
        }
    });
    auto [albums, error] = co_await std::move(select);
    if (!error.empty()) throw std::runtime_error(error);
    entity::CoverScanReport report;
    if (albums.empty()) co_return report;

    const auto client = lib::image_http_client(5);
    auto read_base = task::on_blocking_pool([pool] { return lib::deezer_api_base(pool.get()); });
    const std::string base = co_await std::move(read_base);
    const auto total = static_cast<std::uint64_t>(albums.size());
    for (std::size_t i = 0; i < albums.size(); ++i) {
        if (flags.cancel_requested.load()) break;
        const auto& album = albums[i];
        emit(app, "album-cover-progress", {{"current", i + 1}, {"total", total}, {"name", album.title}});
        auto job = task::on_blocking_pool([pool, &client, &base, &root, &album] {
            return fetch_one(*pool, client, base, root, album);
        });
        const AlbumOutcome outcome = co_await std::move(job);
        if (outcome.error) ++report.errors;
        if (outcome.stored) {
            ++report.found;
            emit(app, "album-cover-ready", {{"album_id", album.id}, {"cover_url", *outcome.stored}});
        }
        if (outcome.quota) {
            auto pause = task::sleep_cancellable(flags, pacing.after_quota_ms);
            co_await std::move(pause);
        }
        auto pause = task::sleep_cancellable(flags, pacing.after_item_ms);
        co_await std::move(pause);
    }
    report.cancelled = flags.cancel_requested.load();
    emit(app, "album-cover-complete",
         {{"found", report.found}, {"total", total}, {"errors", report.errors}, {"cancelled", report.cancelled}});
    co_return report;
}

}  // namespace tavrelo::service::covers
