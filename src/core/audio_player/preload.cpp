#include "core/audio_player/preload.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>

#include "core/audio_player/audio_utils.hpp"
#include "core/audio_player/track_cells.hpp"
#include "core/audio_player/track_sources.hpp"
#include "core/audio_resampler/resampler.hpp"
#include "core/remote/prepared_remote.hpp"
#include "helper/ffmpeg/av_handles.hpp"
#include "helper/ffmpeg/codec_registry.hpp"
#include "helper/ffmpeg/ffmpeg_error.hpp"
#include "helper/ffmpeg/input_file.hpp"
#include "helper/files/byte_source.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::preload";
constexpr int kReadBuffer = 65536;

std::atomic<bool> g_gapless{true};
std::atomic<std::uint64_t> g_generation{0};

struct PreloadState {
    std::mutex mutex;
    std::optional<NextTrackAnnouncement> announced;
    std::optional<PreloadedTrack> preloaded;
};
PreloadState& state() {
    static PreloadState s;
    return s;
}

struct HandoverSlot {
    std::mutex mutex;
    std::optional<HandoverRecord> record;
};
HandoverSlot& handover_slot() {
    static HandoverSlot s;
    return s;
}

void drop_handover_record() {
    std::optional<HandoverRecord> dropped;
    std::lock_guard lock(handover_slot().mutex);
    dropped = std::move(handover_slot().record);
    handover_slot().record.reset();
}

using helper::ffmpeg::CodecContextDeleter;
using helper::ffmpeg::FrameDeleter;
using helper::ffmpeg::PacketDeleter;

// A reason that ends the preload with its "abandonné" line.
struct Abandon {
    std::string reason;
};

