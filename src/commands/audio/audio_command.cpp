/*
 * Connects the page's audio commands to the player and to the stored settings. The setters
 * normalise the argument, save it on the blocking pool and change the live player once the save
 * has succeeded, so a failed write leaves playback as it was. The readers apply the same parsers
 * to stored text, which gives missing or odd values a default. The next track goes either to the
 * network renderer or to the local preloader, never to both.
 */
#include "commands/audio/audio_command.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/audio_player/preload.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "core/audio_player/startup_settings.hpp"
#include "core/audio_player/time_stretch.hpp"
#include "core/audio_player/track_cells.hpp"
#include "core/network_player/renderer_state.hpp"
#include "core/network_player/renderer_session.hpp"
#include "service/remote/resolve_remote.hpp"
#include "entity/status_payload.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "platform/system_info.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::commands::audio {

namespace ap = core::audio_player;
namespace keys = helper::settings::keys;
using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::audio::audio_command";

// Gives the text that is stored and sent to the page: 1 is "track", 2 is "album" and all other
// numbers are "off".
std::string_view mode_name(std::uint8_t mode) { return mode == 1 ? "track" : mode == 2 ? "album" : "off"; }
std::string_view mode_title(std::uint8_t mode) { return mode == 1 ? "Track" : mode == 2 ? "Album" : "Off"; }

// Absent or unrecognised text becomes Auto, whether it comes from the page or from the store, so
// the callers need no error path for it.
entity::AudioQualityProfile parse_audio_quality_profile(const std::optional<std::string>& text) {
    const std::string lowered = helper::settings::enum_lowered(text);
    if (lowered == "high") return entity::AudioQualityProfile::High;
    if (lowered == "medium") return entity::AudioQualityProfile::Medium;
    if (lowered == "low") return entity::AudioQualityProfile::Low;
    if (lowered == "minimal") return entity::AudioQualityProfile::Minimal;
    return entity::AudioQualityProfile::Auto;
}

// The reverse of the parser above: a profile added to one must be added to the other, or it would
// be stored as "auto" and lost on the next read.
std::string_view profile_text(entity::AudioQualityProfile p) {
    using P = entity::AudioQualityProfile;
    switch (p) {
        case P::High: return "high";
        case P::Medium: return "medium";
        case P::Low: return "low";
        case P::Minimal: return "minimal";
        default: return "auto";
    }
}

std::string_view resolved_title(entity::ResolvedAudioQuality r) {
    using R = entity::ResolvedAudioQuality;
    switch (r) {
        case R::Medium: return "Medium";
        case R::Low: return "Low";
        case R::Minimal: return "Minimal";
        default: return "High";
    }
}

// Changes an ASCII first letter and nothing else: "medium" becomes "Medium", and an empty word
// stays empty.
std::string capitalised(std::string_view word) {
    std::string out(word);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// Keeps the user's choice beside the level it resolves to on this machine, since the resolution
// also depends on the processor count.
entity::AudioQualityInfo quality_info(entity::AudioQualityProfile setting) {
    entity::AudioQualityInfo info;
    info.setting = setting;
    info.cpu_cores = platform::logical_processors();
    info.resolved = entity::resolve_audio_quality(setting, info.cpu_cores);
    return info;
}


// Both pointers are tested before the dereference, so a context without a database gives a command
// error. The reference stays owned by the state.
helper::database::Pool& pool_of(CommandContext& ctx) {
    if (ctx.state == nullptr || !ctx.state->db) throw CommandError("base de données indisponible");
    return *ctx.state->db;
}

}  // namespace

std::string preamp_text(float preamp_db) {
    if (preamp_db == 0.0F) return "0";  // also -0
    char buf[64];
    // Fixed format without a precision writes the shortest digits that read back as the same
    // float: -4.5 gives "-4.5" and 6 gives "6", with no exponent.
    auto result = std::to_chars(buf, buf + sizeof buf, preamp_db, std::chars_format::fixed);
    return std::string(buf, result.ptr);
}

boost::asio::awaitable<Json> set_next_track(CommandContext& ctx, NextTrackArgs args) {
    namespace np = core::network_player;
    std::optional<std::string> path = args.path;
    if (path && core::remote::is_remote_path(*path)) {
        // The context may have no state here; the resolver is then handed a null pool instead of
        // the command failing as it does through pool_of.
        auto pool = ctx.state ? ctx.state->db : nullptr;
        // A renderer reads the file over the network: it must be whole.
        const auto wait = np::renderer_selected() ? service::remote::RemoteWait::whole : service::remote::RemoteWait::none;
        auto job = service::remote::resolve_remote_track(pool, *path, wait);
        // A track that cannot be resolved is logged and nothing more: the path is still announced
        // below.
        if (auto failure = co_await std::move(job))
            LOG_WARN(kTarget, "☁️  Morceau suivant indisponible : {}", *failure);
    }
    if (np::renderer_selected()) {
        // The renderer's next track; the local preloader is left alone.
        np::prepare_next_on_renderer(path);
        co_return nullptr;
    }
    // The announcement itself compares, stores, drops a stale preload and
    // bumps the generation; it never decodes.
    std::optional<ap::NextTrackAnnouncement> next;
    // Without a path the empty announcement is still made, which replaces the one before it.
    if (path) next = ap::NextTrackAnnouncement{*path, 0};
    ap::announce_next_track(std::move(next));
    co_return nullptr;
}

