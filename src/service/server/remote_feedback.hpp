#pragma once
// What the library commands tell the media server that holds a track: a
// play or a rating. The report runs detached and never reaches the caller.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::server {

struct PlayedFeedback {
    std::int64_t played_at_ms = 0;  // UTC, milliseconds since the epoch
};
struct RatingFeedback {
    int stars = 0;  // whole stars 0 to 5, 0 for no rating
};
using FeedbackAction = std::variant<PlayedFeedback, RatingFeedback>;

// Whether `path` names a track of a media server ("remote://…").
bool is_remote_track_path(std::string_view path) noexcept;

// Hands `action` for the track at `path` to its media server. A path that
// is not a media-server path is dropped. Until the media-server clients
// exist the report is dropped too; it never fails and never blocks.
void spawn_remote_feedback(std::shared_ptr<helper::database::Pool> pool, std::string path, FeedbackAction action);

}  // namespace tavrelo::service::server
