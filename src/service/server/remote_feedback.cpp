#include "service/server/remote_feedback.hpp"

#include <string_view>

namespace tavrelo::service::server {

bool is_remote_track_path(std::string_view path) noexcept {
    return path.size() >= 9 && path.starts_with("remote://");
}

void spawn_remote_feedback(std::shared_ptr<helper::database::Pool> pool, std::string path, FeedbackAction action) {
    if (!is_remote_track_path(path)) return;
    // No media-server client answers yet: the report stops here.
    (void)pool;
    (void)action;
}

}  // namespace tavrelo::service::server