std::unique_ptr<helper::ffmpeg::InputFile> open_container(const std::string& path) {
    std::unique_ptr<helper::files::ByteSource> source;
    std::optional<std::string> hint;
    try {
        auto opened = remote::open_prepared_remote_track(path);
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
    try {
        auto input = std::make_unique<helper::ffmpeg::InputFile>(std::move(source), hint, kReadBuffer);
        input->find_stream_info();
        return input;
    } catch (const std::exception& e) {
        throw Abandon{fmt::format("probe : {}", e.what())};
    }
}

// Decodes the announced track; none when it is incompatible, too large,
// superseded or empty (each with its line).
std::optional<PreloadedTrack> decode_next(const PreloadJob& job, const std::string& path, std::uint64_t launch) {
    auto input = open_container(path);
    AVFormatContext* fmt = input->get();
    ReplayGainTags gain = read_replay_gain_tags(fmt, -1);
    int index = -1;
    for (unsigned i = 0; i < fmt->nb_streams && index < 0; ++i) {
        const AVCodecParameters* p = fmt->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0) index = static_cast<int>(i);
    }
    if (index < 0) throw Abandon{"aucune piste audio"};
    AVStream* st = fmt->streams[index];
    gain = read_replay_gain_tags(fmt, index);
    const int channels = st->codecpar->ch_layout.nb_channels;
    if (channels <= 0) throw Abandon{"pas d'info canaux"};
    const auto rate = static_cast<std::uint32_t>(st->codecpar->sample_rate);
    if (rate != job.source_rate || static_cast<std::size_t>(channels) != job.source_channels) {
        LOG_INFO(kTarget, "⏭  Pas d'enchaînement : {} est en {} Hz / {} ch (piste en cours : {} Hz / {} ch)", path, rate,
                 channels, job.source_rate, job.source_channels);
        return std::nullopt;
    }
    double seconds = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) seconds = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    const std::uint64_t estimate = saturate_u64(seconds * job.output_rate * job.output_channels * 4.0);
    if (estimate > kPreloadCapBytes) {
        LOG_INFO(kTarget, "⏭  Pas d'enchaînement : {} pèserait {:.0f} Mo décodée (plafond {:.0f} Mo)", path,
                 static_cast<double>(estimate) / 1048576.0, 256.0);
        return std::nullopt;
    }

    helper::ffmpeg::codec_registry();
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!codec || !ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0 ||
        avcodec_open2(ctx.get(), codec, nullptr) < 0)
        throw Abandon{fmt::format("création décodeur : Unsupported(\"{}\")", avcodec_get_name(st->codecpar->codec_id))};
    std::unique_ptr<audio_resampler::AudioResampler> resampler;
    try {
        resampler = audio_resampler::create_resampler(rate, job.output_rate, static_cast<std::size_t>(channels),
                                                      resolved_quality_profile());
    } catch (const std::exception& e) {
        throw Abandon{e.what()};
    }

    DecodedSamples samples;
    samples.reserve(static_cast<std::size_t>(estimate / 4));
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    const auto append = [&](std::vector<float> block) {
        if (block.empty()) return;
        if (static_cast<std::uint16_t>(channels) != job.output_channels)
            block = remix_channels(block, static_cast<std::size_t>(channels), job.output_channels);
        samples.insert(samples.end(), block.begin(), block.end());
    };
    const auto take_frames = [&]() {
        while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
            auto block = to_interleaved_f32(*frame, static_cast<std::size_t>(channels));
            av_frame_unref(frame.get());
            if (block.empty()) continue;
            if (resampler) block = audio_resampler::resample_block(*resampler, block);
            append(std::move(block));
        }
    };
    bool draining = false;
    for (;;) {
        if (g_generation.load() != launch || job.stop_requested->load()) return std::nullopt;
        if (draining) break;
        const int rc = av_read_frame(fmt, packet.get());
        if (rc == AVERROR_EOF) {
            avcodec_send_packet(ctx.get(), nullptr);
            draining = true;
        } else if (rc < 0) {
            LOG_DEBUG(kTarget, "📦 Préchargement interrompu (lecture packet) : {}", helper::ffmpeg::error_text(rc));
            avcodec_send_packet(ctx.get(), nullptr);
            draining = true;
        } else {
            const bool ours = packet->stream_index == index;
            if (ours) avcodec_send_packet(ctx.get(), packet.get());
            av_packet_unref(packet.get());
            if (!ours) continue;
        }
        take_frames();
        if (samples.size() > kPreloadCapSamples) {
            LOG_INFO(kTarget, "⏭  Préchargement de {} abandonné : dépasse le plafond mémoire", path);
            return std::nullopt;
        }
    }
    if (resampler) append(audio_resampler::flush_resampler(*resampler));
    if (samples.empty()) return std::nullopt;
    const double divisor = std::max(1.0, static_cast<double>(job.output_rate) * job.output_channels);
    PreloadedTrack track{path, std::move(samples), gain, 0};
    track.duration_secs = static_cast<double>(track.samples.size()) / divisor;
    return track;
}

}  // namespace

bool same_track_path(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::filesystem::path pa(a), pb(b);
    return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end());
}

void set_gapless_enabled(bool on) noexcept {
    g_gapless.store(on);
    LOG_INFO(kTarget, "🔗 Lecture sans blanc (gapless) : {}", on ? "ON" : "OFF");
    if (on) return;
    LOG_DEBUG(kTarget, "📦 Préchargement : reset complet");
    std::optional<PreloadedTrack> dropped;
    {
        std::lock_guard lock(state().mutex);
        state().announced.reset();
        dropped = std::move(state().preloaded);
        state().preloaded.reset();
    }
    drop_handover_record();
    g_generation.fetch_add(1);
}

bool gapless_enabled() noexcept { return g_gapless.load(); }

std::uint64_t preload_generation() noexcept { return g_generation.load(); }

