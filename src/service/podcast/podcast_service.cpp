#include "service/podcast/podcast_service.hpp"

#include "core/podcast/podcast_files.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/podcast_repository.hpp"

namespace tavrelo::service::podcast {

namespace {

constexpr double kPlayedMarginSeconds = 30.0;
constexpr double kShortestMarkedSeconds = 60.0;

}  // namespace

void save_episode_progress(helper::database::Pool& pool, std::string_view path, double position,
                           std::optional<double> duration) noexcept {
    try {
        if (!core::podcast::is_in_podcasts_dir(path)) return;
        auto conn = pool.acquire();
        std::optional<std::int64_t> episode;
        try {
            episode = repository::find_episode_id_by_file(*conn, path);
        } catch (const std::exception&) {
        }
        if (!episode) return;
        try {
            repository::set_episode_position(*conn, *episode, position);
        } catch (const std::exception&) {
        }
        std::optional<entity::EpisodePlayInfo> info;
        try {
            info = repository::get_episode_play_info(*conn, *episode);
        } catch (const std::exception&) {
        }
        if (!info || info->played) return;
        std::optional<double> length;
        if (duration && *duration > 0.0)
            length = *duration;
        else if (info->duration)
            length = static_cast<double>(*info->duration);
        if (length && *length > kShortestMarkedSeconds && position >= *length - kPlayedMarginSeconds)
            repository::set_episode_played(*conn, *episode, true);
    } catch (...) {
    }
}

}  // namespace tavrelo::service::podcast
