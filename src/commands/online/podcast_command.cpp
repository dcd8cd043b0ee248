/*
 * Answers the podcast commands: database reads, subscribing, feed refreshes, OPML exchange and
 * directory lookups. Each command is awaited as a coroutine except the plain switch setter, and
 * blocking work written here runs as a job on the blocking pool. Commands that answer records
 * leave ready JSON text in `ctx.raw_answer` and return null, while counts come back as an ordinary
 * Json value. The directory commands test the feature switch before they ask anything. Charts are
 * shared between calls in one mutex-guarded memory, whose lock is released before a fetch is
 * awaited.
 */
#include "commands/online/podcast_command.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "commands/blocking_read.hpp"
#include "app/app_handle.hpp"
#include "core/podcast/directory.hpp"
#include "core/podcast/download_registry.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "helper/http/http_client.hpp"
#include "helper/library/thumbnail_helper.hpp"
#include "helper/settings/setting_values.hpp"
#include "repository/podcast_repository.hpp"
#include "repository/settings_repository.hpp"
#include "service/podcast/podcast_service.hpp"
#include "app/app_state.hpp"

namespace tavrelo::commands::online {

namespace repo = repository;
namespace fs = std::filesystem;
using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kPodcastNotFound = "podcast introuvable";
constexpr std::int64_t kDefaultLatestLimit = 20;

template <class T>
std::string json_text_of(const T& value) {
    return entity::record::to_json_text(value);
}
// Overload resolution prefers this form for an optional, so a lookup that found no row answers the
// JSON text `null` and a found row is written just like a plain record.
template <class T>
std::string json_text_of(const std::optional<T>& value) {
    return value ? entity::record::to_json_text(*value) : std::string("null");
}

// Runs a read on the blocking pool and answers its records as JSON text;
// a database failure is the command's error, unchanged.
template <class Read>
boost::asio::awaitable<Json> answer_read(CommandContext& ctx, Read read) {
    // The job gets its own copy of the pool pointer, since it runs on another thread and should
    // not reach back into `ctx`.
    auto pool = ctx.state->db;
    auto job = [pool, read = std::move(read)]() -> std::string {
        return or_command_error("", [&] {
            auto conn = pool->acquire();
            // The records become text while still on the pool thread, so a long list costs the
            // coroutine's thread nothing but the move of a string.
            return json_text_of(read(*conn));
        });
    };
    auto reading = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(reading);
    co_return nullptr;
}

// Files of the podcast cache only: a path from the database never leads
// the removal elsewhere.
void remove_episode_file(const std::string& path) {
    if (!core::podcast::is_in_podcasts_dir(path)) return;
    // Cancelling comes before the removal because a transfer still running could write to the path
    // again after its file is gone.
    if (auto download = core::podcast::find_active_download(path)) core::podcast::cancel(*download);
    // With an error code the filesystem calls report failure instead of throwing; a file that is
    // already missing is no error at all. One stubborn file thus does not keep the caller from the
    // next.
    std::error_code ignored;
    fs::remove(path, ignored);
    const fs::path folder = fs::path(path).parent_path();
    // The folder goes with its last file: of three episodes in it, removing the first two leaves
    // it standing and the third takes it along. `is_empty` sets the code anew, so the final test
    // concerns this check and not the removal above.
    if (core::podcast::is_in_podcasts_dir(folder.string()) && fs::is_empty(folder, ignored) && !ignored)
        fs::remove(folder, ignored);
}

// The directory origin from the settings; the public one when the program
// has no state (or the setting names no acceptable origin).
std::string podcast_directory_of(const AppHandle* app) {
    // The state is tested first because the line below dereferences it for the pool.
    if (!app || !app->try_state()) return core::podcast::podcast_directory_base(std::nullopt);
    auto& pool = *app_state_of(*app).db;
    return core::podcast::podcast_directory_base(
        repository::setting_value_or_none(pool, helper::settings::keys::kPodcastDirectoryUrl));
}

// The charts podcast_top fetched, by country code and genre, with the
// monotonic instant each was stored.
struct PodcastChart {
    // Taken from the steady clock, so a change of the system time neither expires a chart nor
    // prolongs it.
    std::chrono::steady_clock::time_point stored;
    std::vector<entity::DirectoryPodcast> podcasts;
};

// The mutex guards `charts`; whoever reads, fills, ages or clears the map holds it.
struct PodcastChartMemory {
    std::mutex mutex;
    // A missing genre is a key of its own: the chart for no genre and the one for genre 0 are kept
    // side by side.
    std::map<std::pair<std::string, std::optional<std::uint32_t>>, PodcastChart> charts;
};

// A function-local static is built on first use, and the language makes that safe even when two
// threads arrive together.
PodcastChartMemory& podcast_chart_memory() {
    static PodcastChartMemory memory;
    return memory;
}

// Six hours in seconds. The comparison is strict, so a chart stored at 10:00 is served until just
// before 16:00 and fetched again from then on.
constexpr auto kPodcastChartFreshFor = std::chrono::seconds(21'600);

}  // namespace

void forget_podcast_top_cache() {
    auto& memory = podcast_chart_memory();
    std::lock_guard lock(memory.mutex);
    memory.charts.clear();
}

void age_podcast_top_cache(std::chrono::seconds by) {
    auto& memory = podcast_chart_memory();
    std::lock_guard lock(memory.mutex);
    // Moving the stored instant back has the same effect as waiting: aged by 21'600 seconds, a
    // chart stored a moment ago is already stale for `podcast_top`.
    for (auto& [key, chart] : memory.charts) chart.stored -= by;
}

boost::asio::awaitable<Json> get_podcasts(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    // This function is no coroutine; it hands on the awaitable of `answer_read`. Its `args` are
    // gone when the read runs, which is why the id is captured by value here and in the reads
    // below.
    return answer_read(ctx, [profil_id](helper::database::Connection& db) { return repo::get_podcasts(db, profil_id); });
}

boost::asio::awaitable<Json> get_podcast(CommandContext& ctx, PodcastIdArgs args) {
    const std::int64_t podcast_id = args.podcast_id;
    return answer_read(ctx, [podcast_id](helper::database::Connection& db) { return repo::get_podcast(db, podcast_id); });
}

boost::asio::awaitable<Json> get_podcast_episodes(CommandContext& ctx, PodcastIdArgs args) {
    const std::int64_t podcast_id = args.podcast_id;
    return answer_read(ctx, [podcast_id](helper::database::Connection& db) {
        return repo::get_podcast_episodes(db, podcast_id);
    });
}

boost::asio::awaitable<Json> get_podcast_episode(CommandContext& ctx, EpisodeIdArgs args) {
    const std::int64_t episode_id = args.episode_id;
    return answer_read(ctx, [episode_id](helper::database::Connection& db) { return repo::get_episode_row(db, episode_id); });
}

boost::asio::awaitable<Json> get_podcast_latest(CommandContext& ctx, ProfilIdLimitArgs args) {
    const std::int64_t profil_id = args.profil_id;
    // Only an absent limit is replaced by the default; a given one, 0 included, reaches the query
    // unchanged.
    const std::int64_t limit = args.limit.value_or(kDefaultLatestLimit);
    return answer_read(ctx, [profil_id, limit](helper::database::Connection& db) {
        return repo::get_podcast_latest(db, profil_id, limit);
    });
}

boost::asio::awaitable<Json> podcast_subscribe(CommandContext& ctx, ProfilIdUrlArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::string url = args.url;
    auto pool = ctx.state->db;
    auto subscribing = awaited_or_fail("", service::podcast::subscribe_podcast(pool, profil_id, std::move(url)));
    const std::int64_t podcast_id =
        co_await std::move(subscribing);
    // The service answers just an id, so a second job reads the row to give the caller a full
    // Podcast.
    auto loading = on_blocking_pool([pool, podcast_id] {
        std::optional<entity::Podcast> podcast = or_command_error("", [&] {
            auto conn = pool->acquire();
            return repo::get_podcast(*conn, podcast_id);
        });
        // The row can be missing although the id was just returned, for instance when an
        // unsubscribe ran between the two steps.
        if (!podcast) throw CommandError(std::string(kPodcastNotFound));
        return entity::record::to_json_text(*podcast);
    });
    ctx.raw_answer = co_await std::move(loading);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_unsubscribe(CommandContext& ctx, PodcastIdArgs args) {
    const std::int64_t podcast_id = args.podcast_id;
    auto pool = ctx.state->db;
    // The order matters: the file paths are known only from the rows, so they are listed before
    // the rows are deleted. Files are touched last, so a failed deletion leaves the subscription
    // with its covers and episodes intact.
    auto removing = on_blocking_pool([pool, podcast_id] {
        std::vector<std::string> files;
        try {
            auto conn = pool->acquire();
            files = repo::list_podcast_episode_files(*conn, podcast_id);
        } catch (const std::exception&) {
            // Failing to list the files does not stop the unsubscribe. With an empty list the rows
            // and covers still go, and the episode files stay on disk.
            files.clear();
        }
        or_command_error("", [&] {
            auto conn = pool->acquire();
            repo::delete_podcast(*conn, podcast_id);
        });
        std::error_code ignored;
        // Each size folder holds a cover under the same name: podcast 42 has a `42.jpg` in every
        // one of them.
        const std::string name = std::to_string(podcast_id) + ".jpg";
        for (const std::string_view size : helper::library::kCoverSizeFolders)
            fs::remove(core::podcast::podcast_covers_dir() / size / name, ignored);
        for (const auto& path : files) remove_episode_file(path);
    });
    co_await std::move(removing);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_refresh(CommandContext& ctx, PodcastRefreshArgs args) {
    const std::optional<std::int64_t> podcast_id = args.podcast_id;
    auto pool = ctx.state->db;
    std::uint64_t count = 0;
    if (podcast_id) {
        auto refreshing = awaited_or_fail("", service::podcast::refresh_podcast(pool, *podcast_id));
        count = co_await std::move(refreshing);
    } else {
        auto refreshing = awaited_or_fail("", service::podcast::refresh_all_podcasts(pool));
        count = co_await std::move(refreshing);
    }
    co_return Json(count);
}

boost::asio::awaitable<Json> podcast_clear_history(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto pool = ctx.state->db;
    auto clearing = on_blocking_pool([pool, profil_id] {
        or_command_error("", [&] {
            auto conn = pool->acquire();
            repo::clear_listening_history(*conn, profil_id);
        });
    });
    co_await std::move(clearing);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_preview(CommandContext& ctx, UrlArgs args) {
    std::string url = args.url;
    auto previewing = awaited_or_fail("", service::podcast::preview_podcast_feed(std::move(url)));
    const auto preview = co_await std::move(previewing);
    ctx.raw_answer = entity::record::to_json_text(preview);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_export_opml(CommandContext& ctx, ProfilIdPathArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::string path = args.path;
    auto exporting = awaited_or_fail("", service::podcast::export_opml(ctx.state->db, profil_id, std::move(path)));
    const std::uint64_t written =
        co_await std::move(exporting);
    co_return Json(written);
}

boost::asio::awaitable<Json> podcast_import_opml(CommandContext& ctx, ProfilIdPathArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::string path = args.path;
    auto importing = awaited_or_fail("", service::podcast::import_opml(ctx.state->db, profil_id, std::move(path)));
    const auto result = co_await std::move(importing);
    ctx.raw_answer = entity::record::to_json_text(result);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_search(CommandContext& ctx, TermCountryArgs args) {
    std::string term = args.term;
    std::string country = args.country;
    if (!core::podcast::podcasts_enabled()) throw CommandError(std::string(core::podcast::kPodcastsDisabled));
    const AppHandle* app = ctx.app;
    auto searching = on_blocking_pool([app, term = std::move(term), country = std::move(country)] {
        // The origin is looked up inside the job because reading the setting goes to the database.
        return core::podcast::search_podcast_directory(helper::http::shared_http_client(), podcast_directory_of(app),
                                                      term, country);
    });
    auto found = co_await std::move(searching);
    // The result is either a message or the list; a message becomes the command's error.
    if (auto* error = std::get_if<std::string>(&found)) throw CommandError(*error);
    ctx.raw_answer = entity::record::to_json_text(std::get<std::vector<entity::DirectoryPodcast>>(found));
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_top(CommandContext& ctx, CountryGenreArgs args) {
    const std::string country = std::move(args.country);
    std::optional<std::uint32_t> genre;
    if (const auto id = args.genre) {
        // The range is tested before the cast, which would silently wrap: 4294967296 would turn
        // into genre 0 and -1 into 4294967295.
        if (*id < 0 || *id > std::numeric_limits<std::uint32_t>::max())
            ctx.args.fail("genre", "invalid value: integer `" + std::to_string(*id) + "`, expected u32");
        genre = static_cast<std::uint32_t>(*id);
    }
    if (!core::podcast::podcasts_enabled()) throw CommandError(std::string(core::podcast::kPodcastsDisabled));
    // The normalised code is used for the key and for the request, so spellings that normalise
    // alike share one chart.
    auto key = std::make_pair(core::podcast::normalize_country_code(country), genre);
    {
        // This block ends before the fetch is awaited. A lock held over `co_await` would block
        // other callers for the whole request and might be released on another thread. The price
        // is that two calls missing the same chart both fetch it, and the later one to finish
        // replaces the other.
        auto& memory = podcast_chart_memory();
        std::lock_guard lock(memory.mutex);
        if (auto kept = memory.charts.find(key); kept != memory.charts.end()) {
            const auto now = std::chrono::steady_clock::now();
            // A stored instant ahead of `now` counts as fresh. Otherwise the age decides: 21'599
            // seconds still serves the kept list, 21'600 does not.
            if (now < kept->second.stored || now - kept->second.stored < kPodcastChartFreshFor) {
                ctx.raw_answer = entity::record::to_json_text(kept->second.podcasts);
                co_return nullptr;
            }
        }
    }
    const AppHandle* app = ctx.app;
    // The code is copied into the job because `key` is still needed to store the result.
    auto fetching = on_blocking_pool([app, code = key.first, genre] {
        return core::podcast::fetch_top_podcasts(helper::http::shared_http_client(), podcast_directory_of(app), code,
                                                 genre);
    });
    auto fetched = co_await std::move(fetching);
    // A failed fetch leaves here before anything is stored, so the next call asks the directory
    // again.
    if (auto* error = std::get_if<std::string>(&fetched)) throw CommandError(*error);
    auto& podcasts = std::get<std::vector<entity::DirectoryPodcast>>(fetched);
    // The text has to be made before the list is moved into the memory below.
    ctx.raw_answer = entity::record::to_json_text(podcasts);
    {
        auto& memory = podcast_chart_memory();
        std::lock_guard lock(memory.mutex);
        memory.charts.insert_or_assign(std::move(key), PodcastChart{std::chrono::steady_clock::now(), std::move(podcasts)});
    }
    co_return nullptr;
}

Json set_podcasts_enabled(CommandContext& ctx, EnabledArgs args) {
    core::podcast::set_podcasts_enabled(args.enabled);
    return nullptr;
}

}  // namespace tavrelo::commands::online
