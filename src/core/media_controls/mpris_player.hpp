#pragma once
// The desktop's media transport controls on Linux: one MPRIS 2 player on
// the session bus ("org.mpris.MediaPlayer2.tavrelo", or
// ".instance<pid>" beside it when another process holds that name), object
// "/org/mpris/MediaPlayer2". Its bus loop runs on a thread of its own and
// only ever takes this player's own lock, never a lock of the callers.
// sdbus-c++ stays out of this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrelo::core::media_controls {

inline constexpr std::string_view kMprisBusName = "org.mpris.MediaPlayer2.tavrelo";
inline constexpr std::string_view kMprisObjectPath = "/org/mpris/MediaPlayer2";

// A button pressed in a bus client, play-pause already resolved by the
// status last set.
enum class Button { play, pause, stop, next, previous };

enum class Status { playing, paused, stopped };

// What the overlay shows of the current track; absent members are left out
// of the metadata.
struct TrackMetadata {
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> art_url;
    std::optional<std::int64_t> length_us;  // none: the track cannot seek
};

// The playback state with the position and what the queue allows.
struct PlaybackFacts {
    Status status = Status::stopped;
    std::int64_t position_us = 0;
    bool seeked = false;  // the position jumped: "Seeked" is sent
    bool can_go_next = true;
    bool can_go_previous = true;
};

class PublishError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MprisPlayer {
public:
    // Called on the bus thread, one press after the other, in order.
    using ButtonHandler = std::function<void(Button)>;
    // A seek asked by a bus client, to this position; on the bus thread.
    using SeekHandler = std::function<void(std::int64_t position_us)>;

    // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS), takes the
    // name and publishes the player. Throws PublishError with a text that
    // says what failed ("bus de session D-Bus injoignable : …").
    static std::unique_ptr<MprisPlayer> publish(ButtonHandler on_button, SeekHandler on_seek = {});
    // Stops the bus thread and leaves the bus: the name is free on return.
    ~MprisPlayer();
    MprisPlayer(const MprisPlayer&) = delete;
    MprisPlayer& operator=(const MprisPlayer&) = delete;

    const std::string& bus_name() const noexcept;

    // Replaces the whole metadata (with a fresh track id), starts the
    // position again at 0 and announces it.
    void set_metadata(const TrackMetadata& metadata);
    // Sets the status, the position (which moves on by itself while
    // playing) and what the queue allows, and announces them.
    void set_playback(const PlaybackFacts& facts);

    struct Impl;

private:
    explicit MprisPlayer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrelo::core::media_controls
