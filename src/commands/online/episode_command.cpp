/*
 * Answers the podcast commands about downloaded files, listening state, speed and chapters. Each
 * command copies its arguments into locals, hands the slow work to a job or service and awaits it;
 * the simple writes share run_statement. Lists of episodes and chapters are serialised inside the
 * job and leave through ctx.raw_answer, the returned null being a mere placeholder. Chapters are
 * looked up in the episode's row first, then in the chapters file, then in the audio file's tag,
 * and the outcome is written back to the row.
 */
#include "commands/online/episode_command.hpp"

#include <boost/json/array.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/audio_player/time_stretch.hpp"
#include "core/network_player/upnp_control.hpp"
#include "core/podcast/chapters.hpp"
#include "entity/record/json_parse.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"
#include "helper/task/runtime.hpp"
#include "repository/podcast_listening_repository.hpp"
#include "repository/podcast_repository.hpp"
#include "service/podcast/episode_download.hpp"

namespace tavrelo::commands::online {

namespace {

namespace db = helper::database;
namespace svc = service::podcast;
using helper::task::on_blocking_pool;

constexpr float kSlowestSpeed = 0.5F;
constexpr float kFastestSpeed = 3.0F;
// A chapters document is a few kilobytes; a larger answer is no chapters file.
constexpr std::size_t kChaptersFileCap = 4u * 1024 * 1024;
// The fetch occupies a blocking-pool thread while it waits, so its duration is bounded.
constexpr std::chrono::seconds kChaptersFileLimit{15};

// Runs one statement on the blocking pool; its database error becomes the
// command's error text.
template <class F>
boost::asio::awaitable<void> run_statement(CommandContext& ctx, F statement) {
    // The job owns its copy of the pool pointer and the moved statement. The connection is
    // acquired inside the job, so none is held while the job waits in the queue.
    auto pool = ctx.state->db;
    auto job = run_or_fail("", [pool, statement = std::move(statement)] {
        auto conn = pool->acquire();
        statement(*conn);
    });
    co_await std::move(job);
}

// The chapters named by an episode's chapters file: none when the file
// cannot be fetched or read as text, else its (normalised) list.
std::optional<std::vector<entity::Chapter>> fetch_chapters_file(const std::string& url) {
    // A copy of the shared client's options: the timeout and the body cap are replaced for this
    // request, the other settings are kept.
    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    options.request_timeout = kChaptersFileLimit;
    options.body_cap = kChaptersFileCap;
    const auto result = helper::http::shared_http_client().with(options).get(url);
    // No value means "not known", which the caller keeps apart from an empty list: an empty list
    // is an answer worth storing, a failed fetch is not.
    if (!result.success()) return std::nullopt;
    auto type = result.response->header("Content-Type");
    auto text = core::network_player::reply_body_text(result.response->body,
                                                      type ? std::optional<std::string_view>(*type) : std::nullopt);
    if (!text) return std::nullopt;
    return core::podcast::chapters_from_json(*text);
}

// The chapters of one episode, looked up once and kept in its row.
std::vector<entity::Chapter> episode_chapters(db::Pool& pool, const std::string& path) {
    const auto episode = svc::find_episode_id_by_path(pool, path);
    if (!episode) return {};
    std::optional<repository::EpisodeChapterSources> sources;
    // The connection lives inside this block, so it is given back before the fetch below, which
    // may last up to 15 seconds.
    try {
        auto conn = pool.acquire();
        sources = repository::get_episode_chapter_sources(*conn, *episode);
    } catch (const std::exception&) {
        return {};
    }
    if (!sources) return {};
    // Any stored text ends the look-up, "[]" included, so an episode known to have no chapters
    // causes no further request or file read.
    if (sources->chapters) {
        try {
            return entity::record::from_json_text<std::vector<entity::Chapter>>(*sources->chapters);
        } catch (const std::exception&) {
            return {};
        }
    }
    std::optional<std::vector<entity::Chapter>> from_file;
    if (sources->chapters_url) from_file = fetch_chapters_file(*sources->chapters_url);
    std::optional<std::vector<entity::Chapter>> found;
    // A file with chapters wins over the tag, and the tag wins over an empty file. With 0 chapters
    // in the file and 5 in the tag, the 5 are kept; with 0 in the file and no tag, the empty list
    // is kept; with a failed fetch and no tag, `found` stays without a value.
    if (from_file && !from_file->empty())
        found = std::move(from_file);
    else if (auto from_tag = core::podcast::read_id3_chapters(path))
        found = std::move(from_tag);
    else
        found = std::move(from_file);  // an empty list from the file, or nothing at all
    // Leaves the row unwritten, so a chapters file that could not be reached is tried again at the
    // next call.
    if (!found) return {};
    std::string text = "[]";
    try {
        text = entity::record::to_json_text(*found);
    } catch (const std::exception&) {
    }
    // A second connection, taken after the slow work. If the write fails, the list just found is
    // still returned.
    try {
        auto conn = pool.acquire();
        repository::set_episode_chapters(*conn, *episode, text);
    } catch (const std::exception&) {
        // Looked up again next time.
    }
    // The explicit move matters: `*found` is not a plain local name, so a bare return would copy
    // the vector.
    return std::move(*found);
}

}  // namespace

boost::asio::awaitable<Json> get_podcast_downloads(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto pool = ctx.state->db;
    auto job = on_blocking_pool([pool, profil_id] {
        // The inner lambda ends the connection's life before the file sizes are gathered, so the
        // disk work does not tie up a database connection.
        std::vector<entity::DownloadedEpisode> episodes = or_command_error("", [&] {
            auto conn = pool->acquire();
            // No podcast is given, so the list spans the profile's shows; podcast_delete_downloads
            // uses the same query and may narrow it to one.
            return repository::list_downloaded_episodes(*conn, profil_id, std::nullopt);
        });
        entity::fill_download_sizes(episodes);
        return entity::record::to_json_text(episodes);
    });
    // The text is already JSON and is passed on as it is, without building a Json tree from it.
    ctx.raw_answer = co_await std::move(job);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_delete_downloads(CommandContext& ctx, PodcastDeleteDownloadsArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const std::optional<std::int64_t> podcast_id = args.podcast_id;
    const bool played_only = args.played_only;
    auto pool = ctx.state->db;
    auto job = on_blocking_pool([pool, profil_id, podcast_id, played_only] {
        // The list is read in full and its connection released before the first deletion, which is
        // given the pool and not this connection.
        std::vector<entity::DownloadedEpisode> episodes = or_command_error("", [&] {
            auto conn = pool->acquire();
            return repository::list_downloaded_episodes(*conn, profil_id, podcast_id);
        });
        std::uint64_t deleted = 0;
        std::uint64_t bytes = 0;
        for (const auto& episode : episodes) {
            if (played_only && !episode.played) continue;
            try {
                // Counts an episode only when a size comes back. With played_only and four
                // episodes, one unplayed, one freeing 40 bytes, one without a value and one
                // throwing, the answer is [1, 40].
                if (auto freed = svc::delete_episode_file(*pool, episode.id)) {
                    ++deleted;
                    bytes += *freed;
                }
            } catch (const std::exception&) {
                // This one stays; the others still go.
            }
        }
        return std::pair{deleted, bytes};
    });
    const auto [deleted, bytes] = co_await std::move(job);
    co_return Json(boost::json::array{deleted, bytes});
}

boost::asio::awaitable<Json> podcast_delete_download(CommandContext& ctx, EpisodeIdArgs args) {
    const std::int64_t episode_id = args.episode_id;
    auto pool = ctx.state->db;
    auto job = on_blocking_pool([pool, episode_id] {
        // Unlike the batch deletion, which skips a failing episode, a failure here goes through
        // or_command_error.
        return or_command_error("", [&] { return svc::delete_episode_file(*pool, episode_id).value_or(0); });
    });
    const std::uint64_t freed = co_await std::move(job);
    co_return Json(freed);
}

boost::asio::awaitable<Json> podcast_download(CommandContext& ctx, EpisodeIdArgs args) {
    const std::int64_t episode_id = args.episode_id;
    auto starting = svc::start_episode_download(ctx.state->db, episode_id);
    // The service reports failure as a value: a text in the optional is the error, an empty
    // optional is success. The wait covers the start, not the transfer.
    if (auto error = co_await std::move(starting)) throw CommandError(*error);
    co_return nullptr;
}

boost::asio::awaitable<Json> set_podcast_auto_download(CommandContext& ctx, PodcastIdOnArgs args) {
    const std::int64_t podcast_id = args.podcast_id;
    const bool on = args.on;
    // The lambda captures by value, as in the other setters here, because it runs on another
    // thread and must not depend on references to the command's arguments.
    auto statement = run_statement(ctx, [=](db::Connection& c) { repository::set_podcast_auto_download(c, podcast_id, on); });
    co_await std::move(statement);
    co_return nullptr;
}

boost::asio::awaitable<Json> set_podcast_pinned(CommandContext& ctx, PodcastIdPinnedArgs args) {
    const std::int64_t podcast_id = args.podcast_id;
    const bool pinned = args.pinned;
    auto statement = run_statement(ctx, [=](db::Connection& c) { repository::set_podcast_pinned(c, podcast_id, pinned); });
    co_await std::move(statement);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_resume_position(CommandContext& ctx, PathArgs args) {
    const std::string path = args.path;
    auto pool = ctx.state->db;
    auto job = on_blocking_pool([pool, path]() -> std::optional<double> {
        const auto episode = svc::find_episode_id_by_path(*pool, path);
        if (!episode) return std::nullopt;
        // A failed read of the play info gives null, like an unknown path: the caller gets no
        // resume position instead of an error.
        try {
            auto conn = pool->acquire();
            auto info = repository::get_episode_play_info(*conn, *episode);
            if (!info) return std::nullopt;
            // A finished episode starts over whatever was saved: with 1800 stored, a played
            // episode gives 0 and an unplayed one 1800.
            return info->played ? 0.0 : info->position;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    const auto position = co_await std::move(job);
    // JSON has no form for NaN or infinity, so such a stored value is answered as null.
    if (!position || !std::isfinite(*position)) co_return nullptr;
    co_return Json(*position);
}

boost::asio::awaitable<Json> podcast_set_played(CommandContext& ctx, EpisodeIdPlayedArgs args) {
    const std::int64_t episode_id = args.episode_id;
    const bool played = args.played;
    auto statement = run_statement(ctx, [=](db::Connection& c) { repository::set_episode_played(c, episode_id, played); });
    co_await std::move(statement);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_set_all_played(CommandContext& ctx, PodcastIdArgs args) {
    const std::int64_t podcast_id = args.podcast_id;
    auto statement = run_statement(ctx, [=](db::Connection& c) { repository::set_podcast_all_played(c, podcast_id); });
    co_await std::move(statement);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_set_position(CommandContext& ctx, EpisodeIdPositionArgs args) {
    const std::int64_t episode_id = args.episode_id;
    const double position = args.position;
    auto statement = run_statement(ctx, [=](db::Connection& c) { repository::set_episode_position(c, episode_id, position); });
    co_await std::move(statement);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_hide_from_listen(CommandContext& ctx, PodcastIdArgs args) {
    const std::int64_t podcast_id = args.podcast_id;
    auto statement = run_statement(ctx, [=](db::Connection& c) { repository::hide_podcast_from_listen(c, podcast_id); });
    co_await std::move(statement);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_empty_listen(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    // Keyed by the profile, so one call covers its shows, where podcast_hide_from_listen takes a
    // single podcast.
    auto statement = run_statement(ctx, [=](db::Connection& c) { repository::hide_profile_podcasts_from_listen(c, profil_id); });
    co_await std::move(statement);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_set_speed(CommandContext& ctx, PathSpeedArgs args) {
    const std::string path = args.path;
    // Narrowed to float before the bounds are applied, so the player and the database get the same
    // value. 4.0 becomes 3.0, 0.2 becomes 0.5, and 1.25 stays as it is.
    const auto requested = static_cast<float>(args.speed);
    // NaN fails both comparisons and would pass std::clamp: it takes the slowest.
    const float speed = requested >= kSlowestSpeed ? std::min(requested, kFastestSpeed) : kSlowestSpeed;
    // Comes before the database work, so the speed heard changes even when the path belongs to no
    // episode or the write fails.
    core::audio_player::set_playback_speed(speed);
    auto pool = ctx.state->db;
    auto job = on_blocking_pool([pool, path, speed] {
        const auto episode = svc::find_episode_id_by_path(*pool, path);
        // A path that is no known episode is not an error: the speed is applied but kept nowhere.
        if (!episode) return;
        or_command_error("", [&] {
            auto conn = pool->acquire();
            // The speed is stored on the show, so it is shared by its episodes; when no show is
            // found, nothing is written.
            if (auto podcast = repository::find_episode_podcast(*conn, *episode))
                repository::set_podcast_playback_speed(*conn, *podcast, static_cast<double>(speed));
        });
    });
    co_await std::move(job);
    co_return nullptr;
}

boost::asio::awaitable<Json> podcast_chapters(CommandContext& ctx, PathArgs args) {
    const std::string path = args.path;
    auto pool = ctx.state->db;
    // The look-up reads files and may wait on a download: the blocking pool.
    auto job = on_blocking_pool([pool, path] {
        // Catches what episode_chapters lets through, such as a failing path look-up, and a failed
        // serialisation. The fallback is a valid empty JSON array, because the text goes out
        // unparsed.
        try {
            return entity::record::to_json_text(episode_chapters(*pool, path));
        } catch (const std::exception&) {
            return std::string("[]");
        }
    });
    ctx.raw_answer = co_await std::move(job);
    co_return nullptr;
}

}  // namespace tavrelo::commands::online
