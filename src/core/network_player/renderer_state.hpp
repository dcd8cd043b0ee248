#pragma once
// The state of playback on a network renderer (UPnP/DLNA or a Sonos zone):
// the selected renderer, the open session, the tracks handed to it, what
// its poll last read, and the counters that silence superseded requests.
// The state's lock is only ever held for short copies and stores, never
// across a network call, an await or the player's lock.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "helper/http/http_client.hpp"

namespace tavrelo::core::network_player {

// Every request to a renderer ends within this time, connection and the
// whole reply included, so that a silent renderer never holds a command.
inline constexpr std::chrono::milliseconds kRendererRequestLimit{4000};

// The HTTP client of renderer control: the shared one limited to 4 s.
helper::http::HttpClient renderer_http_client();

// One UPnP renderer or Sonos zone player, as read from its description
// (device_description.hpp), with the client its control calls go through.
// Every URL is absolute.
struct RendererDevice {
    std::string id;                                     // the renderer's UDN
    std::string friendly_name = "Lecteur réseau";       // room name, else friendly name
    std::string avtransport_control_url;
    std::optional<std::string> rendering_control_url;  // none: no RenderingControl service
    helper::http::HttpClient client = renderer_http_client();
    std::string manufacturer;
    std::string model;
    std::string location;  // the description's URL
    std::optional<std::string> icon_url;
    std::optional<std::string> connection_manager_url;
    std::optional<std::string> zone_group_topology_url;
    std::array<std::uint8_t, 4> ip{};  // host of the location
};

// The control handle of a renderer: the device with the renderer client.
RendererDevice new_renderer_control(RendererDevice device);

// A track as handed to the renderer.
struct RendererTrack {
    std::string path;
    std::string stream_url;
    bool live = false;  // a station: no position to follow
};

struct NetworkPlayerState {
    std::optional<RendererDevice> selected;
    std::optional<RendererDevice> session;
    // The renderer's accepted protocolInfo entries, asked once per session.
    std::optional<std::vector<std::string>> sink_protocols;
    std::optional<RendererTrack> current_track;
    std::optional<RendererTrack> next_track;
    std::optional<std::string> announced_next_path;
    double position_secs = 0;
    double duration_secs = 0;
    bool paused = false;
    bool stop_requested = false;
    bool playback_started = false;
    bool end_handled = false;
    // The volume of renderer `volume_renderer` as the page shows it (set by
    // the slider, read by get_volume, or reported from the renderer) and as
    // the poll last read it.
    std::string volume_renderer;
    std::optional<std::uint8_t> volume_shown;
    std::optional<std::uint8_t> volume_read;
};

// What a renderer is handed for a track: the track record, its address, the
// DIDL-Lite description and the duration.
struct PreparedRendererMedia {
    RendererTrack track;
    std::string stream_url;
    std::string metadata;
    std::optional<double> duration;
};
// A track's preparation for a renderer, as a test may replace it.
using RendererMediaPreparer =
    std::function<std::variant<PreparedRendererMedia, std::string>(const RendererDevice&, const std::string& path)>;

// Where the renderer is in its track and the track's length, in seconds.
struct RendererProgress {
    double position = 0;
    double duration = 0;
};

// The way of the renderer's tasks into their slot. The session monitor and
// the next track's hand-over run on the runtime and may be waiting there
// when the player ends; each of their steps between two waits holds a pass,
// and the player's end closes the gate and waits for the passes out. A task
// that finds the gate closed ends without touching the player.
class RendererTaskGate {
public:
    class Pass {
    public:
        explicit Pass(RendererTaskGate* gate) noexcept : gate_(gate) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass();
        // Whether the slot may be used while the pass lasts.
        explicit operator bool() const noexcept { return gate_ != nullptr; }

    private:
        RendererTaskGate* gate_;
    };

    // A pass while the gate is open, else an empty one.
    Pass enter();
    // No pass from now on; blocks until those out are back.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::uint32_t inside_ = 0;
    bool closed_ = false;
};

struct NetworkPlayerSlot;

// What a task of the renderer holds instead of reaching for the player: its
// slot, and the gate into it, which outlives the slot. The slot may be used
// only under a pass (`enter`).
struct RendererTaskScope {
    NetworkPlayerSlot* slot;
    std::shared_ptr<RendererTaskGate> gate;

