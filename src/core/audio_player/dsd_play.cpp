/*
 * Plays one DSD track from opening the file to the end-of-track event, blocking the calling thread
 * meanwhile. The track goes out as DoP when the settings and the DAC allow it; otherwise a DSD
 * thread converts it to PCM and pushes the samples into a ring. From there it is either streamed
 * while the conversion runs, or drained whole into memory and played from that copy. The threads
 * meet only through shared atomics: the player's stop, pause, seek and volume cells, the count of
 * frames played and a flush request. The DSD thread is joined before its error is read or the
 * track is closed.
 */
#include "core/audio_player/dsd_play.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/audio_decoder/dsd/dsd_converter.hpp"
#include "core/audio_decoder/dsd/dsd_decoder.hpp"
#include "core/audio_decoder/dsd/dsd_player.hpp"
#include "core/audio_metadata/audio_format.hpp"
#include "core/audio_metadata/file_format/dff.hpp"
#include "core/audio_player/decoder_thread.hpp"
#include "core/audio_player/output/backend.hpp"
#include "core/audio_player/output/device_lookup.hpp"
#include "core/audio_player/output/dop_engine.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/output/exclusive_engine.hpp"
#include "core/audio_player/output/output_set.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/output_callbacks.hpp"
#include "core/audio_player/pipeline_info.hpp"
#include "core/audio_player/player.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "core/remote/prepared_remote.hpp"
#include "helper/string/ascii.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "platform/audio/device_layer.hpp"
#include "platform/audio/exclusive_pcm.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::audio_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::audio_player";
namespace dsd = audio_decoder::dsd;
namespace audio = platform::audio;
using DsdClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Converting a double outside the integer's range is undefined in C++, so the limits are tested
// first. Writing the test as !(v > 0) also sends NaN to 0.
std::uint64_t saturate_frames(double v) {
    if (!(v > 0)) return 0;
    if (v >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// The 32-bit counterpart for float input. 4294967040 is the largest float below 2^32, so from that
// value on the result is the integer maximum.
std::uint32_t saturate_frames32(float v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967040.0F) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// The lower-cased extension of the file name; empty when there is none.
std::string dsd_extension(const std::string& path) {
    // Only a dot after the first character starts an extension: "a.DSF" gives "dsf", while ".dsf"
    // and "track" give an empty string, which the opener then refuses as unsupported.
    auto name = std::filesystem::path(path).filename().string();
    if (name == "..") return {};
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    auto ext = name.substr(dot + 1);
    if (!helper::string::is_valid_utf8(ext)) return {};
    return helper::string::ascii_lower(ext);
}

// Length of the ring in seconds of output. For the minimal profile nothing reads the ring during
// the conversion, so it has to hold the whole track plus a margin: a 180 s track gets 182 s. A
// shorter ring could fill up with no reader to empty it.
float ring_seconds_for(AudioQualityProfile profile, double duration) {
    switch (profile) {
        case AudioQualityProfile::High: return 1.0F;
        case AudioQualityProfile::Medium: return 1.5F;
        case AudioQualityProfile::Low: return 2.0F;
        case AudioQualityProfile::Minimal: break;
    }
    return static_cast<float>(duration) + 2.0F;
}

// Share of the ring that must be filled before the stream starts. With the lengths above, that is
// 0.25 s of audio for High, 0.45 s for Medium and 0.8 s for Low.
float first_block_fraction(AudioQualityProfile profile) {
    switch (profile) {
        case AudioQualityProfile::High: return 0.25F;
        case AudioQualityProfile::Medium: return 0.30F;
        default: return 0.40F;
    }
}

// The precision counts significant digits, not decimals: 1234 ms reads "1.23s" and 85.37 ms reads
// "85.4ms".
std::string waited_text(DsdClock::duration d) {
    double ms = std::chrono::duration<double, std::milli>(d).count();
    return ms >= 1000 ? fmt::format("{:.3}s", ms / 1000) : fmt::format("{:.3}ms", ms);
}

// The DSD thread of the track and what it gave back.
struct DsdThreadRun {
    // The flags and the error live in shared cells that the thread's lambda copies, so the thread
    // holds no pointer to this object.
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::optional<dsd::DsdError>> error = std::make_shared<std::optional<dsd::DsdError>>();
    std::shared_ptr<std::atomic<bool>> panicked = std::make_shared<std::atomic<bool>>(false);

    // Starts the thread at once. An exception must not leave the thread function, since that would
    // end the process, so it is caught and turned into the `panicked` flag.
    explicit DsdThreadRun(dsd::DsdThreadJob job) {
        thread = std::thread([job = std::move(job), done = done, error = error, panicked = panicked]() mutable {
            try {
                *error = dsd::dsd_playback_thread_main(std::move(job));
            } catch (...) {
                // the caller turns `panicked` into the play's error
                panicked->store(true);
            }
            // Raised last, after the error or the panic flag is written, so whoever sees
            // `finished()` return true can read both.
            done->store(true);
        });
    }
    // Destroying a std::thread that is still joinable terminates the program, so leaving the scope
    // early waits here. That wait lasts until the thread ends by itself or sees the stop flag.
    ~DsdThreadRun() {
        if (thread.joinable()) thread.join();
    }
    bool finished() const { return done->load(); }
    void join() {
        if (thread.joinable()) thread.join();
    }
};

// Counts and reports the errors of one stream, sparsely.
audio::ErrorCallback stream_error_report(std::string_view label) {
    // The count sits behind a shared pointer so that copies of the callback go on with one
    // numbering. It starts at 0, and the log line shows n + 1.
    auto count = std::make_shared<std::atomic<std::uint64_t>>(0);
    return [count, label = std::string(label)](const audio::StreamError& error) {
        std::uint64_t n = count->fetch_add(1);
        if (stream_error_is_logged(n))
            LOG_ERROR(kTarget, "❌ [{}] Erreur ALSA (#{}): {}", label, n + 1, audio::describe(error));
    };
}

// The DSD path's own stream of the device, for a track converted to PCM:
// built on `open`, closed with the track (the device was claimed for it).
class DsdStreamOutput final : public AudioOutput {
public:
    DsdStreamOutput(const audio::OutputDevice& device, audio::StreamConfig config, std::string device_name,
                    audio::DataCallback data, std::string_view label)
        : device_(device), config_(config), device_name_(std::move(device_name)), data_(std::move(data)),
          label_(label) {}

    // Builds and starts the stream; the failure's text is the device
    // layer's own.
    std::optional<OutputError> open() override {
        // A second call on a running stream does nothing. It could not build another one, because
        // the data callback has been moved into the first.
        if (stream_) return std::nullopt;
        try {
            auto stream = audio::build_output_stream(device_, config_, std::move(data_), stream_error_report(label_));
            stream->play();
            // Kept only once play() has succeeded: if building or starting throws, `stream_` stays
            // empty and the partly made stream is destroyed on the way out.
            stream_ = std::move(stream);
        } catch (const std::exception& e) {
            return OutputError{OutputError::Kind::StartFailed, e.what()};
        }
        return std::nullopt;
    }
    std::uint32_t sample_rate() const override { return config_.sample_rate; }
    std::uint16_t channels() const override { return config_.channels; }
    std::string device_name() const override { return device_name_; }
    BackendKind backend_kind() const override { return BackendKind::Shared; }
    std::uint16_t output_bits() const override { return 24; }

private:
    audio::OutputDevice device_;
    audio::StreamConfig config_;
    std::string device_name_;
    audio::DataCallback data_;
    std::string label_;
    std::unique_ptr<audio::OutputStream> stream_;
};

// Common end of both PCM paths. The order matters: the stop flag is read before it is cleared, and
// the stream is destroyed before the flags and the frame counter it shares are reset. Otherwise a
// lowered stop flag could be seen by a callback that is still alive.
void finish_track(const AppHandle* app, const std::string& path, const SharedPlayerFlags& player,
                  std::unique_ptr<AudioOutput>& output, std::atomic<std::uint64_t>& frames_played) {
    const bool stopped = player->stop_requested.load();
    output.reset();
    player->stop_requested.store(false);
    player->playing.store(false);
    store_seconds(player->position, 0.0);
    frames_played.store(0);
    player->running.store(false);
    // Only a track that ran to its end is announced as ended; after a requested stop the event is
    // left out.
    if (!stopped) {
        std::string error = emit_track_path_event(app, "playback-ended", helper::string::utf8_lossy(path));
        if (!error.empty()) LOG_ERROR(kTarget, "❌ Échec de l'envoi de playback-ended : {}", error);
    }
}

void sleep_unless_stopped(const SharedPlayerFlags& player, std::chrono::milliseconds d) {
    // Sleeping in 5 ms slices lets a stop cut the wait short, instead of being noticed after the
    // full 100 ms the callers ask for.
    const auto until = DsdClock::now() + d;
    while (DsdClock::now() < until && !player->stop_requested.load()) std::this_thread::sleep_for(5ms);
}

}  // namespace

// Eight taps for each filter group of the profile, so a profile with 12 groups would report 96.
// The pipeline report uses this figure.
std::uint32_t dsd_filter_taps(AudioQualityProfile profile) noexcept {
    return 8U * audio_decoder::dsd::group_count_for(static_cast<std::uint8_t>(profile));
}

namespace {

// The DSD file opened, with its facts; the replay gain is the track's.
struct DsdSource {
    // The decoder is moved out to whichever path plays the track. The other fields are copies
    // taken at opening, so they stay readable afterwards.
    std::unique_ptr<dsd::DsdDecoder> decoder;
    std::string extension;
    std::uint32_t dsd_rate = 0;
    std::uint8_t channels = 0;
    double duration = 0;
};

DsdSource open_dsd_source(const std::string& path, const SharedPlayerFlags& player) {
    LOG_DEBUG(kTarget, "🎵 [DSD] Fichier sélectionné : {}", path);
    const auto prepared = remote::lookup_prepared_remote(path);
    // A prepared remote track is read from its local copy, and the extension is taken from that
    // copy's name. Callers keep the original path, which is the one sent with the end-of-track
    // event.
    const std::string effective = prepared ? prepared->local_path : path;
    DsdSource source;
    source.extension = dsd_extension(effective);
    if (source.extension == "dsf") source.decoder = dsd::open_dsf(effective);
    else if (source.extension == "dff") source.decoder = dsd::open_dff(effective);
    else throw std::runtime_error(fmt::format("Extension {} non supportée par le pipeline DSD", source.extension));
    source.dsd_rate = source.decoder->sample_rate();
    source.channels = source.decoder->channels();
    source.duration = source.decoder->duration();
    // Published before any device work, so the player's duration is set even while the output is
    // still being prepared.
    store_seconds(player->duration, source.duration);

    ReplayGainTags gains;
    try {
        gains = read_replay_gain_tags(audio_metadata::file_format::read_dsd_file_info(effective).tags.custom_tags);
    } catch (const std::exception&) {
        // Unreadable tags: no replay gain.
    }
    // Reached whether or not the tags could be read; after a failed read it receives the
    // default-constructed tags.
    apply_replay_gain(gains);
    LOG_DEBUG(kTarget, "🎵 [DSD/{}] Source : {} ch, DSD {} Hz, {:.2f}s", helper::string::ascii_upper(source.extension), source.channels,
              source.dsd_rate, source.duration);
    return source;
}

// Plays the track as DoP when the settings ask for it and the DAC takes its
// carrier: true once it has been played. A refused carrier is the fallback
// the pipeline report names.
// The DoP stream goes to the exclusive endpoint that the PCM tracks of the
// same device would use: the chosen device's own, or the default endpoint
// for the system's default device, which is then the one named.
bool played_as_dop(Player& owner, const AppHandle* app, const std::string& path, DsdSource& source,
                   const SharedPlayerFlags& player,
                   const audio::OutputDevice& device, const std::optional<std::string>& chosen,
                   const std::string& shown, AudioQualityProfile profile,
                   std::optional<entity::FallbackReason>& fallback) {
    // Returning false leaves the decoder in `source`, and the caller goes on to convert.
    // `fallback` is set only when the DAC refuses the carrier, not when the settings or the
    // profile rule DoP out.
    const PlaybackPreferences preferences = playback_preferences();
    if (!preferences.dop || !preferences.exclusive_output || profile > AudioQualityProfile::Low ||
        preferences.speed_mode)
        return false;
    std::string device_text = shown;
    if (auto exclusive = exclusive_device_name(device, chosen, shown)) device_text = std::move(*exclusive);
    else if (auto endpoint = audio::default_endpoint()) device_text = endpoint->friendly_name;
    // DoP carries 16 DSD bits per channel in each PCM frame, so the carrier runs at a sixteenth of
    // the DSD rate: 2822400 Hz needs 176400 Hz.
    const std::uint32_t carrier = source.dsd_rate / 16;
    if (!probe_dop_support(carrier, source.channels, device_text)) {
        LOG_WARN(kTarget, "🎚️  DoP non supporté par le DAC au porteur {} Hz, fallback DSD2PCM", carrier);
        fallback = entity::FallbackReason::DopRefuse;
        return false;
    }
    LOG_INFO(kTarget, "🎚️  DSD natif (DoP) activé : {} → porteur {} Hz sur '{}'",
             audio_metadata::dsd_rate_label(source.dsd_rate), carrier, device_text);
    // From this call on there is no falling back to PCM: the decoder has been handed over, so an
    // error is thrown instead of being returned as false.
    auto error = dop_play(owner.outputs->dop_engine(), owner.timings.dop_idle_close, app,
                          DopTrack{std::move(source.decoder), path, true, source.dsd_rate, source.channels, carrier,
                                   device_text, source.duration},
                          player);
    if (error) throw std::runtime_error(*error);
    return true;
}

// The device's own format, with the buffer of the low and minimal profiles.
audio::StreamConfig dsd_stream_config(const audio::OutputDevice& device, AudioQualityProfile profile,
                                      const DsdSource& source) {
    const audio::DefaultConfig defaults = device.default_config();
    const std::uint32_t rate = defaults.config.sample_rate;
    // The stream keeps the device's default rate and channel count, and the converter is later
    // told to produce exactly those. An empty buffer size leaves the choice to the device layer.
    audio::StreamConfig config{rate, defaults.config.channels, std::nullopt};
    // At 48000 Hz this asks for 9600 frames, and the minimal profile below asks for 24000. Larger
    // buffers mean fewer callbacks.
    if (profile == AudioQualityProfile::Low) config.buffer_frames = saturate_frames32(static_cast<float>(rate) * 0.2F);
    if (profile == AudioQualityProfile::Minimal)
        config.buffer_frames = saturate_frames32(static_cast<float>(rate) * 0.5F);
    LOG_DEBUG(kTarget, "🎚️  [DSD] Config sortie: {} Hz × {} ch / Source : DSD {} Hz × {} ch", rate, config.channels,
              source.dsd_rate, source.channels);
    return config;
}

void report_dsd_pipeline(const AppHandle* app, const DsdSource& source, const audio::StreamConfig& config,
                         const std::string& device_text, AudioQualityProfile profile,
                         std::optional<entity::FallbackReason> fallback) {
    // Rate of the PCM between the DSD filter and the resampler. The decimation is the ratio of the
    // two: 2822400 Hz down to 352800 Hz would be reported as 8, and a 48000 Hz output would then
    // mark the resampler active.
    const std::uint32_t pcm_rate =
        audio_decoder::dsd::intermediate_rate(source.dsd_rate, static_cast<std::uint8_t>(profile));
    entity::PipelineInfo info;
    info.source_format = audio_metadata::dsd_rate_label(source.dsd_rate);
    info.source_sample_rate = source.dsd_rate;
    info.source_bits = 1;
    info.source_channels = source.channels;
    info.intermediate_pcm_rate = pcm_rate;
    info.dsd_filter_taps = dsd_filter_taps(profile);
    info.dsd_decimation = source.dsd_rate / pcm_rate;
    info.output_sample_rate = config.sample_rate;
    // Clamped before narrowing, since a count of 256 would otherwise wrap to 0 in 8 bits.
    info.output_channels = static_cast<std::uint8_t>(std::min<std::uint16_t>(config.channels, 255));
    info.device_name = device_text;
    info.resampler_active = pcm_rate != config.sample_rate;
    info.quality_profile = helper::string::ascii_lower(profile_name(profile));
    info.backend = std::string(kSharedBackendName);
    info.bit_perfect = false;
    info.repli = fallback;
    emit_playback_pipeline(std::move(info), app);
}

// One converting DSD track and what its stream needs.
struct DsdRun {
    // Several members are references into the frame of `play_dsd_track`, so a run must not outlive
    // that call. The two shared atomics can, because the stream callback and the DSD thread hold
    // their own copies of the pointers.
    const AppHandle* app = nullptr;
    const std::string& path;
    const SharedPlayerFlags& player;
    const audio::OutputDevice& device;
    const std::string& device_text;
    audio::StreamConfig config;
    double duration = 0;
    // Counted in frames, not samples. Dividing it by the output rate gives the position shown to
    // the listener.
    std::shared_ptr<std::atomic<std::uint64_t>> frames_played = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> flush_requested = std::make_shared<std::atomic<bool>>(false);
};

// Holds playback back until the ring has a reserve, so that the stream does not begin on an empty
// one. The threshold is in samples, counted over the channels. Timeout, a finished thread and a
// stop also end the wait, and the caller starts the stream in each case.
void wait_for_first_dsd_block(const DsdRun& r, const DsdThreadRun& run, const RingConsumer& consumer,
                              std::size_t threshold) {
    LOG_DEBUG(kTarget, "⏳ [DSD] Attente du premier bloc audio...");
    const auto began = DsdClock::now();
    for (;;) {
        if (consumer.available() > threshold) {
            LOG_DEBUG(kTarget, "✅ [DSD] Premier bloc prêt après {}", waited_text(DsdClock::now() - began));
            break;
        }
        // After 6 s playback starts with whatever the ring holds, so a slow conversion delays the
        // start but does not block it for good.
        if (DsdClock::now() - began >= 6s) {
            LOG_DEBUG(kTarget, "⚠️ [DSD] Timeout attente premier bloc");
            break;
        }
        // A short file may never fill the threshold: its thread has ended.
        if (run.finished() || r.player->stop_requested.load()) break;
        std::this_thread::sleep_for(10ms);
    }
}

// Waits for the conversion to end, then for the device to play out what
// the ring still holds.
void play_out_dsd_stream(const DsdRun& r, DsdThreadRun& run) {
    const std::uint32_t rate = r.config.sample_rate;
    // No stop test is needed in this loop: the DSD thread was given the same stop flag and ends on
    // it, which ends the loop as well.
    while (!run.finished()) {
        std::this_thread::sleep_for(100ms);
        store_seconds(r.player->position, static_cast<double>(r.frames_played->load()) / rate);
    }
    // The thread's result is read only after the join.
    run.join();
    if (run.panicked->load()) LOG_ERROR(kTarget, "❌ [DSD] Panic dans le thread");
    else if (*run.error) LOG_ERROR(kTarget, "❌ [DSD] Erreur thread décodage: {}", (*run.error)->what());
    else LOG_DEBUG(kTarget, "🎵 [DSD] Décodage terminé");
    // Expected length in output frames: 200.5 s at 48000 Hz is 9624000. The converted audio can
    // fall a little short of it, so the loop below has a second way to end.
    const std::uint64_t total = saturate_frames(std::trunc(r.duration * rate));
    // A value no real count reaches, so the first look is not mistaken for a stalled one.
    std::uint64_t previous = std::numeric_limits<std::uint64_t>::max();
    int still = 0;
    for (;;) {
        sleep_unless_stopped(r.player, 100ms);
        const std::uint64_t f = r.frames_played->load();
        store_seconds(r.player->position, static_cast<double>(f) / rate);
        if (r.player->stop_requested.load() || f >= total) break;
        // Ten looks in a row without progress, about one second, mean that the ring has run dry. A
        // pause also freezes the count, so it resets the tally instead of ending the track.
        if (f == previous && !r.player->paused.load()) {
            if (++still >= 10) {
                LOG_DEBUG(kTarget, "✅ [DSD] Fin du tampon ({}/{} trames)", f, total);
                break;
            }
        } else {
            still = 0;
        }
        previous = f;
    }
}

// Plays from the ring while the DSD thread converts.
void stream_dsd_track(DsdRun& r, DsdThreadRun& run, RingConsumer consumer, std::size_t threshold) {
    // The reserve is built up before the output opens, because the callback begins to drain the
    // ring as soon as the stream starts.
    wait_for_first_dsd_block(r, run, consumer, threshold);
    r.player->playing.store(true);
    std::unique_ptr<AudioOutput> output = std::make_unique<DsdStreamOutput>(
        r.device, r.config, r.device_text,
        RingCallback{share_cell(r.player, &PlayerFlags::paused), share_cell(r.player, &PlayerFlags::stop_requested),
                     r.flush_requested, consumer, r.frames_played, share_cell(r.player, &PlayerFlags::volume), 0,
                     r.config.channels},
        "DSD");
    if (auto error = output->open()) {
        // The thread ends at its next look at the stop flag; the flag is the
        // player's, so it is lowered again once the thread is gone.
        r.player->playing.store(false);
        r.player->stop_requested.store(true);
        run.join();
        r.player->stop_requested.store(false);
        // Thrown only after the join and the lowering of the stop flag, so the next track does not
        // begin with a stop already requested.
        throw std::runtime_error(error->message);
    }
    LOG_DEBUG(kTarget, "▶️ [DSD] Lecture en cours...");
    emit_playback_preparing(r.app, "playback-preparing", false);
    play_out_dsd_stream(r, run);
    LOG_DEBUG(kTarget, "✅ [DSD] Lecture terminée");
    finish_track(r.app, r.path, r.player, output, *r.frames_played);
}

// The minimal profile: the whole track converted into memory first.
std::shared_ptr<std::vector<float>> convert_whole_dsd_track(const DsdRun& r, DsdThreadRun& run,
                                                            RingConsumer consumer) {
    LOG_INFO(kTarget, "⏳ [DSD] Profil Minimal : pré-décodage complet du fichier en RAM...");
    emit_playback_preparing(r.app, "playback-preparing", true);
    const auto began = DsdClock::now();
    // Size of the converted track, used as the goal of the progress events: 200 s at 48000 Hz in
    // stereo, 4 bytes a sample, makes 76800000 bytes.
    const std::uint64_t total_bytes = saturate_frames(
        std::trunc(static_cast<double>(r.config.sample_rate) * r.duration * r.config.channels * 4.0));
    auto last_report = began;
    // Leaves on a stop as well as at the end of the conversion. What has been converted by then is
    // still returned, and the playback loop closes the track on seeing the stop flag.
    while (!run.finished()) {
        if (r.player->stop_requested.load()) {
            LOG_DEBUG(kTarget, "⏹ Stop pendant pre-decode DSD");
            break;
        }
        std::this_thread::sleep_for(100ms);
        if (DsdClock::now() - last_report >= 200ms) {
            // Nothing pops from the ring during this phase, so its fill level is itself the
            // measure of progress; times 4 turns samples into bytes.
            emit_preparing_progress(r.app, "playback-preparing-progress", consumer.available() * 4, total_bytes);
            last_report = DsdClock::now();
        }
    }
    LOG_INFO(kTarget, "✅ [DSD] Pré-décodage terminé en {:.2f}s",
             std::chrono::duration<double>(DsdClock::now() - began).count());
    run.join();  // a stop has reached the thread too
    // With the producer joined, the fill level can no longer grow. The block is sized from it,
    // then cut to the number of samples actually popped.
    auto decoded = std::make_shared<std::vector<float>>(consumer.available());
    decoded->resize(consumer.pop(*decoded));
    LOG_DEBUG(kTarget, "📦 [DSD-FullBuffer] {} samples drainés ({:.1f} Mo), prêt pour seek instantané",
              decoded->size(), static_cast<double>(decoded->size()) * 4 / 1024 / 1024);
    // A failed conversion is logged but not thrown: the part that reached the ring is returned and
    // plays.
    if (run.panicked->load()) LOG_ERROR(kTarget, "❌ Panic dans le thread DSD");
    else if (*run.error) LOG_ERROR(kTarget, "❌ [DSD-FullBuffer] Erreur thread: {}", (*run.error)->what());
    else LOG_DEBUG(kTarget, "🎵 [DSD-FullBuffer] Décodeur joint OK");
    emit_playback_preparing(r.app, "playback-preparing", false);
    return decoded;
}

// Plays the converted track from memory, seeks served at once.
void play_dsd_from_memory(DsdRun& r, std::shared_ptr<std::vector<float>> decoded) {
    const std::uint32_t rate = r.config.sample_rate;
    const std::uint16_t out_channels = r.config.channels;
    r.player->playing.store(true);
    // The cursor counts samples while `frames_played` counts frames, so the two differ by a factor
    // of the channel count and a seek has to move both.
    auto play_cursor = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::unique_ptr<AudioOutput> output = std::make_unique<DsdStreamOutput>(
        r.device, r.config, r.device_text,
        MemoryTrackCallback{share_cell(r.player, &PlayerFlags::paused),
                            share_cell(r.player, &PlayerFlags::stop_requested), r.flush_requested, play_cursor, decoded,
                            r.frames_played, share_cell(r.player, &PlayerFlags::volume), 0, out_channels},
        "DSD-FullBuffer");
    if (auto error = output->open()) {
        r.player->playing.store(false);
        throw std::runtime_error(error->message);
    }
    LOG_DEBUG(kTarget, "▶️ [DSD-FullBuffer] Lecture en cours...");
    emit_playback_preparing(r.app, "playback-preparing", false);
    // The end is taken from what was really decoded, not from the announced duration, so a file
    // cut short ends where its audio does.
    const std::uint64_t total_frames = decoded->size() / out_channels;
    for (;;) {
        sleep_unless_stopped(r.player, 100ms);
        // Taking the request and clearing it in one exchange keeps a newer seek from being lost:
        // one that arrives just afterwards stays in the cell for the next pass.
        const std::uint64_t request = r.player->seek_request.exchange(kNoSeekRequest);
        if (request == kNoSeekRequest) {
            const std::uint64_t f = r.frames_played->load();
            store_seconds(r.player->position, static_cast<double>(f) / rate);
            if (f >= total_frames || r.player->stop_requested.load()) break;
            continue;
        }
        double t = std::bit_cast<double>(request);
        // The cell carries the bits of a double, so the target can be NaN or out of range. NaN
        // becomes 0 first, as it would not compare properly in the clamp to the track's duration
        // that follows.
        if (std::isnan(t)) t = 0;
        t = std::min(std::max(t, 0.0), std::max(r.duration, 0.0));
        // Truncating to whole frames keeps the cursor on a frame boundary, so left and right
        // cannot swap. At 44100 Hz, 10.5 s is frame 463050, or sample 926100 in stereo.
        const std::uint64_t frames = saturate_frames(std::trunc(static_cast<double>(rate) * t));
        play_cursor->store(frames * out_channels);
        r.frames_played->store(frames);
        store_seconds(r.player->position, static_cast<double>(frames) / rate);
        // Raised after the cursor and the counter are in place, so a callback that sees the flag
        // finds the new position already set.
        r.flush_requested->store(true);
        LOG_DEBUG(kTarget, "⏩ [DSD-FullBuffer] Seek → {:.2f}s ({} frames, cursor={})", t, frames,
                  frames * out_channels);
    }
    LOG_DEBUG(kTarget, "✅ [DSD-FullBuffer] Lecture terminée");
    finish_track(r.app, r.path, r.player, output, *r.frames_played);
}

}  // namespace

// Runs the track on the shared player; the overload below takes the player explicitly.
void play_dsd_track(const AppHandle* app, const std::string& path, const SharedPlayerFlags& player,
                    std::optional<std::string> device_name) {
    play_dsd_track(the_player(), app, path, player, std::move(device_name));
}

void play_dsd_track(Player& owner, const AppHandle* app, const std::string& path, const SharedPlayerFlags& player,
                    std::optional<std::string> device_name) {
    // The file is opened and the device looked up before anything is claimed, so an unsupported
    // file or an absent device throws without touching the outputs.
    DsdSource source = open_dsd_source(path, player);
    auto found = find_output_device(device_name);
    if (auto* error = std::get_if<std::string>(&found)) throw std::runtime_error(*error);
    audio::OutputDevice device = std::get<audio::OutputDevice>(std::move(found));
    owner.outputs->claim(DeviceClaim::DsdTrack);

    const AudioQualityProfile profile = resolved_quality_profile();
    std::optional<entity::FallbackReason> fallback;
    std::string device_text;
    try {
        device_text = output_device_name(device);
    } catch (const std::exception&) {
        // an unnamed device is shown with the generic name
        device_text = "Périphérique audio";
    }
    if (played_as_dop(owner, app, path, source, player, device, device_name, device_text, profile, fallback)) return;

    // Reached only when DoP did not play the track, so the decoder is still in `source` for the
    // conversion.
    owner.outputs->claim(DeviceClaim::DsdStream);
    DsdRun r{app, path, player, device, device_text, dsd_stream_config(device, profile, source), source.duration};
    report_dsd_pipeline(app, source, r.config, device_text, profile, fallback);
    const std::uint32_t rate = r.config.sample_rate;
    const std::uint16_t out_channels = r.config.channels;

    // A track too large for a memory copy streams even in the minimal profile.
    const bool full_decode = profile == AudioQualityProfile::Minimal &&
                             estimated_decoded_bytes(source.duration, rate, out_channels) <= kMemoryCopyLimit;
    // The limit is 1 GiB of output, roughly 46 minutes of 48000 Hz stereo. A longer track in the
    // minimal profile borrows the 2 s ring of Low; its conversion still gets the minimal profile.
    const AudioQualityProfile ring_profile =
        profile == AudioQualityProfile::Minimal && !full_decode ? AudioQualityProfile::Low : profile;
    const float seconds = ring_seconds_for(ring_profile, source.duration);
    // Samples over the channels: Medium at 48000 Hz in stereo gives 1.5 × 48000 × 2 = 144000. The
    // frame count is saturated before the multiplication, which keeps the capacity a multiple of
    // the channel count.
    const std::size_t capacity =
        static_cast<std::size_t>(saturate_frames32(seconds * static_cast<float>(rate))) * out_channels;
    LOG_DEBUG(kTarget, "🔁 [DSD] Ring buffer : {:.1f}s ({} samples, profile {}, full_decode={})", seconds, capacity,
              profile_name(profile), full_decode);
    // At least one frame, so a zero capacity does not produce an empty ring.
    auto ring = make_sample_ring(std::max<std::size_t>(capacity, out_channels));
    // The conversion starts here. Being declared after `r` and the ring, the run is destroyed
    // first, so its thread is joined while they still exist.
    DsdThreadRun run(dsd::DsdThreadJob{std::move(source.decoder), ring.producer,
                                       share_cell(player, &PlayerFlags::stop_requested),
                                       share_cell(player, &PlayerFlags::seek_request), r.frames_played, source.duration,
                                       r.flush_requested, rate, out_channels, profile});
    if (!full_decode) {
        // For Medium at 48000 Hz in stereo this is 30 % of 144000, or 43200 samples.
        const auto threshold =
            static_cast<std::size_t>(static_cast<float>(capacity) * first_block_fraction(ring_profile));
        stream_dsd_track(r, run, ring.consumer, threshold);
        return;
    }
    // The inner call returns only after the DSD thread has been joined, so playback from memory
    // starts with a block nobody writes to any more.
    play_dsd_from_memory(r, convert_whole_dsd_track(r, run, ring.consumer));
}

}  // namespace tavrelo::core::audio_player
