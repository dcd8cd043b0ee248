/*
 * Stateless helpers that put names to back ends and fallback reasons, judge whether a track's
 * samples reach the device unaltered, and send the finished report.
 */
#include "core/audio_player/pipeline_info.hpp"

#include <boost/json/value.hpp>

#include "app/app_handle.hpp"
#include "entity/record/record.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace {
constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::pipeline_info";
}  // namespace

std::string_view backend_display_name(BackendKind kind) noexcept {
    switch (kind) {
        case BackendKind::Exclusive: return kExclusiveBackendName;
        case BackendKind::AirPlay: return kAirPlayBackendName;
        case BackendKind::Shared: break;
    }
    // Shared and any value outside the enum end here; no case yields the DoP name.
    return kSharedBackendName;
}

std::string_view fallback_reason_text(entity::FallbackReason reason) noexcept {
    using R = entity::FallbackReason;
    switch (reason) {
        case R::FormatRefuse: return "format_refuse";
        case R::AppareilOccupe: return "appareil_occupe";
        case R::AppareilIntrouvable: return "appareil_introuvable";
        case R::Indisponible: return "indisponible";
        case R::DopRefuse: return "dop_refuse";
    }
    // Reached only by a value with no case above, which then reads like Indisponible.
    return "indisponible";
}

bool is_bit_perfect(const BitPerfectFacts& f) noexcept {
    // One source channel on two outputs passes; two on one or two on six fail.
    const bool channels_kept =
        f.output_channels == f.source_channels || (f.source_channels == 1 && f.output_channels == 2);
    // 16-bit samples fit a 24-bit output, 24-bit ones fail on 16. Unknown depth fails too, and
    // has_value() must stay ahead of the dereference.
    return f.output_rate == f.source_rate && f.backend == BackendKind::Exclusive && channels_kept &&
           f.lossless_integer_codec && f.codec_bits.has_value() && *f.codec_bits <= f.output_bits &&
           f.replay_gain_factor == 1.0F;
}

void emit_playback_pipeline(entity::PipelineInfo info, const AppHandle* app) {
    // play_track hands its pointer on unchecked, so a null one ends here silently.
    if (app == nullptr) return;
    std::string error = app->emit("playback-pipeline", entity::record::to_json(info));
    if (!error.empty()) LOG_WARN(kTarget, "playback-pipeline emit failed: {}", error);
}

}  // namespace tavrelo::core::audio_player
