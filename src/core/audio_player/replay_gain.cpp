/*
 * Turns ReplayGain tag texts into one linear factor for the outputs. Both readers pass their key
 * and value pairs through read_pair, which picks the gain or the peak parser; apply then keeps the
 * tags, combines them with the live mode and preamp, and publishes the factor. The live values are
 * atomics in the player's ReplayGainState. Storing a new mode or preamp does not recompute the
 * factor: that happens when tags are applied again, and last_replay_gain_tags gives back the
 * stored ones for it.
 */
#include "core/audio_player/replay_gain.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/audio_player/player.hpp"
#include "helper/string/ascii.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::replay_gain";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

ReplayGainState& replay_gain_state() { return the_player().settings.replay_gain; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The number must fill the whole text: from_chars stops at the first character it cannot use, so
// "1.2.3" is refused by the end test. "inf" and "nan" do parse, so callers test for finite values
// themselves.
std::optional<float> parse_float(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // from_chars takes no leading plus sign, which ReplayGain gains carry.
    if (s.front() == '+') {
        s.remove_prefix(1);
        // Without this test "+-3" would be read as -3 once its plus is gone.
        if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
    }
    float v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string commas_to_points(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == ',') c = '.';
    return out;
}

void read_pair(ReplayGainTags& tags, std::string_view key, std::string_view value) {
    if (helper::string::ascii_iequals(key, "replaygain_track_gain"))
        tags.track_gain = parse_replay_gain_db(value);
    else if (helper::string::ascii_iequals(key, "replaygain_track_peak"))
        tags.track_peak = parse_replay_gain_peak(value);
    else if (helper::string::ascii_iequals(key, "replaygain_album_gain"))
        tags.album_gain = parse_replay_gain_db(value);
    else if (helper::string::ascii_iequals(key, "replaygain_album_peak"))
        tags.album_peak = parse_replay_gain_peak(value);
}

void read_dictionary(ReplayGainTags& tags, const AVDictionary* dict) {
    // Each entry found is the starting point of the next search; an empty key with
    // AV_DICT_IGNORE_SUFFIX matches every entry, so the loop walks the whole dictionary.
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) read_pair(tags, e->key, e->value ? e->value : "");
}

float apply(const ReplayGainTags& tags, bool loud) {
    ReplayGainState& state = replay_gain_state();
    // Stored before the mode is looked at, so tags applied while the mode is Off are still there
    // for a later apply.
    state.last[0].store(tags.track_gain.value_or(kNaN));
    state.last[1].store(tags.track_peak.value_or(kNaN));
    state.last[2].store(tags.album_gain.value_or(kNaN));
    state.last[3].store(tags.album_peak.value_or(kNaN));

    const ReplayGainMode mode = replay_gain_mode_from_byte(state.mode.load());
    const float preamp_db = static_cast<float>(state.preamp.load()) / 100.0F;
    if (mode == ReplayGainMode::Off) {
        state.factor.store(1.0F);
        return 1.0F;
    }

    std::optional<float> gain, peak;
    bool limit = false;
    // The wanted pair's gain wins and may borrow the other pair's peak. Without that gain, the
    // other pair's gain is used with its own peak only. A peak alone picks nothing.
    auto pick = [&](const std::optional<float>& own_gain, const std::optional<float>& own_peak,
                    const std::optional<float>& other_gain, const std::optional<float>& other_peak) {
        if (own_gain) {
            gain = own_gain;
            peak = own_peak ? own_peak : other_peak;
            limit = peak.has_value();
        } else if (other_gain) {
            gain = other_gain;
            peak = other_peak;
            limit = peak.has_value();
        }
    };
    if (mode == ReplayGainMode::Track)
        pick(tags.track_gain, tags.track_peak, tags.album_gain, tags.album_peak);
    else
        pick(tags.album_gain, tags.album_peak, tags.track_gain, tags.track_peak);

    // The preamp is skipped as well: at +6 dB of preamp, a track without gains still plays at 1.0.
    if (!gain) {
        state.factor.store(1.0F);
        if (loud) LOG_DEBUG(kTarget, "🔊 Replay Gain : aucun tag exploitable, lecture sans correction");
        return 1.0F;
    }

    float factor = std::pow(10.0F, (preamp_db + *gain) / 20.0F);
    bool limited = false;
    // The preamp is already in the factor, so it is limited too. A total of +6 dB gives about
    // 1.995; with a peak of 0.8 the product is about 1.596, so the factor drops to 1 / 0.8 = 1.25.
    if (limit && *peak > 0.0F && *peak * factor > 1.0F) {
        factor = 1.0F / *peak;
        limited = true;
    }
    if (std::isnan(factor)) factor = 1.0F;  // cannot come from finite tags; never publish NaN
    factor = std::clamp(factor, 0.01F, 4.0F);
    state.factor.store(factor);
    if (loud)
        LOG_DEBUG(kTarget, "🔊 Replay Gain {} : {:+.2f} dB (préampli {:+.1f} dB) → ×{:.3f}{}",
                  replay_gain_mode_name(mode), *gain, preamp_db, factor, limited ? " (limité anti-écrêtage)" : "");
    return factor;
}

}  // namespace

