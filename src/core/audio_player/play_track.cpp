#include "core/audio_player/play_track.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/audio_metadata/codec_facts.hpp"
#include "core/audio_player/audio_utils.hpp"
#include "core/audio_player/decoder_thread.hpp"
#include "core/audio_player/dsd_play.hpp"
#include "core/audio_player/output/backend.hpp"
#include "core/audio_player/output/device_lookup.hpp"
#include "core/audio_player/output/dop_engine.hpp"
#include "core/audio_player/output/exclusive_format.hpp"
#include "core/audio_player/output/output_set.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/pipeline_info.hpp"
#include "core/audio_player/player.hpp"
#include "core/audio_player/preload.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "core/audio_player/startup_timer.hpp"
#include "core/audio_player/time_stretch.hpp"
#include "core/audio_player/track_cells.hpp"
#include "core/audio_player/track_sources.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/podcast/download_registry.hpp"
#include "core/remote/prepared_remote.hpp"
#include "helper/string/ascii.hpp"
#include "helper/log/log.hpp"
#include "platform/thread_name.hpp"

namespace tavrelo::core::audio_player {

namespace audio = platform::audio;
namespace airplay = network_player::airplay;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::audio_player";

std::uint32_t saturate_u32(float v) {
    if (!(v > 0)) return 0;
    if (v > 4294967040.0F) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::string elapsed_text(Clock::duration d) {
    return fmt::format("{:.3f}ms", std::chrono::duration<double, std::milli>(d).count());
}

// A worker thread of the track and whether its body has returned.
class TrackThread {
public:
    TrackThread() = default;
    template <class F>
    TrackThread(const char* name, F body) : done_(std::make_shared<std::atomic<bool>>(false)) {
        auto done = done_;
        thread_ = std::thread([name, done, body = std::move(body)]() mutable {
            if (name != nullptr) platform::name_this_thread(name);
            body();
            done->store(true);
        });
    }
    TrackThread(TrackThread&&) = default;
    TrackThread& operator=(TrackThread&& other) noexcept {
        join();
        thread_ = std::move(other.thread_);
        done_ = std::move(other.done_);
        return *this;
    }
    ~TrackThread() { join(); }

    bool started() const noexcept { return thread_.joinable(); }
    bool finished() const noexcept { return !done_ || done_->load(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> done_;
};

// What the decoder thread gave back.
struct DecoderOutcome {
    std::optional<std::string> error;
    bool panicked = false;
};

// Everything of one running PCM track that the end-of-track loop needs.
struct RunningTrack {
    Player& owner;  // the player playing it
    const AppHandle* app = nullptr;
    SharedPlayerFlags player;
    TrackCells cells;
    RingConsumer ring_view;  // looked at only for how much is still queued
    std::unique_ptr<AudioOutput> output;
    TrackThread decoder;
    std::shared_ptr<DecoderOutcome> decoder_outcome;
    std::uint32_t output_rate = 0;
    std::uint16_t output_channels = 0;
    std::uint32_t source_rate = 0;
    std::uint16_t source_channels = 0;
    AudioQualityProfile profile = AudioQualityProfile::High;
};

void update_position(const RunningTrack& t) {
    store_seconds(t.player->position,
                  static_cast<double>(t.cells.output_position->load()) / std::max<std::uint32_t>(t.output_rate, 1));
}

// Sleeps up to `d`, but wakes at a stop request, so a stop never waits
// for a whole polling period (and the thread does not poll its flag).
void nap(const RunningTrack& t, std::chrono::milliseconds d) { wait_for_stop(*t.player, d); }

void wait_for_decoder(RunningTrack& t) {
    // The position follows the output while the decoder still runs (a live
    // stream, a track played from the ring).
    while (!t.decoder.finished()) {
        nap(t, 50ms);
        update_position(t);
        // An output that can play no more takes nothing from the ring: the
        // decoder is told to end instead of waiting for room.
        if (output_failed(t.cells) && !t.player->stop_requested.exchange(true)) t.player->stop_bell.ring();
    }
    t.decoder.join();
    if (t.decoder_outcome->panicked) LOG_ERROR(kTarget, "❌ Panic dans le thread de décodage");
    else if (t.decoder_outcome->error) LOG_ERROR(kTarget, "❌ Erreur thread décodage: {}", *t.decoder_outcome->error);
    else LOG_DEBUG(kTarget, "🎵 Décodage terminé");
    t.cells.decoder_finished->store(true);
}

std::string announced_text(const RunningTrack& t) {
    auto a = announced_next_track(t.owner.gapless);
    return a ? a->path : std::string("None");
}

// Starts the preload of the announced next track, once per announcement,
// when none is ready.
void start_preload_when_due(const RunningTrack& t, TrackThread& preload, std::optional<std::string>& last_preload) {
    if (preload.started() && preload.finished()) preload = TrackThread();
    auto announced = announced_next_track(t.owner.gapless);
    if (preload.started() || !announced || (last_preload && same_track_path(*last_preload, announced->path)) ||
        preloaded_track_ready(t.owner.gapless))
        return;
    PreloadJob job{share_cell(t.player, &PlayerFlags::stop_requested), t.source_channels, t.source_rate,
                   t.output_rate, t.output_channels, &t.owner.gapless};
    try {
        preload = TrackThread("tavrelo-preload", [job]() { preload_thread_main(job); });
    } catch (const std::system_error&) {
        // Without a thread the track simply ends without a hand-over.
    }
    last_preload = announced->path;
}

// A seek once the decoder is done: the memory copy holds the whole track,
// so the output's cursor moves there. False when none was asked for.
bool serve_seek_after_decode(RunningTrack& t) {
    const std::uint64_t request = t.player->seek_request.exchange(kNoSeekRequest);
    if (request == kNoSeekRequest) return false;
    double target = std::bit_cast<double>(request);
    if (std::isnan(target)) target = 0;
    target = std::min(std::max(target, 0.0), std::max(load_seconds(t.player->duration), 0.0));
    const std::uint64_t frames = saturate_u64(target * t.output_rate);
    const std::uint64_t cursor = frames * t.output_channels;
    t.cells.buffer_read_index->store(cursor);
    t.cells.position_override->store(static_cast<std::int64_t>(
        std::min<std::uint64_t>(frames, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
    t.cells.output_position->store(frames);
    store_seconds(t.player->position, static_cast<double>(frames) / t.output_rate);
    request_seek_flush(t.cells);
    LOG_DEBUG(kTarget, "⏩ Seek Phase6 → {:.2f}s ({} frames, cursor={})", target, frames, cursor);
    return true;
}

// The output switched to the next track by itself: the page is told.
// False when it did not.
bool note_output_handover(RunningTrack& t, std::string& current_path) {
    auto record = take_handover_record(t.owner.gapless);
    if (!record) return false;
    store_seconds(t.player->duration, record->duration_secs);
    current_path = record->path;
    airplay::announce_airplay_now_playing(current_path);
    LOG_INFO(kTarget, "🔗 Enchaînement sans blanc (callback) → {}", current_path);
    airplay::emit_when_heard_on_airplay(t.app, "track-advanced", current_path);
    return true;  // the previous track's samples are released here, off the output thread
}

// How long the end-of-track loop sleeps between its looks: 100 ms, and 5 ms
// once the next track is prepared and the output may hand over to it, so
// that the hand-over is noticed at once. A track held in memory tells how
// much of it is left: its loop wakes often in the last quarter second only,
// not for the whole track (the preload is ready long before the end, and
// 200 wake-ups a second for minutes cost more than the output itself).
std::chrono::milliseconds end_loop_nap(const RunningTrack& t) {
    using namespace std::chrono_literals;
    if (!preloaded_track_ready(t.owner.gapless)) return 100ms;
    if (!t.cells.full_buffer_active->load()) return 5ms;
    std::shared_lock lock(t.cells.decoded_track->lock, std::try_to_lock);
    if (!lock.owns_lock()) return 5ms;
    const std::uint64_t size = t.cells.decoded_track->samples.size();
    const std::uint64_t read = t.cells.buffer_read_index->load();
    const std::uint64_t frames_per_ms = std::max<std::uint64_t>(t.output_rate / 1000, 1) * std::max<std::uint16_t>(t.output_channels, 1);
    const std::uint64_t left_ms = read < size ? (size - read) / frames_per_ms : 0;
    if (left_ms <= 250) return 5ms;
    return std::chrono::milliseconds(std::min<std::uint64_t>(100, left_ms - 200));
}

// Whether the output has played all there is of the track.
bool track_drained(const RunningTrack& t, bool memory) {
    if (memory) {
        std::shared_lock lock(t.cells.decoded_track->lock);
        return t.cells.buffer_read_index->load() >= t.cells.decoded_track->samples.size();
    }
    // Played from the ring alone: over once the ring is empty and the
    // device had time for what it was given.
    const bool drained = t.ring_view.available() == 0;
    if (drained) std::this_thread::sleep_for(100ms);
    return drained;
}

// The drained track is replaced by the preloaded next one in the memory
// copy. False when none is ready.
bool switch_to_preloaded(RunningTrack& t, std::string& current_path) {
    auto next = take_preloaded_track(t.owner.gapless);
    if (!next) return false;
    {
        std::unique_lock lock(t.cells.decoded_track->lock);
        t.cells.decoded_track->samples.swap(next->samples);
        t.cells.buffer_read_index->store(0);
    }
    apply_replay_gain_quiet(next->replay_gain);
    store_seconds(t.player->duration, next->duration_secs);
    t.cells.output_position->store(0);
    store_seconds(t.player->position, 0.0);
    current_path = next->path;
    airplay::announce_airplay_now_playing(current_path);
    LOG_INFO(kTarget, "🔗 Enchaînement sans blanc → {}", current_path);
    airplay::emit_when_heard_on_airplay(t.app, "track-advanced", current_path);
    return true;
}

// The track is over (played out, stopped or its output lost): the output
// goes, the player is at rest, and the page hears why the track ended.
void close_track(RunningTrack& t, const std::string& current_path, TrackThread& preload) {
    LOG_DEBUG(kTarget, "✅ Lecture terminée");
    bool user_stopped = t.player->stop_requested.load() && !output_failed(t.cells);
    // An AirPlay receiver still plays the track's last seconds: the end is
    // said when they are heard, unless a stop or another track comes first.
    const auto still_sounding = airplay::airplay_time_until_heard();
    t.output.reset();
    if (!t.player->stop_requested.load() && still_sounding.count() > 0) {
        wait_for_stop(*t.player, still_sounding);
        user_stopped = t.player->stop_requested.load() && !output_failed(t.cells);
    }
    LOG_DEBUG(kTarget, "🧹 Fin de lecture - backend audio libéré");
    t.player->stop_requested.store(false);
    t.player->playing.store(false);
    t.player->running.store(false);
    store_seconds(t.player->position, 0.0);
    t.cells.output_position->store(0);
    t.cells.buffer_read_index->store(0);
    clear_preload(t.owner.gapless);
    preload.join();
    if (!user_stopped && t.decoder_outcome && t.decoder_outcome->error && t.app != nullptr) {
        // A track that stopped on a failure (a station lost for good, a
        // download that broke off) says why before it says it ended.
        std::string error = emit_playback_error(t.app, current_path, *t.decoder_outcome->error);
        if (!error.empty()) LOG_ERROR(kTarget, "❌ Échec de l'envoi de playback-error : {}", error);
    }
    if (!user_stopped) {
        std::string error = emit_track_path_event(t.app, "playback-ended", current_path);
        if (!error.empty()) LOG_ERROR(kTarget, "❌ Échec de l'envoi de playback-ended : {}", error);
    }
}

// Drops the memory copy and any preload: the track's samples go with it.
void drop_track_samples(RunningTrack& t) {
    std::unique_lock lock(t.cells.decoded_track->lock);
    clear_preload(t.owner.gapless);
    DecodedSamples().swap(t.cells.decoded_track->samples);
}

void run_to_end(RunningTrack& t, std::string current_path) {
    wait_for_decoder(t);
    const bool can_preload = t.owner.gapless.enabled.load() && allows_gapless_preload(t.profile);
    LOG_DEBUG(kTarget, "📦 Phase 6 : can_preload={} annoncé={}", can_preload, announced_text(t));
    LOG_DEBUG(kTarget, "⏳ Attente de la fin de lecture du buffer...");
    // Outputs that hand over by themselves (the track renderer) get the
    // first chance to: the loop switches only when the track stayed drained.
    const bool output_hands_over = t.output->backend_kind() != BackendKind::Exclusive;
    TrackThread preload;
    std::optional<std::string> last_preload;
    std::optional<Clock::time_point> drained_since;

    for (;;) {
        nap(t, end_loop_nap(t));
        if (output_failed(t.cells)) {
            update_position(t);
            LOG_WARN(kTarget, "🔇 Sortie perdue sans relais : fin de la lecture de {} à {:.3f} s", current_path,
                     load_seconds(t.player->position));
            drop_track_samples(t);
            break;
        }
        if (can_preload) start_preload_when_due(t, preload, last_preload);
        if (serve_seek_after_decode(t) || note_output_handover(t, current_path)) {
            drained_since.reset();
            continue;
        }
        const bool memory = t.cells.full_buffer_active->load();
        const bool drained = track_drained(t, memory);
        update_position(t);
        const bool stop = t.player->stop_requested.load();
        if (!drained) {
            drained_since.reset();
            if (stop) break;
            continue;
        }
        if (!stop) {
            if (!drained_since) drained_since = Clock::now();
            const bool may_switch = !output_hands_over || !memory || Clock::now() - *drained_since >= 50ms;
            if (may_switch && switch_to_preloaded(t, current_path)) {
                last_preload.reset();
                drained_since.reset();
                continue;
            }
            if (!may_switch && preloaded_track_ready(t.owner.gapless)) continue;
            LOG_DEBUG(kTarget, "📦 Fin de piste sans enchaînement : source={} prêt={} annoncé={} tentative={}", memory,
                      preloaded_track_ready(t.owner.gapless), announced_text(t), last_preload.value_or("None"));
        }
        // Closing the track.
        std::unique_lock lock(t.cells.decoded_track->lock);
        if (!t.player->stop_requested.load() && handover_pending(t.owner.gapless)) continue;
        clear_preload(t.owner.gapless);
        DecodedSamples().swap(t.cells.decoded_track->samples);
        break;
    }
    close_track(t, current_path, preload);
}

// Asks a started decoder thread to end when the preparation fails.
struct DecoderStopper {
    RunningTrack* track = nullptr;
    ~DecoderStopper() {
        if (track == nullptr || !track->decoder.started()) return;
        track->player->stop_requested.store(true);
        track->decoder.join();
    }
};

}  // namespace

std::string_view codec_display_name(int codec_id) noexcept {
    switch (static_cast<AVCodecID>(codec_id)) {
        case AV_CODEC_ID_FLAC: return "FLAC";
        case AV_CODEC_ID_ALAC: return "ALAC";
        case AV_CODEC_ID_MP3: return "MP3";
        case AV_CODEC_ID_AAC: return "AAC";
        case AV_CODEC_ID_VORBIS: return "OGG Vorbis";
        case AV_CODEC_ID_OPUS: return "Opus";
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_F32LE: return "WAV (PCM)";
        default: return "PCM";
    }
}

namespace {

// The track's container opened and probed, and its facts the start needs.
struct OpenedTrack {
    helper::ffmpeg::AudioDecoder decoder;
    bool downloading = false;
    bool live = false;
    std::uint32_t source_rate = 0;
    std::uint16_t source_channels = 0;
    double duration = 0;  // 0 when unknown
};

// Opens the source and its container; the replay gain and the duration are
// the track's from here on.
OpenedTrack open_track_source(const std::string& path, const std::string& extension_path,
                              AudioQualityProfile profile, const SharedPlayerFlags& player, StartupTimer& timer) {
    TrackSource source = select_track_source(path, profile, share_cell(player, &PlayerFlags::stop_requested));
    const bool downloading = source.downloading;
    const bool live = source.live;
    timer.mark_step("ouverture du fichier");

    helper::ffmpeg::AudioDecoder decoder = open_track_reader(std::move(source));
    timer.mark_step("analyse du conteneur");
    apply_replay_gain(read_replay_gain_tags(decoder.format(), decoder.stream_index()));
    const std::uint32_t source_rate = decoder.sample_rate();
    const auto source_channels = static_cast<std::uint16_t>(decoder.channels());
    const double probed_duration = decoder.duration();
    OpenedTrack opened{.decoder = std::move(decoder),
                       .downloading = downloading,
                       .live = live,
                       .source_rate = source_rate,
                       .source_channels = source_channels,
                       .duration = probed_duration};
    if (!(opened.duration > 0)) {
        if (auto download = podcast::find_active_download(extension_path))
            opened.duration = download->duration_hint().value_or(0);
    }
    if (opened.duration > 0) {
        store_seconds(player->duration, opened.duration);
        LOG_DEBUG(kTarget, "🕒 Durée totale détectée : {:.2f} secondes", opened.duration);
    } else {
        LOG_DEBUG(kTarget, "⚠️ Impossible de déterminer la durée totale");
    }
    return opened;
}

// The device and the stream format the track will be played in.
struct OutputFormat {
    audio::OutputDevice device;
    std::string device_text;
    audio::StreamConfig config;
    bool exclusive_wanted = false;
};

audio::OutputDevice found_output_device(const std::optional<std::string>& device_name) {
    auto found = find_output_device(device_name);
    if (auto* error = std::get_if<std::string>(&found)) throw std::runtime_error(*error);
    audio::OutputDevice device = std::get<audio::OutputDevice>(std::move(found));
    try {
        LOG_DEBUG(kTarget, "Output device: Ok(\"{}\")", device.description().name);
    } catch (const std::exception& e) {
        LOG_DEBUG(kTarget, "Output device: Err(\"{}\")", e.what());
    }
    return device;
}

// The device's buffer for the profile, clamped to the range it offers.
std::optional<std::uint32_t> requested_buffer_frames(AudioQualityProfile profile, std::uint32_t output_rate,
                                                     const audio::DefaultConfig& defaults) {
    if (!output_buffer_request_frames(profile, output_rate)) return std::nullopt;
    const std::uint32_t requested =
        saturate_u32(static_cast<float>(output_rate) * (profile == AudioQualityProfile::Low ? 0.2F : 0.5F));
    if (!defaults.buffer) {
        LOG_INFO(kTarget, "🔊 Buffer demandé {} (range device inconnue, fallback Default si échec)", requested);
        return requested;
    }
    std::uint32_t clamped = requested;
    // A range whose minimum exceeds its maximum is no range: ask for the
    // request as it is.
    if (defaults.buffer->min <= defaults.buffer->max)
        clamped = std::clamp(requested, defaults.buffer->min, defaults.buffer->max);
    if (clamped != requested)
        LOG_INFO(kTarget, "🔊 Buffer demandé {} clampé à {} (range device {}-{})", requested, clamped,
                 defaults.buffer->min, defaults.buffer->max);
    return clamped;
}

// The device's own format, the exclusive one negotiated when it is wanted,
// or AirPlay's 44.1 kHz stereo.
OutputFormat choose_output_format(const std::optional<std::string>& device_name, bool receiver,
                                  AudioQualityProfile profile, const OpenedTrack& track, StartupTimer& timer) {
    if (receiver) {
        // An AirPlay receiver takes 44.1 kHz stereo, whatever the local
        // card: none is opened or asked, so a machine without one, or whose
        // card another program holds, plays to the receiver all the same.
        LOG_DEBUG(kTarget, "🎚️  Config sortie AirPlay : 44100 Hz, 2 canaux / Source : {} Hz, {} canaux",
                  track.source_rate, track.source_channels);
        return OutputFormat{.device = audio::OutputDevice(std::string(), std::string(kAirPlayBackendName), std::nullopt),
                            .device_text = {}, .config = audio::StreamConfig{44100, 2, std::nullopt},
                            .exclusive_wanted = false};
    }
    OutputFormat format{.device = found_output_device(device_name), .device_text = {}, .config = {},
                        .exclusive_wanted = false};
    const audio::DefaultConfig defaults = format.device.default_config();
    timer.mark_step("recherche du périphérique");
    LOG_INFO(kTarget, "🔊 Config par défaut du périphérique : {} Hz, {} canaux, buffer {}",
             defaults.config.sample_rate, defaults.config.channels,
             defaults.buffer ? fmt::format("{}-{}", defaults.buffer->min, defaults.buffer->max)
                             : std::string("inconnu"));
    std::uint32_t output_rate = defaults.config.sample_rate;
    std::uint16_t output_channels = defaults.config.channels;
    format.device_text = output_device_name(format.device);

    const PlaybackPreferences preferences = playback_preferences();
    format.exclusive_wanted = preferences.exclusive_output && !preferences.speed_mode;
    if (format.exclusive_wanted) {
        auto negotiated = negotiate_on_worker(track.source_rate, track.source_channels,
                                              exclusive_device_name(format.device, device_name, format.device_text));
        if (auto* exclusive = std::get_if<NegotiatedFormat>(&negotiated)) {
            LOG_INFO(kTarget, "🎚️  Format exclusif négocié : {} Hz, {} canaux (au lieu de {} Hz, {} canaux)",
                     exclusive->sample_rate, exclusive->channels, output_rate, output_channels);
            output_rate = exclusive->sample_rate;
            output_channels = exclusive->channels;
        } else {
            LOG_WARN(kTarget, "🎚️  Pré-négociation exclusive échouée ({}) : format par défaut {} Hz conservé",
                     std::get<ExclusiveOutputError>(negotiated).display(), output_rate);
        }
    }
    timer.mark_step("négociation exclusive");
    format.config = audio::StreamConfig{output_rate, output_channels, std::nullopt};
    format.config.buffer_frames = requested_buffer_frames(profile, output_rate, defaults);
    LOG_DEBUG(kTarget, "🎚️  Config sortie: {} Hz, {} canaux / Source : {} Hz, {} canaux", output_rate, output_channels,
              track.source_rate, track.source_channels);
    return format;
}

void start_decoder_thread(RunningTrack& t, helper::ffmpeg::AudioDecoder decoder, RingProducer producer,
                          bool downloading, bool live) {
    DecoderJob job{.source = std::move(decoder),
                   .producer = std::move(producer),
                   .cells = t.cells,
                   .stop_requested = share_cell(t.player, &PlayerFlags::stop_requested),
                   .seek_request = share_cell(t.player, &PlayerFlags::seek_request),
                   .duration = share_cell(t.player, &PlayerFlags::duration),
                   .output_rate = t.output_rate,
                   .output_channels = t.output_channels,
                   .downloading = downloading,
                   .live = live};
    auto outcome = t.decoder_outcome;
    t.decoder = TrackThread("tavrelo-decoder", [job = std::move(job), outcome]() mutable {
        try {
            outcome->error = decoder_thread_main(std::move(job));
        } catch (...) {
            // the caller turns `panicked` into the play's error
            outcome->panicked = true;
        }
    });
}

// The minimal profile: the whole track decoded into memory first, with its
// progress shown.
void wait_for_whole_track(RunningTrack& t, double duration) {
    LOG_INFO(kTarget, "⏳ Profil Minimal : pré-décodage complet du fichier en RAM avant lecture...");
    emit_playback_preparing(t.app, "playback-preparing", true);
    const std::uint64_t total =
        saturate_u64(static_cast<double>(t.output_channels) * t.output_rate * std::max(duration, 0.0) * 4.0);
    const auto began = Clock::now();
    auto last_report = began;
    while (!t.decoder.finished()) {
        if (t.player->stop_requested.load()) {
            LOG_DEBUG(kTarget, "⏹ Stop demandé pendant la préparation");
            break;
        }
        std::this_thread::sleep_for(100ms);
        if (Clock::now() - last_report < 200ms) continue;
        last_report = Clock::now();
        std::uint64_t decoded = 0;
        {
            std::shared_lock lock(t.cells.decoded_track->lock);
            decoded = t.cells.decoded_track->samples.size() * 4;
        }
        emit_preparing_progress(t.app, "playback-preparing-progress", decoded, total);
    }
    LOG_INFO(kTarget, "✅ Pré-décodage terminé en {:.2f}s", std::chrono::duration<double>(Clock::now() - began).count());
    t.cells.full_buffer_ready->store(true);
    t.cells.full_buffer_active->store(true);
    emit_playback_preparing(t.app, "playback-preparing", false);
}

// Every other profile: a tenth of the ring, the memory copy, or the end of
// a very short track, at most 3 s.
void wait_for_first_block(RunningTrack& t, std::size_t capacity, StartupTimer& timer) {
    timer.mark_step("lancement du décodeur");
    LOG_DEBUG(kTarget, "⏳ Attente du premier bloc audio...");
    const auto began = Clock::now();
    for (;;) {
        if (t.cells.full_buffer_active->load() || t.ring_view.available() > capacity / 10) {
            LOG_DEBUG(kTarget, "✅ Premier bloc prêt après {}", elapsed_text(Clock::now() - began));
            break;
        }
        // A decoder that ended early (a very short track) has given all it will.
        if (t.decoder.finished()) break;
        std::this_thread::sleep_for(10ms);
        if (Clock::now() - began >= 3s) {
            LOG_DEBUG(kTarget, "⚠️ Timeout d'attente du premier bloc, démarrage quand même...");
            break;
        }
    }
}

// A decoder that ended without a single sample had nothing to play: the
// track failed, it did not end.
void refuse_silent_track(const RunningTrack& t) {
    if (t.player->stop_requested.load() || !t.decoder.finished() || t.ring_view.available() != 0 ||
        t.cells.output_position->load() != 0)
        return;
    {
        std::shared_lock lock(t.cells.decoded_track->lock);
        if (!t.cells.decoded_track->samples.empty()) return;
    }
    if (t.decoder_outcome->panicked) throw std::runtime_error("le décodeur s'est arrêté sur une erreur");
    throw std::runtime_error(t.decoder_outcome->error.value_or("aucun son n'a pu être décodé"));
}

// The local device (shared or exclusive) or the AirPlay receiver, opened;
// answers why the exclusive output fell back, if it did.
std::optional<entity::FallbackReason> open_track_output(RunningTrack& t, OutputFormat format, RingConsumer consumer,
                                                        const std::optional<std::string>& device_name,
                                                        const std::optional<airplay::AirPlayReceiver>& receiver,
                                                        StartupTimer& timer) {
    const OutputPlayerCells player_cells = output_player_cells(t.player);
    std::optional<entity::FallbackReason> fallback;
    if (!receiver) {
        BackendSelection selection = select_output_backend(BackendRequest{
            format.exclusive_wanted, t.source_rate, t.source_channels, std::move(format.device), format.config,
            format.device_text, device_name, consumer, player_cells, t.cells, t.output_channels, &t.owner});
        t.output = std::move(selection.output);
        fallback = selection.fallback;
    } else {
        t.output = select_airplay_backend(*receiver, player_cells, t.cells, consumer, t.output_channels);
    }
    timer.mark_step("ouverture du périphérique");
    if (auto error = t.output->open()) throw std::runtime_error(error->display());
    timer.mark_step("démarrage du flux");
    return fallback;
}

// The source's codec as the pipeline report tells it.
struct SourceCodec {
    AVCodecID id = AV_CODEC_ID_NONE;
    std::optional<std::uint32_t> bits;
};

// What the page shows of the chain from the file to the device.
void report_pipeline(const RunningTrack& t, const SourceCodec& codec, std::optional<entity::FallbackReason> fallback) {
    const auto codec_id = codec.id;
    const std::optional<std::uint32_t> codec_bits = codec.bits;
    entity::PipelineInfo info;
    info.source_format = std::string(codec_display_name(codec_id));
    info.source_sample_rate = t.source_rate;
    info.source_bits = codec_bits.value_or(16);
    info.source_channels = static_cast<std::uint8_t>(std::min<std::uint16_t>(t.source_channels, 255));
    info.output_sample_rate = t.output->sample_rate();
    info.output_channels = static_cast<std::uint8_t>(std::min<std::uint16_t>(t.output->channels(), 255));
    info.device_name = t.output->device_name();
    info.resampler_active = t.source_rate != t.output_rate;
    info.quality_profile = helper::string::ascii_lower(profile_name(t.profile));
    info.backend = std::string(backend_display_name(t.output->backend_kind()));
    info.bit_perfect = is_bit_perfect({t.source_rate, t.output->sample_rate(), t.source_channels, t.output->channels(),
                                       t.output->backend_kind(), audio_metadata::is_lossless_integer_codec(codec_id),
                                       codec_bits, t.output->output_bits(), replay_gain_factor()});
    info.repli = fallback;
    emit_playback_pipeline(std::move(info), t.app);
    emit_playback_preparing(t.app, "playback-preparing", false);
}

}  // namespace

void play_track(Player& owner, const AppHandle* app, const std::string& path, const SharedPlayerFlags& player,
                std::optional<std::string> device_name) {
    // DSD files have their own path.
    const auto prepared = remote::lookup_prepared_remote(path);
    const std::string extension_path = prepared ? prepared->local_path : path;
    const std::string extension = helper::string::ascii_lower(hint_extension(extension_path).value_or(""));
    const auto receiver = airplay::active_airplay_receiver();
    if (extension == "dsf" || extension == "dff") {
        if (receiver) throw std::runtime_error("le DSD n'est pas encore pris en charge en AirPlay");
        play_dsd_track(owner, app, path, player, std::move(device_name));
        return;
    }
    owner.outputs->claim(DeviceClaim::PcmTrack);

    LOG_DEBUG(kTarget, "Fichier sélectionné : {}", path);
    StartupTimer timer;
    emit_playback_preparing(app, "playback-preparing", true);
    const AudioQualityProfile profile = resolved_quality_profile();
    OpenedTrack opened = open_track_source(path, extension_path, profile, player, timer);
    OutputFormat format = choose_output_format(device_name, receiver.has_value(), profile, opened, timer);
    const std::uint32_t output_rate = format.config.sample_rate;
    const std::uint16_t output_channels = format.config.channels;

    const std::size_t capacity = ring_capacity_samples(profile, output_rate, output_channels);
    auto ring = make_sample_ring(capacity);
    LOG_DEBUG(kTarget, "🔁 RingBuffer créé avec une capacité de {} samples (~{:.1f}s @ {}Hz {}ch, profile {})", capacity,
              static_cast<double>(ring_seconds(profile)), output_rate, output_channels, profile_name(profile));
    LOG_DEBUG(kTarget, "🔄 Resampling nécessaire: {}", opened.source_rate != output_rate ? "OUI" : "NON");
    const SourceCodec codec{opened.decoder.codec_parameters().codec_id,
                            audio_metadata::source_bit_depth(opened.decoder.codec_parameters())};

    TrackCells cells = make_track_cells();
    cells.gapless = &owner.gapless;
    RunningTrack t{owner, app, player, std::move(cells), ring.consumer, nullptr, {}, std::make_shared<DecoderOutcome>(),
                   output_rate, output_channels, opened.source_rate, opened.source_channels, profile};
    DecoderStopper stopper{&t};
    start_decoder_thread(t, std::move(opened.decoder), std::move(ring.producer), opened.downloading, opened.live);

    // A track too large for a memory copy streams from the ring even in the
    // minimal profile.
    if (decodes_whole_track_first(profile) && !opened.live &&
        estimated_decoded_bytes(opened.duration, output_rate, output_channels) <= kMemoryCopyLimit)
        wait_for_whole_track(t, opened.duration);
    else
        wait_for_first_block(t, capacity, timer);
    refuse_silent_track(t);
    player->playing.store(true);
    timer.mark_step("premier bloc décodé");

    const auto fallback = open_track_output(t, std::move(format), ring.consumer, device_name, receiver, timer);
    const std::string_view backend = backend_display_name(t.output->backend_kind());
    std::move(timer).report_startup(backend);
    airplay::announce_airplay_now_playing(path);
    LOG_DEBUG(kTarget, "▶️ Lecture en cours via {}", backend);
    report_pipeline(t, codec, fallback);

    stopper.track = nullptr;
    run_to_end(t, path);
}

}  // namespace tavrelo::core::audio_player
