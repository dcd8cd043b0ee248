#pragma once
// Following playback on a renderer: the monitor that polls it every 500 ms
// and reports to the page (started, advanced to the handed-over track,
// ended, never started, lost), and the hand-over of the next queue track
// for the renderer's own gapless change.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/network_player/renderer_state.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::core::network_player {

// The pause between two polls; tests shorten it.
inline constexpr RendererWait renderer_poll_interval_ms{&NetworkPlayerSlot::poll_interval_ms};
inline constexpr std::uint32_t kLostAfterFailedPolls = 10;
inline constexpr std::uint32_t kNotStartedAfterPolls = 20;
// A track whose position stays at 0 while the renderer says PLAYING this
// many polls in a row (10 s at the usual pace), and for at least
// `renderer_stuck_after_ms`, is one it cannot decode. The time bound keeps
// a slow renderer (a loaded machine, a long preroll) from being judged
// stuck when the polls are shortened; tests that want the verdict at once
// lower it.
inline constexpr std::uint32_t kStuckAtStartPolls = 20;
inline constexpr RendererWait renderer_stuck_after_ms{&NetworkPlayerSlot::stuck_after_ms};

enum class RendererTransport { playing, paused, stopped, transitioning, no_media, unknown };
// CurrentTransportState, trimmed, mapped exactly; none gives unknown.
RendererTransport parse_transport_state(const std::optional<std::string>& text);

// The text after the last "/" of a URL, cut before its first ".".
std::string renderer_uri_token(std::string_view url);

// Polls `control` until the play generation of `scope`'s slot leaves
// `generation` or the player ends; events go to `app` (none: nothing is
// sent) in the order they arise.
// Before playback starts, a renderer that stays stopped or transitioning
// is reported ("network-player-error"); a track that stays at 0 while the
// renderer says PLAYING gets a "playback-error", and the page moves on.
boost::asio::awaitable<void> renderer_session_monitor(const AppHandle* app, RendererDevice control,
                                                      std::uint64_t generation, RendererTaskScope scope);
// Starts the monitor of the current player's renderer as a task of the
// current runtime.
void start_renderer_session_monitor(const AppHandle* app, RendererDevice control, std::uint64_t generation);

// The next queue track as the player announced it (none: the queue has no
// next track): stored at once, under a new ticket, which it answers.
std::uint64_t announce_next_on_renderer(std::optional<std::string> path);
// Hands the announced track to the renderer (SetNextAVTransportURI), or
// withdraws a pending hand-over when there is none or gapless play is off.
// A newer announcement (ticket) or the player's end makes it drop its work.
// Failures are logged at debug level only. Without `scope`: the current
// player's renderer.
boost::asio::awaitable<void> hand_over_next_on_renderer(RendererTaskScope scope, std::optional<std::string> path,
                                                        std::uint64_t ticket);
boost::asio::awaitable<void> hand_over_next_on_renderer(std::optional<std::string> path, std::uint64_t ticket);
// Both, the hand-over as a task of the current runtime.
void prepare_next_on_renderer(std::optional<std::string> path);

// The content type announced to a renderer for a station: HLS by the
// address, else by the lower-cased codec; "audio/mpeg" for anything else.
std::string radio_mime_for_renderer(std::string_view stream_url, std::string_view codec);

struct RendererRadio {
    std::string stream_url;
    std::string name;
    std::optional<std::string> codec;
    std::optional<std::string> favicon;
};
// A station on the selected renderer: the renderer fetches the stream
// itself (Sonos MP3 stations through "x-rincon-mp3radio://"), with the
// radio DIDL-Lite; then the monitor follows it. `live_path` is what the
// session records as the current item. None on success, else the error
// text. Blocks (network): run it on the blocking pool.
std::optional<std::string> play_radio_on_renderer(const AppHandle* app, const RendererRadio& station,
                                                  const std::string& live_path);

}  // namespace tavrelo::core::network_player
