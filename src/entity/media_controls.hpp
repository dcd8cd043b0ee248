#pragma once
// The payloads that keep the desktop's media controls in step with the
// player: the current track, and the playback status with its position.

#include <optional>
#include <string>

#include "entity/device.hpp"
#include "entity/record/record.hpp"

namespace tavrelo::entity {

// `update_media_metadata`: absent or null optional keys mean absent.
struct MediaMetadataPayload {
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> cover_path;  // a local file or an http(s) URL
    std::optional<double> duration_secs;
    std::optional<std::string> album_artist;
};
BOOST_DESCRIBE_STRUCT(MediaMetadataPayload, (), (title, artist, album, cover_path, duration_secs, album_artist))
TAVRELO_RECORD(MediaMetadataPayload, .forms = kJsonIn)

// `update_media_playback`.
struct MediaPlaybackPayload {
    PlaybackState state = PlaybackState::Stopped;
    std::optional<double> position_secs;
    // The position jumped (a seek): the controls are told at once.
    std::optional<bool> seeked;
    // What the queue allows; absent: allowed.
    std::optional<bool> can_go_next;
    std::optional<bool> can_go_previous;
};
BOOST_DESCRIBE_STRUCT(MediaPlaybackPayload, (), (state, position_secs, seeked, can_go_next, can_go_previous))
TAVRELO_RECORD(MediaPlaybackPayload, .forms = kJsonIn)

}  // namespace tavrelo::entity
