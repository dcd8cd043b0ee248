/*
 * Decodes the announced track whole into memory on a background thread and parks it until playback
 * moves on to it. The output thread switches by itself through gapless_handover, which swaps
 * sample buffers and leaves a record, or the play path collects the track with
 * take_preloaded_track. The announcement and the prepared track sit under one mutex and the record
 * under another. A generation counter ties them together: a preload notes it at launch, and a new
 * announcement, a clear, a switch-off or a successful take or hand-over raises it, which voids the
 * decoding under way.
 */
#include "core/audio_player/preload.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>

#include "core/audio_player/audio_utils.hpp"
#include "core/audio_player/player.hpp"
#include "core/audio_player/track_cells.hpp"
#include "core/audio_player/track_sources.hpp"
#include "core/audio_resampler/resampler.hpp"
#include "core/remote/prepared_remote.hpp"
#include "helper/ffmpeg/audio_decoder.hpp"
#include "helper/ffmpeg/ffmpeg_error.hpp"
#include "helper/ffmpeg/input_file.hpp"
#include "helper/files/byte_source.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::preload";
constexpr int kReadBuffer = 65536;

// Looked up again on every call, so the forms without a state argument follow whichever player is
// current at that moment.
GaplessState& gapless_state() { return the_player().gapless; }

void drop_handover_record(GaplessState& g) {
    // Declared before the lock, so the old samples are freed after the mutex is released; the
    // output thread only tries this mutex and would miss its switch during a long free.
    std::optional<HandoverRecord> dropped;
    std::lock_guard lock(g.handover_mutex);
    dropped = std::move(g.handover);
    // A moved-from optional still counts as engaged; without the reset, handover_pending would
    // stay true and gapless_handover would keep refusing.
    g.handover.reset();
}

namespace ff = helper::ffmpeg;

// A reason that ends the preload with its "abandonné" line.
struct Abandon {
    std::string reason;
};

// The announced track opened for decoding, as the player would open it.
ff::AudioDecoder open_next_track(const std::string& path) {
    std::unique_ptr<helper::files::ByteSource> source;
    std::optional<std::string> hint;
    try {
        auto opened = remote::open_prepared_remote_track(path);
        // A path that yields no OpenedRemote is read as a local file.
        if (auto* r = std::get_if<remote::OpenedRemote>(&opened)) {
            source = std::move(r->source);
            hint = std::move(r->hint);
        } else {
            source = std::make_unique<helper::files::FileByteSource>(path);
            hint = hint_extension(path);
        }
    } catch (const std::exception& e) {
        throw Abandon{fmt::format("ouverture : {}", e.what())};
    }
    std::unique_ptr<ff::InputFile> input;
    try {
        input = std::make_unique<ff::InputFile>(std::move(source), hint, kReadBuffer);
        input->find_stream_info();
    } catch (const std::exception& e) {
        throw Abandon{fmt::format("probe : {}", e.what())};
    }
    try {
        // The decoder takes the input over. Exceptions other than AudioStreamError pass through to
        // the catch in preload_thread_main.
        return ff::AudioDecoder(std::move(input));
    } catch (const ff::AudioStreamError& e) {
        throw Abandon{e.problem() == ff::AudioStreamError::Problem::NoChannels ? "pas d'info canaux"
                                                                               : "aucune piste audio"};
    }
}