ReplayGainMode replay_gain_mode_from_byte(std::uint8_t mode) noexcept {
    if (mode == 1) return ReplayGainMode::Track;
    if (mode == 2) return ReplayGainMode::Album;
    return ReplayGainMode::Off;
}

std::string_view replay_gain_mode_name(ReplayGainMode mode) noexcept {
    switch (mode) {
        case ReplayGainMode::Track: return "Track";
        case ReplayGainMode::Album: return "Album";
        case ReplayGainMode::Off: break;
    }
    return "Off";
}

std::uint8_t live_replay_gain_mode() noexcept { return replay_gain_state().mode.load(); }
void set_live_replay_gain_mode(std::uint8_t mode) noexcept { replay_gain_state().mode.store(mode); }
std::int32_t live_replay_gain_preamp() noexcept { return replay_gain_state().preamp.load(); }
void set_live_replay_gain_preamp(std::int32_t hundredths) noexcept { replay_gain_state().preamp.store(hundredths); }

std::int32_t preamp_hundredths_from_db(double db) noexcept {
    // Infinity passes this test and is clamped, giving 1500 or -1500; -3.456 gives -346.
    if (std::isnan(db)) return 0;
    return static_cast<std::int32_t>(std::lround(std::clamp(db, -15.0, 15.0) * 100.0));
}

float replay_gain_factor() noexcept { return replay_gain_state().factor.load(std::memory_order_relaxed); }
void set_replay_gain_factor(float factor) noexcept { replay_gain_state().factor.store(factor); }

// Indexes 0 to 3 follow the order in which apply stores the values, which is also the field order
// of ReplayGainTags; all three have to change together.
ReplayGainTags last_replay_gain_tags() noexcept {
    const ReplayGainState& state = replay_gain_state();
    auto get = [&state](int i) -> std::optional<float> {
        float v = state.last[i].load();
        if (std::isnan(v)) return std::nullopt;
        return v;
    };
    return ReplayGainTags{get(0), get(1), get(2), get(3)};
}

// "-6,48 dB" loses its letters and the space before them, then its comma turns into a point,
// leaving "-6.48". A text of letters alone ends up empty and gives none.
std::optional<float> parse_replay_gain_db(std::string_view text) {
    std::string_view s = trim(text);
    while (!s.empty() && (is_alpha(s.back()) || is_space(s.back()))) s.remove_suffix(1);
    const std::string points = commas_to_points(s);
    auto v = parse_float(trim(points));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// No unit letters are dropped here, so "0.98 dB" gives none.
std::optional<float> parse_replay_gain_peak(std::string_view text) {
    const std::string points = commas_to_points(trim(text));
    auto v = parse_float(points);
    if (!v || !std::isfinite(*v) || *v <= 0.0F) return std::nullopt;
    return v;
}

ReplayGainTags read_replay_gain_tags(const std::vector<std::pair<std::string, std::string>>& tags) {
    ReplayGainTags out;
    for (const auto& [key, value] : tags) read_pair(out, key, value);
    return out;
}

ReplayGainTags read_replay_gain_tags(const AVFormatContext* container, int stream_index) {
    ReplayGainTags out;
    if (!container) return out;
    // Both dictionaries write into the same result, container first, so a stream's tag replaces
    // the container's, and one that does not parse clears it. An index outside the streams leaves
    // the container's tags alone.
    read_dictionary(out, container->metadata);
    if (stream_index >= 0 && static_cast<unsigned>(stream_index) < container->nb_streams)
        read_dictionary(out, container->streams[stream_index]->metadata);
    return out;
}

float apply_replay_gain(const ReplayGainTags& tags) { return apply(tags, true); }
float apply_replay_gain_quiet(const ReplayGainTags& tags) { return apply(tags, false); }

}  // namespace tavrelo::core::audio_player
