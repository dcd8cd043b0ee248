#pragma once
// Podcast steps that other areas call: the listening progress of an episode
// played from its cache file. Blocking: run it on the blocking pool.

#include <optional>
#include <string_view>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::podcast {

// Stores `position` on the episode whose cache file is `path`, and marks the
// episode played once the position reaches its length minus 30 seconds when
// that length (`duration` when above 0, else the episode's own) is over 60
// seconds. Every failure is dropped: progress is best effort.
void save_episode_progress(helper::database::Pool& pool, std::string_view path, double position,
                           std::optional<double> duration) noexcept;

}  // namespace tavrelo::service::podcast
