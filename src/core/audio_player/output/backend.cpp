/*
 * Picks what carries a PCM track and hands the track's ring and cells to it. Each path claims the
 * device for its kind of output before it builds the handle; the exclusive path negotiates a
 * format in between and, when refused, claims again as shared and takes the shared path. The ring
 * consumer is moved once, into whichever output is chosen. The AirPlay handle keeps its renderer
 * until it is opened, then gives it to the session. Shutting down stops the track first, then
 * leaves the device claimed by nobody.
 */
#include "core/audio_player/output/backend.hpp"

#include <mutex>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/device_lookup.hpp"
#include "core/audio_player/output/dop_engine.hpp"
#include "core/audio_player/output/exclusive_engine.hpp"
#include "core/audio_player/output/exclusive_format.hpp"
#include "core/audio_player/output/output_set.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/pipeline_info.hpp"
#include "core/audio_player/player.hpp"
#include "core/network_player/airplay/session.hpp"
#include "helper/log/log.hpp"
#include "platform/audio/exclusive_pcm.hpp"

namespace tavrelo::core::audio_player {

namespace audio = platform::audio;
namespace airplay = network_player::airplay;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::output";
constexpr std::string_view kLookupTarget = "tavrelo_lib::core::audio_player::output::device_lookup";

// Spends the request: the device, consumer, player cells and track are moved out of `r`, so a
// caller may only return after this. The fallback reason is the caller's to add, since this path
// also serves a plain shared request.
std::unique_ptr<AudioOutput> shared_output(BackendRequest& r) {
    Player& owner = *r.owner;
    owner.outputs->claim(DeviceClaim::Shared);
    auto handle = new_shared_output_handle(
        std::move(r.device), r.config, r.device_name, std::move(r.consumer), std::move(r.player), std::move(r.track),
        r.output_channels, owner.outputs->shared_engine(),
        SharedOutputWaits{owner.timings.shared_idle_release, owner.timings.shared_reopen_interval});
    LOG_INFO(kTarget, "🎚️  Audio backend : {} ({})", kSharedBackendName, handle->device_name());
    return handle;
}

}  // namespace

std::variant<audio::OutputDevice, std::string> find_output_device(const std::optional<std::string>& name) {
    if (name) {
        if (auto found = find_output_device_by_name(*name)) return std::move(*found);
        // The note sits in the process's player and remembers only the last absent name, so
        // repeated lookups of one device stay quiet. Lookups of absent A, A, B, A warn at the
        // first, third and fourth.
        MissingDeviceNote& missing = the_player().missing_device;
        std::lock_guard lock(missing.mutex);
        if (!missing.name || *missing.name != *name) {
            LOG_WARN(kLookupTarget, "Sortie '{}' absente (débranchée ?) : sortie du système à la place", *name);
            missing.name = *name;
        }
    }
    if (auto fallback = audio::default_output_device()) return std::move(*fallback);
    return std::string("Pas de périphérique audio");
}

std::optional<std::string> exclusive_device_name(const audio::OutputDevice& device,
                                                 const std::optional<std::string>& chosen, const std::string& shown) {
    // A choice alone is not enough: a device whose PCM name is "default" gives none even when a
    // name was chosen, so the engines then go to the default endpoint rather than look for a name.
    if (!chosen || device.pcm_name() == "default") return std::nullopt;
    return shown;
}

BackendSelection select_output_backend(BackendRequest r) {
    if (!r.exclusive_wanted) return {shared_output(r), std::nullopt};

    r.owner->outputs->claim(DeviceClaim::Exclusive);
    const auto exclusive_name = exclusive_device_name(r.device, r.chosen_device_name, r.device_name);
    // Nothing may be moved out of `r` before this result is known: a refusal still needs the
    // device, the consumer and the cells for the shared output.
    auto negotiated = negotiate_on_worker(r.source_rate, r.source_channels, exclusive_name);
    if (auto* failed = std::get_if<ExclusiveOutputError>(&negotiated)) {
        const OutputError error{OutputError::Kind::NegotiationFailed, failed->display()};
        const std::string text = error.display();
        LOG_WARN(kTarget, "🎚️  WASAPI exclusive indisponible ({}), fallback {} mode", text, kSharedBackendName);
        // The reason is read from the error's text, so it hangs on this exact phrase: rewording it
        // where the negotiation fails would turn FormatRefuse into Indisponible.
        const auto reason = text.find("Aucun format exclusive trouvé") != std::string::npos
                                ? entity::FallbackReason::FormatRefuse
                                : entity::FallbackReason::Indisponible;
        return {shared_output(r), reason};
    }
    const auto& format = std::get<NegotiatedFormat>(negotiated);
    std::string name;
    if (exclusive_name) {
        name = *exclusive_name;
    } else {
        // No name means the negotiation ran on the default endpoint; its friendly name is fetched
        // here because the engine's handle and the log need one to show.
        auto endpoint = audio::default_endpoint();
        name = endpoint ? endpoint->friendly_name : std::string("Device WASAPI inconnu");
    }
    ExclusivePlayerCells cells = r.player;
    auto handle = attach_exclusive_source(r.owner->outputs->exclusive_engine(), name, format, std::move(r.consumer),
                                          cells, r.track, r.output_channels);
    LOG_INFO(kTarget, "🎚️  Audio backend : {} ({}) — {} Hz / {} ch (bit-perfect)", kExclusiveBackendName, name,
             format.sample_rate, format.channels);
    return {std::move(handle), std::nullopt};
}