// Decodes the opened track into `samples` at the output's rate and
// channels; false when superseded or past the memory cap (with its line).
bool decode_preloaded(const PreloadJob& job, const std::string& path, std::uint64_t launch, ff::AudioDecoder& decoder,
                      DecodedSamples& samples) {
    const std::size_t channels = decoder.channels();
    std::unique_ptr<audio_resampler::AudioResampler> resampler;
    try {
        // May give no resampler, in which case blocks are appended at the decoder's own rate. It
        // works on the source's channel count, because remixing comes afterwards, in append.
        resampler = audio_resampler::create_resampler(decoder.sample_rate(), job.output_rate, channels,
                                                      resolved_quality_profile());
    } catch (const std::exception& e) {
        throw Abandon{e.what()};
    }
    const auto append = [&](std::span<const float> block) {
        if (block.empty()) return;
        if (static_cast<std::uint16_t>(channels) != job.output_channels)
            samples.append(remix_channels(block, channels, job.output_channels));
        else
            samples.append(block);
    };
    std::vector<float> block;
    for (;;) {
        // Tested before each decoder step, so a superseded or stopped preload ends within one step
        // instead of decoding the rest of the track.
        if (job.gapless->generation.load() != launch || job.stop_requested->load()) return false;
        const ff::DecodeStep step = decoder.next(block);
        if (step == ff::DecodeStep::EndOfStream) break;
        if (step == ff::DecodeStep::ReadFailed || step == ff::DecodeStep::Failed) {
            // What was decoded before the failure is kept.
            LOG_DEBUG(kTarget, "📦 Préchargement interrompu (lecture packet) : {}",
                      ff::error_text(decoder.last_error()));
            // The loop is not left here: it ends through EndOfStream, so the resampler's tail is
            // still flushed and the shortened track can still be used.
            decoder.finish();
            continue;
        }
        if (step != ff::DecodeStep::Block) continue;
        if (resampler)
            append(audio_resampler::resample_block(*resampler, block));
        else
            append(block);
        // Counts what was really decoded, since the check in decode_next rests on the container's
        // stated duration, which may be too low.
        if (samples.size() > kPreloadCapSamples) {
            LOG_INFO(kTarget, "⏭  Préchargement de {} abandonné : dépasse le plafond mémoire", path);
            return false;
        }
    }
    // The resampler holds back its last samples until flushed; without this the end of the track
    // would be cut just where the join must be seamless.
    if (resampler) append(audio_resampler::flush_resampler(*resampler));
    return true;
}

// Decodes the announced track; none when it is incompatible, too large,
// superseded or empty (each with its line).
std::optional<PreloadedTrack> decode_next(const PreloadJob& job, const std::string& path, std::uint64_t launch) {
    ff::AudioDecoder decoder = open_next_track(path);
    const ReplayGainTags gain = read_replay_gain_tags(decoder.format(), decoder.stream_index());
    const std::uint32_t rate = decoder.sample_rate();
    const std::size_t channels = decoder.channels();
    // Compared with the playing source, not with the output: after a 44100 Hz track, a 48000 Hz
    // one is refused even though the resampler could convert it.
    if (rate != job.source_rate || channels != job.source_channels) {
        LOG_INFO(kTarget, "⏭  Pas d'enchaînement : {} est en {} Hz / {} ch (piste en cours : {} Hz / {} ch)", path, rate,
                 channels, job.source_rate, job.source_channels);
        return std::nullopt;
    }
    // Four bytes per float sample. At 48000 Hz stereo, 300 s gives 115,200,000 bytes and passes,
    // while 700 s gives 268,800,000 and exceeds the cap of 268,435,456.
    const std::uint64_t estimate = saturate_u64(decoder.duration() * job.output_rate * job.output_channels * 4.0);
    if (estimate > kPreloadCapBytes) {
        LOG_INFO(kTarget, "⏭  Pas d'enchaînement : {} pèserait {:.0f} Mo décodée (plafond {:.0f} Mo)", path,
                 static_cast<double>(estimate) / 1048576.0, 256.0);
        return std::nullopt;
    }
    if (decoder.open_codec() < 0)
        throw Abandon{fmt::format("création décodeur : Unsupported(\"{}\")",
                                  avcodec_get_name(decoder.codec_parameters().codec_id))};

    DecodedSamples samples;
    // Bytes back to samples, reserved at once to spare regrowth while decoding: 115,200,000 bytes
    // are 28,800,000 samples.
    samples.reserve(static_cast<std::size_t>(estimate / 4));
    // An empty result counts as none, so the output is never handed a track without samples.
    if (!decode_preloaded(job, path, launch, decoder, samples) || samples.empty()) return std::nullopt;
    // Samples per second over all channels, kept at 1 or more so that a zero rate or channel count
    // cannot divide by zero. 28,800,000 samples at 48000 Hz stereo give 300 s.
    const double divisor = std::max(1.0, static_cast<double>(job.output_rate) * job.output_channels);
    PreloadedTrack track{path, std::move(samples), gain, 0};
    track.duration_secs = static_cast<double>(track.samples.size()) / divisor;
    return track;
}

}  // namespace