    RendererTaskGate::Pass enter() const { return gate->enter(); }
};

// The renderer's part of the player (`audio_player::Player`). The commands
// go through its methods, each of which holds the lock for its own copy or
// store only.
struct NetworkPlayerSlot {
    std::mutex mutex;
    NetworkPlayerState state;
    // Every renderer play request and every stop takes the next number.
    std::atomic<std::uint64_t> play_generation{0};
    // Every next-track announcement for the renderer takes the next number.
    std::atomic<std::uint64_t> next_generation{0};
    // The preparation a test gave its renderers (`set_renderer_media_preparer`);
    // empty: `prepare_track_for_renderer`.
    std::mutex preparer_mutex;
    RendererMediaPreparer preparer;
    // The session monitor's waits (renderer_session.hpp), which tests shorten.
    std::atomic<std::int64_t> poll_interval_ms{500};
    std::atomic<std::int64_t> stuck_after_ms{10'000};
    // The renderer's tasks' way in, closed by the player's end.
    const std::shared_ptr<RendererTaskGate> task_gate = std::make_shared<RendererTaskGate>();

    // The scope of a task started now.
    RendererTaskScope task_scope() { return {this, task_gate}; }
    // A copy of the selected renderer, if any.
    std::optional<RendererDevice> selected();
    // The open session, else the selected renderer, else "aucun lecteur
    // réseau choisi".
    std::variant<RendererDevice, std::string> active_session();

    // A play opens its session with `device`.
    void open_session(RendererDevice device);
    // The renderer was handed `media`, from its start, not yet playing.
    void start_track(const PreparedRendererMedia& media);
    std::optional<std::string> announced_next_path();
    // Whether the renderer already holds `path` as its next track.
    bool holds_next(const std::string& path);
    void set_next_track(RendererTrack track);
    // A stop was asked for: no track is current nor next, and every play
    // under way is superseded. With `only_if_selected`, nothing happens
    // without a selected renderer: whether it happened.
    bool note_stop(bool only_if_selected = false);
    void note_volume_shown(const std::string& id, std::uint8_t level);
    bool paused();
    void set_paused(bool paused);
    void set_position(double seconds);
    // None without a selected renderer.
    std::optional<RendererProgress> progress();
    // Another renderer is chosen (none: the local outputs): the state starts
    // afresh, every play under way is superseded; answers the device of the
    // session left (else the renderer selected before).
    std::optional<RendererDevice> change_renderer(std::optional<RendererDevice> selected);
};
NetworkPlayerSlot& network_player_state();

// One wait of the current player's renderer part, read and set as the atomic
// it is (`renderer_poll_interval_ms.store(5)`).
class RendererWait {
public:
    explicit constexpr RendererWait(std::atomic<std::int64_t> NetworkPlayerSlot::*member) noexcept : member_(member) {}
    std::int64_t load() const noexcept { return (network_player_state().*member_).load(); }
    void store(std::int64_t ms) const noexcept { (network_player_state().*member_).store(ms); }

private:
    std::atomic<std::int64_t> NetworkPlayerSlot::*member_;
};
inline std::atomic<std::uint64_t>& network_play_generation() { return network_player_state().play_generation; }
inline std::atomic<std::uint64_t>& renderer_next_generation() { return network_player_state().next_generation; }

// The page shows `level` as the volume of renderer `id`.
void note_renderer_volume_shown(NetworkPlayerState& state, const std::string& id, std::uint8_t level);
// A poll read `level` on renderer `id`: the level to send to the page when
// it moved since the last reading and differs from what the page shows
// (then it counts as shown), else none. A first reading, or one while the
// page's value is unknown, is only kept; a reading that lags behind the
// slider's last value has not moved, so it never pulls the slider back.
std::optional<std::uint8_t> renderer_volume_change(NetworkPlayerState& state, const std::string& id,
                                                   std::uint8_t level);

inline constexpr std::string_view kNoNetworkPlayer = "aucun lecteur réseau choisi";

// Whether a renderer is selected (the lock is taken for the test only).
bool renderer_selected();
// A copy of the selected renderer, or "aucun lecteur réseau choisi".
std::variant<RendererDevice, std::string> require_network_player();
// The open session, else one built from the selected renderer, else the
// same error.
std::variant<RendererDevice, std::string> active_network_session();

// The preparation itself (renderer_prepare.cpp), which
// `prepare_renderer_media` runs unless a preparer was set.
// GetProtocolInfo's Sink text: the comma-separated entries trimmed, empty
// ones dropped.
std::vector<std::string> parse_sink_protocols(std::string_view text);
std::variant<PreparedRendererMedia, std::string> prepare_track_for_renderer(const RendererDevice& device,
                                                                             const std::string& path);
// Replaces the preparation of the current player's renderer (tests give
// renderers tracks of their own); an empty function restores
// `prepare_track_for_renderer`. Blocks: runs the probe and the renderer's
// GetProtocolInfo.
void set_renderer_media_preparer(RendererMediaPreparer preparer);
std::variant<PreparedRendererMedia, std::string> prepare_renderer_media(const RendererDevice& device,
                                                                         const std::string& path);

}  // namespace tavrelo::core::network_player