void announce_next_track(std::optional<NextTrackAnnouncement> next) {
    std::optional<PreloadedTrack> dropped;
    {
        std::lock_guard lock(state().mutex);
        auto& current = state().announced;
        if (!current && !next) return;
        if (current && next && same_track_path(current->path, next->path)) return;
        current = next;
        dropped = std::move(state().preloaded);
        state().preloaded.reset();
    }
    g_generation.fetch_add(1);
    if (next) LOG_DEBUG(kTarget, "⏭  Piste suivante annoncée : {}", next->path);
    else LOG_DEBUG(kTarget, "⏭  Plus de piste suivante annoncée");
}

std::optional<NextTrackAnnouncement> announced_next_track() {
    std::lock_guard lock(state().mutex);
    return state().announced;
}

bool preloaded_track_ready() {
    std::lock_guard lock(state().mutex);
    return state().preloaded.has_value();
}

bool handover_pending() {
    std::lock_guard lock(handover_slot().mutex);
    return handover_slot().record.has_value();
}

std::optional<PreloadedTrack> take_preloaded_track() {
    std::optional<PreloadedTrack> taken;
    {
        std::lock_guard lock(state().mutex);
        if (!state().announced) return std::nullopt;
        taken = std::move(state().preloaded);
        state().preloaded.reset();
        if (!taken) return std::nullopt;
        if (!same_track_path(taken->path, state().announced->path)) return std::nullopt;  // dropped on return
        state().announced.reset();
    }
    g_generation.fetch_add(1);
    return taken;
}

std::optional<HandoverRecord> take_handover_record() {
    std::lock_guard lock(handover_slot().mutex);
    auto record = std::move(handover_slot().record);
    handover_slot().record.reset();
    return record;
}

void clear_preload() {
    std::optional<PreloadedTrack> dropped;
    {
        std::lock_guard lock(state().mutex);
        dropped = std::move(state().preloaded);
        state().preloaded.reset();
    }
    g_generation.fetch_add(1);
    drop_handover_record();
}

bool gapless_handover(DecodedSamples& decoded) {
    std::unique_lock slot_lock(handover_slot().mutex, std::try_to_lock);
    if (!slot_lock.owns_lock() || handover_slot().record) return false;
    std::optional<PreloadedTrack> next;
    std::string announced_path;
    {
        std::unique_lock lock(state().mutex, std::try_to_lock);
        if (!lock.owns_lock() || !state().preloaded || !state().announced ||
            !same_track_path(state().preloaded->path, state().announced->path))
            return false;
        next = std::move(state().preloaded);
        state().preloaded.reset();
        // Moved out, not dropped here: the output thread frees nothing.
        announced_path = std::move(state().announced->path);
        state().announced.reset();
    }
    g_generation.fetch_add(1);
    decoded.swap(next->samples);
    apply_replay_gain_quiet(next->replay_gain);
    // The old samples travel in the record: the output thread frees nothing.
    handover_slot().record =
        HandoverRecord{std::move(next->path), std::move(next->samples), next->duration_secs, std::move(announced_path)};
    return true;
}

void preload_thread_main(PreloadJob job) {
    const std::uint64_t launch = g_generation.load();
    auto announced = announced_next_track();
    if (!announced) {
        LOG_DEBUG(kTarget, "📦 Préchargement : rien d'annoncé au lancement (génération {})", launch);
        return;
    }
    const std::string path = announced->path;
    LOG_DEBUG(kTarget, "📦 Préchargement lancé : {} (génération {})", path, launch);
    std::optional<PreloadedTrack> track;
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
                  launch, g_generation.load());
        return;
    }
    std::optional<PreloadedTrack> replaced;
    std::lock_guard lock(state().mutex);
    if (state().announced && same_track_path(state().announced->path, path) && g_generation.load() == launch) {
        LOG_INFO(kTarget, "📦 Piste suivante préchargée : {} ({:.1f} Mo, {:.1f}s)", path,
                 static_cast<double>(track->samples.size()) * 4.0 / 1048576.0, track->duration_secs);
        replaced = std::move(state().preloaded);
        state().preloaded = std::move(track);
    }
}

}  // namespace tavrelo::core::audio_player