// Repeated separators do not matter, so "/music//a.flac" equals "/music/a.flac". Nothing is
// resolved on disk: "/music/./a.flac" is a different path.
bool same_track_path(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::filesystem::path pa(a), pb(b);
    return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end());
}

void set_gapless_enabled(bool on) noexcept { set_gapless_enabled(gapless_state(), on); }

void set_gapless_enabled(GaplessState& g, bool on) noexcept {
    g.enabled.store(on);
    LOG_INFO(kTarget, "🔗 Lecture sans blanc (gapless) : {}", on ? "ON" : "OFF");
    // Switching on only sets the flag. Switching off must also empty the slots, because
    // gapless_handover looks at them and not at the flag.
    if (on) return;
    LOG_DEBUG(kTarget, "📦 Préchargement : reset complet");
    std::optional<PreloadedTrack> dropped;
    {
        std::lock_guard lock(g.preload_mutex);
        g.announced.reset();
        dropped = std::move(g.preloaded);
        g.preloaded.reset();
    }
    drop_handover_record(g);
    // Stops a preload still decoding at its next step.
    g.generation.fetch_add(1);
}

bool gapless_enabled() noexcept { return gapless_state().enabled.load(); }

std::uint64_t preload_generation() noexcept { return gapless_state().generation.load(); }

void announce_next_track(std::optional<NextTrackAnnouncement> next) {
    GaplessState& g = gapless_state();
    std::optional<PreloadedTrack> dropped;
    {
        std::lock_guard lock(g.preload_mutex);
        auto& current = g.announced;
        if (!current && !next) return;
        // Returns before the generation is raised, so repeating an announcement does not cancel
        // its running preload. The repeated announcement's flag is not stored either.
        if (current && next && same_track_path(current->path, next->path)) return;
        // Copied rather than moved: the path is logged below, after the lock is released.
        current = next;
        dropped = std::move(g.preloaded);
        g.preloaded.reset();
    }
    g.generation.fetch_add(1);
    if (next) LOG_DEBUG(kTarget, "⏭  Piste suivante annoncée : {}", next->path);
    else LOG_DEBUG(kTarget, "⏭  Plus de piste suivante annoncée");
}

std::optional<NextTrackAnnouncement> announced_next_track() { return announced_next_track(gapless_state()); }
bool preloaded_track_ready() { return preloaded_track_ready(gapless_state()); }
bool handover_pending() { return handover_pending(gapless_state()); }
std::optional<PreloadedTrack> take_preloaded_track() { return take_preloaded_track(gapless_state()); }
std::optional<HandoverRecord> take_handover_record() { return take_handover_record(gapless_state()); }
void clear_preload() { clear_preload(gapless_state()); }

std::optional<NextTrackAnnouncement> announced_next_track(GaplessState& g) {
    std::lock_guard lock(g.preload_mutex);
    return g.announced;
}

// Only a snapshot: the track may be gone once the lock is released, so take_preloaded_track checks
// again for itself.
bool preloaded_track_ready(GaplessState& g) {
    std::lock_guard lock(g.preload_mutex);
    return g.preloaded.has_value();
}

bool handover_pending(GaplessState& g) {
    std::lock_guard lock(g.handover_mutex);
    return g.handover.has_value();
}

std::optional<PreloadedTrack> take_preloaded_track(GaplessState& g) {
    std::optional<PreloadedTrack> taken;
    {
        std::lock_guard lock(g.preload_mutex);
        // With nothing announced, a prepared track stays in its slot.
        if (!g.announced) return std::nullopt;
        taken = std::move(g.preloaded);
        g.preloaded.reset();
        if (!taken) return std::nullopt;
        // The announcement stays and the generation is unchanged on this path, so a preload
        // running for the announced track can still deliver.
        if (!same_track_path(taken->path, g.announced->path)) return std::nullopt;  // dropped on return
        g.announced.reset();
    }
    g.generation.fetch_add(1);
    return taken;
}

std::optional<HandoverRecord> take_handover_record(GaplessState& g) {
    std::lock_guard lock(g.handover_mutex);
    auto record = std::move(g.handover);
    g.handover.reset();
    return record;
}