boost::asio::awaitable<Json> set_replay_gain_settings(CommandContext& ctx, ModePreampDbArgs args) {
    const std::string mode_arg = args.mode;
    const double preamp_arg = args.preamp_db;
    auto& pool = pool_of(ctx);
    const std::uint8_t mode = ap::parse_replay_gain_mode(mode_arg);
    float preamp = static_cast<float>(preamp_arg);
    // This test has to precede the clamp, because std::clamp returns NaN unchanged. An infinite
    // value becomes 0 here, not the nearest limit.
    if (!std::isfinite(preamp)) preamp = 0.0F;
    // A request for 20 dB is held to 15 and one for -40 to -15. Adding 0.0F turns -0 into +0, so
    // neither the log nor the answer shows a negative zero.
    preamp = std::clamp(preamp, -15.0F, 15.0F) + 0.0F;
    const std::string text = preamp_text(preamp);
    // Errors come back as text naming the key that failed. The first failure returns at once, so
    // the preamp is not written when the mode could not be.
    auto job = on_blocking_pool([&pool, mode, text]() -> std::optional<std::string> {
        try {
            repository::upsert_setting(pool, keys::kReplayGainMode, mode_name(mode));
        } catch (const std::exception& e) {
            return fmt::format("save {}: {}", keys::kReplayGainMode, e.what());
        }
        try {
            repository::upsert_setting(pool, keys::kReplayGainPreamp, text);
        } catch (const std::exception& e) {
            return fmt::format("save {}: {}", keys::kReplayGainPreamp, e.what());
        }
        return std::nullopt;
    });
    if (auto error = co_await std::move(job)) throw CommandError(*error);
    ap::set_live_replay_gain_mode(mode);
    // Off puts the factor back to 1, which leaves samples at their own level.
    if (mode == 0) ap::set_replay_gain_factor(1.0F);
    ap::set_live_replay_gain_preamp(ap::preamp_centi_db(preamp));
    // Applies the change to the current track by reusing its last known tags. The call receives
    // nothing but those tags, so the new mode and preamp must be set before it.
    ap::apply_replay_gain_quiet(ap::last_replay_gain_tags());
    LOG_INFO(kTarget, "🔊 Replay Gain updated : mode={}, préampli={:+.1f} dB", mode_title(mode), preamp);
    entity::ReplayGainSettings out{std::string(mode_name(mode)), preamp};
    co_return entity::record::to_json(out);
}

boost::asio::awaitable<Json> get_replay_gain_settings(CommandContext& ctx) {
    auto& pool = pool_of(ctx);
    auto job = on_blocking_pool([&pool] {
        auto mode = repository::setting_value_or_none(pool, keys::kReplayGainMode);
        auto preamp = repository::setting_value_or_none(pool, keys::kReplayGainPreamp);
        return std::make_pair(std::move(mode), std::move(preamp));
    });
    auto [mode_text, preamp_stored] = co_await std::move(job);
    float preamp = 0.0F;
    // A missing, unreadable or non-finite stored preamp is answered as 0 instead of failing the
    // command.
    if (preamp_stored)
        if (auto v = helper::settings::parse_float(*preamp_stored); v && std::isfinite(*v)) preamp = *v;
    entity::ReplayGainSettings out{std::string(mode_name(ap::parse_replay_gain_mode(mode_text))), preamp};
    co_return entity::record::to_json(out);
}

boost::asio::awaitable<Json> set_audio_quality_setting(CommandContext& ctx, ValueArgs args) {
    const std::string value = args.value;
    auto& pool = pool_of(ctx);
    // The parsed profile is what gets saved, so an unknown word from the page is stored as "auto".
    const auto setting = parse_audio_quality_profile(value);
    auto job = on_blocking_pool([&pool, setting]() -> std::optional<std::string> {
        try {
            repository::upsert_setting(pool, keys::kAudioQualityProfile, profile_text(setting));
        } catch (const std::exception& e) {
            return fmt::format("save {}: {}", keys::kAudioQualityProfile, e.what());
        }
        return std::nullopt;
    });
    if (auto error = co_await std::move(job)) throw CommandError(*error);
    auto info = quality_info(setting);
    // The player receives the resolved level as a bare number, so the enum's numeric values are
    // part of the agreement with it.
    ap::set_resolved_quality_profile(static_cast<std::uint8_t>(info.resolved));
    LOG_INFO(kTarget, "🎚  Audio quality updated : setting={}, resolved={}", capitalised(profile_text(setting)),
             resolved_title(info.resolved));
    co_return entity::record::to_json(info);
}

boost::asio::awaitable<Json> get_audio_quality_status(CommandContext& ctx) {
    auto& pool = pool_of(ctx);
    // The two alternatives have different types on purpose: a stored value stays wrapped in its
    // optional, so a plain string in the variant can only be the error text.
    auto job = on_blocking_pool([&pool]() -> std::variant<std::optional<std::string>, std::string> {
        try {
            return repository::get_setting_value(pool, keys::kAudioQualityProfile);
        } catch (const std::exception& e) {
            return fmt::format("Lecture du réglage {} impossible : {}", keys::kAudioQualityProfile, e.what());
        }
    });
    auto stored = co_await std::move(job);
    if (auto* error = std::get_if<std::string>(&stored)) throw CommandError(*error);
    // A key never saved arrives as an empty optional and is reported as Auto, with the level
    // resolved for this machine.
    co_return entity::record::to_json(quality_info(parse_audio_quality_profile(std::get<0>(stored))));
}

Json set_gapless(CommandContext& ctx, EnabledArgs args) {
    // Changes the running player and stores nothing.
    ap::set_gapless_enabled(args.enabled);
    return nullptr;
}

Json log_player_event(CommandContext& ctx, MessageArgs args) {
    LOG_WARN(kTarget, "🎛  Interface : {}", args.message);
    return nullptr;
}

Json playback_speed(CommandContext&) {
    const double speed = ap::playback_speed();
    // JSON has no form for NaN or infinity, so such a speed is answered as null.
    return std::isfinite(speed) ? Json(speed) : Json(nullptr);
}

}  // namespace tavrelo::commands::audio