AirPlayOutputHandle::AirPlayOutputHandle(airplay::AirPlayReceiver receiver, std::unique_ptr<TrackRenderer> renderer,
                                         OutputPlayerCells player,
                                         std::shared_ptr<std::atomic<std::uint64_t>> output_position,
                                         std::shared_ptr<std::atomic<std::uint64_t>> seeks)
    : receiver_(std::move(receiver)), pending_(std::move(renderer)), player_(std::move(player)),
      output_position_(std::move(output_position)), seeks_(std::move(seeks)) {}

AirPlayOutputHandle::~AirPlayOutputHandle() {
    // The id is set only once a session has accepted the track, so a handle that was never opened,
    // or whose opening failed, detaches nothing.
    if (attached_) airplay::detach_airplay_source(*attached_);
}

std::optional<OutputError> AirPlayOutputHandle::open() {
    // The renderer doubles as the mark of a first call: it is moved out just below, so a later
    // call returns here and opens no second session.
    if (!pending_) return std::nullopt;
    // Shared ownership lets the reader lambda be copied, which a captured unique_ptr would forbid,
    // and keeps the renderer alive as long as any copy of the reader, even after this handle is
    // gone.
    std::shared_ptr<TrackRenderer> renderer(std::move(pending_));
    airplay::AirPlaySource source;
    source.reader = [renderer](std::span<float> out) { renderer->process(out); };
    source.paused = player_.paused;
    source.stop_requested = player_.stop_requested;
    source.stop_bell = player_.stop_bell;
    source.frame_position = output_position_;
    source.seeks = seeks_;
    source.volume = player_.volume;
    auto result = airplay::open_airplay_session(receiver_, std::move(source));
    if (auto* error = std::get_if<std::string>(&result)) return OutputError{OutputError::Kind::StartFailed, *error};
    attached_ = std::get<std::uint64_t>(result);
    return std::nullopt;
}

std::unique_ptr<AirPlayOutputHandle> select_airplay_backend(const airplay::AirPlayReceiver& receiver,
                                                            OutputPlayerCells player, TrackCells track,
                                                            RingConsumer consumer, std::uint16_t output_channels) {
    claim_output_device(DeviceClaim::AirPlay);
    LOG_INFO(kTarget, "🎚️  Audio backend : {} ({})", kAirPlayBackendName, receiver.name);
    // These cells are copied before `track` is moved into the renderer, so that the session,
    // through the handle, works on the same position and seek counters as the renderer.
    auto position = track.output_position;
    auto seeks = track.seeks;
    // The receiver applies the slider (the sender tells it each value): the
    // samples keep full scale and only the fixed headroom.
    OutputPlayerCells unscaled = player;
    // The fresh cell replaces the slider in this copy alone; `player`, moved into the handle
    // below, keeps the real one. With the slider at 40, the renderer reads 100 and the session
    // reads 40, so the volume is not applied twice.
    unscaled.volume = std::make_shared<std::atomic<std::uint8_t>>(100);
    auto renderer = new_track_renderer(std::move(consumer), unscaled, std::move(track), 44100, output_channels);
    return std::make_unique<AirPlayOutputHandle>(receiver, std::move(renderer), std::move(player), std::move(position),
                                                 std::move(seeks));
}

void shut_down_audio() {
    {
        auto& slot = player_slot();
        std::lock_guard lock(slot.mutex);
        // An empty slot has no track to stop. The stop comes before the claim below, so the track
        // has been told to end before its engine is closed, and the slot's lock is released in
        // between.
        if (slot.player) stop_player(*slot.player);
    }
    claim_output_device(DeviceClaim::Nobody);
}

}  // namespace tavrelo::core::audio_player