// Because the announcement is kept, a preload thread started later can decode the same track
// again.
void clear_preload(GaplessState& g) {
    std::optional<PreloadedTrack> dropped;
    {
        std::lock_guard lock(g.preload_mutex);
        dropped = std::move(g.preloaded);
        g.preloaded.reset();
    }
    g.generation.fetch_add(1);
    drop_handover_record(g);
}

bool gapless_handover(DecodedSamples& decoded) { return gapless_handover(gapless_state(), decoded); }

bool gapless_handover(GaplessState& g, DecodedSamples& decoded) {
    // The record's mutex is held while the preload mutex is tried. The other functions here hold
    // one at a time, and both are only tried, so the output thread never waits. A false return
    // leaves all state as it was.
    std::unique_lock slot_lock(g.handover_mutex, std::try_to_lock);
    // A record not yet collected blocks the next switch; overwriting it would lose that hand-over
    // and free its samples on the output thread.
    if (!slot_lock.owns_lock() || g.handover) return false;
    std::optional<PreloadedTrack> next;
    std::string announced_path;
    {
        std::unique_lock lock(g.preload_mutex, std::try_to_lock);
        if (!lock.owns_lock() || !g.preloaded || !g.announced ||
            !same_track_path(g.preloaded->path, g.announced->path))
            return false;
        next = std::move(g.preloaded);
        g.preloaded.reset();
        // Moved out, not dropped here: the output thread frees nothing.
        announced_path = std::move(g.announced->path);
        g.announced.reset();
    }
    g.generation.fetch_add(1);
    // After the swap, next->samples holds the buffer that was playing, which the record below
    // carries away.
    decoded.swap(next->samples);
    apply_replay_gain_quiet(next->replay_gain);
    // The old samples travel in the record: the output thread frees nothing.
    g.handover =
        HandoverRecord{std::move(next->path), std::move(next->samples), next->duration_secs, std::move(announced_path)};
    return true;
}

void preload_thread_main(PreloadJob job) {
    // Filled in here because decode_preloaded dereferences job.gapless without a test.
    if (job.gapless == nullptr) job.gapless = &gapless_state();
    GaplessState& g = *job.gapless;
    // Read before the announcement: if that changes in between, the generation no longer matches
    // and the result is refused.
    const std::uint64_t launch = g.generation.load();
    auto announced = announced_next_track(g);
    if (!announced) {
        LOG_DEBUG(kTarget, "📦 Préchargement : rien d'annoncé au lancement (génération {})", launch);
        return;
    }
    const std::string path = announced->path;
    LOG_DEBUG(kTarget, "📦 Préchargement lancé : {} (génération {})", path, launch);
    std::optional<PreloadedTrack> track;
    // Nothing may escape, since an exception leaving a thread's function ends the process. Abandon
    // does not derive from std::exception and needs its own handler.
    try {
        track = decode_next(job, path, launch);
    } catch (const Abandon& a) {
        LOG_DEBUG(kTarget, "📦 Préchargement de {} abandonné : {}", path, a.reason);
        return;
    } catch (const std::exception& e) {
        LOG_DEBUG(kTarget, "📦 Préchargement de {} abandonné : {}", path, e.what());
        return;
    }
    if (!track) {
        LOG_DEBUG(kTarget, "📦 Préchargement sans résultat (annulé, incompatible ou vide) : {} (génération {} → {})", path,
                  launch, g.generation.load());
        return;
    }
    // Declared before the lock so that a replaced track is freed after the unlock.
    std::optional<PreloadedTrack> replaced;
    std::lock_guard lock(g.preload_mutex);
    // Both tests are needed. The path catches a new announcement whose generation is not raised
    // yet, as that happens after the unlock. The generation catches a return to the same path:
    // launched at 7, then another track and this one again make it 9, and the result is dropped.
    if (g.announced && same_track_path(g.announced->path, path) && g.generation.load() == launch) {
        LOG_INFO(kTarget, "📦 Piste suivante préchargée : {} ({:.1f} Mo, {:.1f}s)", path,
                 static_cast<double>(track->samples.size()) * 4.0 / 1048576.0, track->duration_secs);
        replaced = std::move(g.preloaded);
        g.preloaded = std::move(track);
    }
}

}  // namespace tavrelo::core::audio_player
