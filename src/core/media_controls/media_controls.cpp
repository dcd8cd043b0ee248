#include "core/media_controls/media_controls.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/media_controls/cover_server.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/renderer_state.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "core/media_controls/mpris_player.hpp"

namespace tavrelo::core::media_controls {

namespace mpris = tavrelo::core::media_controls;

namespace {

std::mutex media_controls_mutex;
std::unique_ptr<mpris::MprisPlayer> media_controls_slot;

const char* command_text(mpris::Button button) {
    switch (button) {
        case mpris::Button::play: return "play";
        case mpris::Button::pause: return "pause";
        case mpris::Button::stop: return "stop";
        case mpris::Button::next: return "next";
        case mpris::Button::previous: break;
    }
    return "previous";
}

// Runs on the bus thread, one press at a time.
void on_media_control_button(mpris::Button button) {
    if (AppHandle* app = app_handle()) (void)app->emit("smtc-command", boost::json::value(boost::json::string(command_text(button))));
}

// A seek of the controls: the page seeks as its own seek bar would.
void on_media_control_seek(std::int64_t position_us) {
    if (AppHandle* app = app_handle())
        (void)app->emit("smtc-seek", boost::json::value(static_cast<double>(position_us) / 1e6));
}

}  // namespace

std::optional<std::int64_t> seconds_to_micros(double seconds) noexcept {
    if (!std::isfinite(seconds) || seconds < 0.0) return std::nullopt;
    const double nanos = std::nearbyint(seconds * 1e9);
    if (nanos >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(nanos) / 1000;
}

std::optional<std::string> cover_art_url(const std::optional<std::string>& cover_path) {
    if (!cover_path) return std::nullopt;
    const std::string_view trimmed = helper::string::trim_white_space(*cover_path);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return std::string(trimmed);
    if (trimmed.starts_with("data:") || trimmed.starts_with("asset:") || trimmed.starts_with("blob:"))
        return std::nullopt;
    return smtc_cover_url(trimmed);
}

void enable_media_controls() {
    std::lock_guard lock(media_controls_mutex);
    if (media_controls_slot) return;
    try {
        media_controls_slot = mpris::MprisPlayer::publish(on_media_control_button, on_media_control_seek);
    } catch (const mpris::PublishError& e) {
        throw std::runtime_error(e.what());
    }
    if (auto error = start_smtc_cover_server(helper::files::app_data_dir() / "covers"))
        LOG_WARN(kLogTarget, "smtc: cover HTTP server failed: {} — covers désactivées", *error);
    LOG_INFO(kLogTarget, "🎛️  SMTC activé (System Media Transport Controls)");
}

void disable_media_controls() noexcept {
    try {
        stop_smtc_cover_server();
        std::lock_guard lock(media_controls_mutex);
        if (!media_controls_slot) return;
        media_controls_slot.reset();
        LOG_INFO(kLogTarget, "🎛️  SMTC désactivé");
    } catch (...) {
        // Called on the way out: the controls go with the process if they cannot go now.
    }
}

bool is_media_controls_active() noexcept {
    std::lock_guard lock(media_controls_mutex);
    return media_controls_slot != nullptr;
}

void update_media_metadata(const entity::MediaMetadataPayload& payload) {
    // The cover server's lock is taken and released before the slot's.
    std::optional<std::string> art = cover_art_url(payload.cover_path);
    std::lock_guard lock(media_controls_mutex);
    if (!media_controls_slot) return;
    mpris::TrackMetadata track;
    track.title = payload.title;
    track.artist = payload.artist;
    track.album = payload.album;
    track.album_artist = payload.album_artist;
    track.art_url = std::move(art);
    if (payload.duration_secs && *payload.duration_secs > 0.0) track.length_us = seconds_to_micros(*payload.duration_secs);
    media_controls_slot->set_metadata(track);
}

namespace {

// Where the local engine is in what it plays, as `get_progress` answers it;
// none while a network renderer plays or no engine runs.
std::optional<std::int64_t> engine_position_us() {
    if (network_player::renderer_selected()) return std::nullopt;
    const auto local = audio_player::player_slot().progress();
    if (!local || !local->running) return std::nullopt;
    const double position = local->position;
    // An AirPlay receiver plays what it holds before what was sent last.
    return seconds_to_micros(network_player::airplay::airplay_heard_place(position, 0).position);
}

// The page reports the place it last showed, which trails the engine by up
// to one of its progress polls. When the engine is a little ahead of that
// report it is the same track at the same place, only newer, and its figure
// is taken; anything else (a seek the engine has not made yet, the old
// track still counted just after a gapless change) leaves the page's.
constexpr std::int64_t kReportTrailsAtMostUs = 1'500'000;

std::int64_t freshest_position_us(std::int64_t reported, std::optional<std::int64_t> engine) {
    if (engine && *engine >= reported && *engine - reported <= kReportTrailsAtMostUs) return *engine;
    return reported;
}

}  // namespace

void update_media_playback(const entity::MediaPlaybackPayload& payload) {
    const bool seeked = payload.seeked.value_or(false);
    // Read before the controls' lock: the engine's and the renderer's locks
    // are never taken inside it.
    const std::optional<std::int64_t> engine =
        payload.state != entity::PlaybackState::Stopped && !seeked ? engine_position_us() : std::nullopt;
    std::lock_guard lock(media_controls_mutex);
    if (!media_controls_slot) return;
    mpris::PlaybackFacts facts;
    if (payload.state != entity::PlaybackState::Stopped) {
        facts.status = payload.state == entity::PlaybackState::Playing ? mpris::Status::playing : mpris::Status::paused;
        if (payload.position_secs) facts.position_us = seconds_to_micros(*payload.position_secs).value_or(0);
        facts.position_us = freshest_position_us(facts.position_us, engine);
    }
    facts.seeked = seeked;
    facts.can_go_next = payload.can_go_next.value_or(true);
    facts.can_go_previous = payload.can_go_previous.value_or(true);
    media_controls_slot->set_playback(facts);
}

}  // namespace tavrelo::core::media_controls
