#include "core/audio_player/decoder_thread.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/audio_player/audio_utils.hpp"
#include "core/audio_resampler/resampler.hpp"
#include "helper/ffmpeg/codec_registry.hpp"
#include "helper/ffmpeg/ffmpeg_error.hpp"
#include "helper/ffmpeg/input_file.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace rs = audio_resampler;

std::uint64_t estimated_decoded_bytes(double seconds, std::uint32_t output_rate, std::uint16_t output_channels) noexcept {
    if (!(seconds > 0)) return 0;
    const double bytes = seconds * output_rate * output_channels * sizeof(float);
    return bytes >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(bytes);
}

helper::ffmpeg::AudioDecoder open_track_reader(TrackSource source) {
    helper::ffmpeg::codec_registry();
    auto input = std::make_unique<helper::ffmpeg::InputFile>(std::move(source.source), source.hint, 64 * 1024,
                                                             source.container);
    input->find_stream_info();
    // A file still downloading: without this, FFmpeg seeks an MP3 by reading
    // every frame up to the target, which waits for the download to get
    // there. The fast seek jumps straight to the offset of the Xing/VBRI
    // table or the bitrate, which the reader serves by a ranged request.
    if (source.downloading) input->get()->flags |= AVFMT_FLAG_FAST_SEEK;
    return helper::ffmpeg::AudioDecoder(std::move(input));
}

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::audio_player";

std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

namespace ff = helper::ffmpeg;

// Where the decode of the track stands. Forward runs from the start (or the
// landing of a seek) to the end of the file; AtEnd has met it; HeadFill then
// decodes the start a seek skipped, up to where the memory copy resumes.
enum class DecodePhase {
    Forward,
    AtEnd,
    HeadFill,
    HeadFilled,   // the skipped start is whole: the decode is over
    OutOfMemory,  // the memory copy could not grow: what it holds plays out
};

// Log lines of the troubles after which the decode goes on.
void log_decode_trouble(ff::DecodeTrouble trouble, int code) {
    const std::string text = ff::error_text(code);
    // Messages of MP3 streams cut mid-frame: expected, not worth a line.
    if (trouble == ff::DecodeTrouble::BadPacket &&
        (text.find("invalid main_data offset") != std::string::npos || text.find("frame length") != std::string::npos))
        return;
    LOG_ERROR(kTarget, "❌ Erreur décodage grave: {}", text);
}

class Decoder {
public:
    explicit Decoder(DecoderJob& job) : job_(job) {}

    std::optional<std::string> run();

private:
    // ---- decoding
    std::optional<std::string> open_decoder();
    // A block of decoded audio, or why none comes: Again after a packet
    // that gave none yet, Stop after a failure (its line logged).
    enum class Next { Block, Again, EndOfStream, Stop };
    Next next_block(std::vector<float>& block);
    bool start_head_fill();
    void reserve_memory_copy();

    // ---- delivery
    void process(std::vector<float>& block);
    void deliver(std::vector<float>& block);
    void deliver_head_fill(std::vector<float>& block);
    void push_ring(const std::vector<float>& block, bool stop_on_seek);
    void deliver_tail();
    void handle_seek();
    bool serve_seek_from_memory(double target, std::uint64_t target_frames);
    void wait_flush_ack();
    bool stop_or_seek_pending() const {
        return job_.stop_requested->load() || job_.seek_request->load() != kNoSeekRequest;
    }
    std::size_t decoded_length() const {
        std::shared_lock lock(job_.cells.decoded_track->lock);
        return job_.cells.decoded_track->samples.size();
    }
    std::size_t source_channels() const noexcept { return job_.source.channels(); }
    std::uint32_t source_rate() const noexcept { return job_.source.sample_rate(); }

    DecoderJob& job_;
    std::unique_ptr<rs::AudioResampler> resampler_;
    DecodePhase phase_ = DecodePhase::Forward;
    bool ring_only_ = false;  // no memory copy: the ring carries the track

    std::uint64_t source_frames_ = 0;
    std::size_t head_end_ = 0;
    std::size_t fill_position_ = 0;
    std::optional<std::uint64_t> deferred_seek_;  // output frames
    std::size_t second_ = 0;
};

std::optional<std::string> Decoder::open_decoder() {
    if (const int rc = job_.source.open_codec(); rc < 0)
        return fmt::format("Erreur création decoder: {}", ff::error_text(rc));
    job_.source.on_trouble(log_decode_trouble);
    return std::nullopt;
}

Decoder::Next Decoder::next_block(std::vector<float>& block) {
    switch (job_.source.next(block)) {
        case ff::DecodeStep::Block: return Next::Block;
        case ff::DecodeStep::Nothing: return Next::Again;
        case ff::DecodeStep::EndOfStream: return Next::EndOfStream;
        case ff::DecodeStep::ReadFailed:
            LOG_ERROR(kTarget, "Erreur lecture packet: {}", ff::error_text(job_.source.last_error()));
            return Next::Stop;
        case ff::DecodeStep::Failed:
            LOG_ERROR(kTarget, "❌ Erreur critique: {}", ff::error_text(job_.source.last_error()));
            return Next::Stop;
    }
    return Next::Stop;
}

void Decoder::push_ring(const std::vector<float>& block, bool stop_on_seek) {
    std::size_t done = 0;
    while (done < block.size()) {
        if (job_.stop_requested->load()) return;
        if (stop_on_seek && job_.seek_request->load() != kNoSeekRequest) return;
        std::size_t n = job_.producer.push(std::span<const float>(block).subspan(done));
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        done += n;
    }
}

// `block` stays the decoder's: a block at the output's rate and channels
// is delivered as it is, without a copy.
void Decoder::process(std::vector<float>& block) {
    source_frames_ += block.size() / source_channels();
    std::vector<float> converted;
    std::vector<float>* samples = &block;
    if (resampler_) {
        converted = rs::resample_block(*resampler_, block);
        samples = &converted;
    }
    if (samples->empty()) return;
    if (static_cast<std::uint16_t>(source_channels()) != job_.output_channels) {
        converted = remix_channels(*samples, source_channels(), job_.output_channels);
        samples = &converted;
    }
    if (phase_ == DecodePhase::HeadFill)
        deliver_head_fill(*samples);
    else
        deliver(*samples);
}

void Decoder::deliver(std::vector<float>& block) {
    if (!ring_only_) {
        std::unique_lock lock(job_.cells.decoded_track->lock);
        auto& track = job_.cells.decoded_track->samples;
        try {
            if (track.size() + block.size() > track.capacity())
                track.reserve(std::max(track.size() + block.size(), track.capacity() + track.capacity() / 16));
        } catch (const std::bad_alloc&) {
            // What is decoded so far stays playable; the decode ends here.
            LOG_ERROR(kTarget, "❌ Mémoire insuffisante : copie en mémoire arrêtée à {} MB", track.size() * 4 / 1048576);
            phase_ = DecodePhase::OutOfMemory;
            return;
        }
        track.append(block);
        if (!job_.cells.full_buffer_ready->load() &&
            track.size() > job_.output_channels * job_.cells.output_position->load() + 2000) {
            job_.cells.buffer_read_index->store(job_.output_channels * job_.cells.output_position->load());
            job_.cells.full_buffer_ready->store(true);
            job_.cells.full_buffer_active->store(true);
            LOG_DEBUG(kTarget, "🚀 FullBuffer prêt ! ({} samples) - Basculement effectué", track.size());
        }
    }
    if (!job_.cells.full_buffer_active->load()) push_ring(block, true);
}

void Decoder::deliver_head_fill(std::vector<float>& block) {
    const std::size_t end = std::min(head_end_, fill_position_ + block.size());
    if (end > fill_position_) {
        std::unique_lock lock(job_.cells.decoded_track->lock);
        auto& track = job_.cells.decoded_track->samples;
        const std::size_t n = std::min(end, track.size()) - std::min(fill_position_, track.size());
        std::copy_n(block.begin(), n, track.begin() + static_cast<std::ptrdiff_t>(fill_position_));
    }
    const bool complete = fill_position_ + block.size() >= head_end_;
    if (deferred_seek_ && (complete || *deferred_seek_ * job_.output_channels + second_ / 4 <= end)) {
        job_.cells.output_position->store(*deferred_seek_);
        request_seek_flush(job_.cells);
        deferred_seek_.reset();
    }
    if (complete) {
        LOG_DEBUG(kTarget, "Début du morceau décodé : tampon complet");
        phase_ = DecodePhase::HeadFilled;
        return;
    }
    fill_position_ = end;
}

void Decoder::deliver_tail() {
    if (!resampler_) return;
    auto tail = rs::flush_resampler(*resampler_);
    if (tail.empty()) return;
    if (static_cast<std::uint16_t>(source_channels()) != job_.output_channels)
        tail = remix_channels(tail, source_channels(), job_.output_channels);
    if (!ring_only_) {
        std::unique_lock lock(job_.cells.decoded_track->lock);
        job_.cells.decoded_track->samples.append(tail);
    }
    if (!job_.cells.full_buffer_active->load()) push_ring(tail, false);
}

void Decoder::wait_flush_ack() { flush_ring_for_seek(job_.cells, job_.producer, std::chrono::milliseconds(80)); }

// Serves a seek from the memory copy when it can: at once inside the decoded
// part, or deferred while the skipped start is being filled in. False when
// the reader has to move.
bool Decoder::serve_seek_from_memory(double target, std::uint64_t target_frames) {
    const std::uint64_t target_samples = target_frames * job_.output_channels;
    if (phase_ == DecodePhase::HeadFill) {
        if (fill_position_ <= target_samples && target_samples < head_end_) {
            if (!job_.downloading || target_samples <= fill_position_ + 5 * second_) {
                deferred_seek_ = target_frames;
                LOG_DEBUG(kTarget, "Seek à {:.1f}s différé : début du morceau en cours de décodage", target);
                return true;
            }
            LOG_DEBUG(kTarget, "Seek à {:.1f}s loin du comblement : décodage relancé à la cible", target);
            return false;
        }
        deferred_seek_.reset();
    } else if (ring_only_ || !job_.cells.full_buffer_ready->load() || target_samples < head_end_ ||
               target_samples > decoded_length() + second_) {
        return false;
    }
    job_.cells.output_position->store(target_frames);
    request_seek_flush(job_.cells);
    LOG_DEBUG(kTarget, "Seek FullBuffer à {:.1f}s (instantané)", target);
    return true;
}

void Decoder::handle_seek() {
    const double requested = std::bit_cast<double>(job_.seek_request->exchange(kNoSeekRequest));
    double target = std::max(requested, 0.0);
    if (std::isnan(target)) target = 0;
    target = std::min(target, std::max(load_seconds(*job_.duration), 0.0));
    std::uint64_t target_frames = saturate_u64(target * job_.output_rate);
    if (serve_seek_from_memory(target, target_frames)) return;

    // Without a memory copy the ring carries the audio from the target on, so
    // the reader lands exactly there.
    const ff::SeekLanding landing = job_.source.seek(ring_only_ ? ff::SeekMode::Accurate : ff::SeekMode::Coarse,
                                                     saturate_i64(target * source_rate()));
    if (!landing.ok) {
        LOG_ERROR(kTarget, "Seek échoué: {}", landing.error);
        return;
    }
    // A copy that could not grow stays as it is: the decode still ends.
    if (phase_ != DecodePhase::OutOfMemory) phase_ = DecodePhase::Forward;
    deferred_seek_.reset();
    if (resampler_) rs::reset_resampler(*resampler_);
    const std::int64_t reached = std::max<std::int64_t>(landing.reached, 0);
    const double reached_seconds = static_cast<double>(reached) / source_rate();
    const std::uint64_t reached_out = static_cast<std::uint64_t>(reached) * job_.output_rate / source_rate();
    target_frames = std::max(target_frames, reached_out);
    source_frames_ = static_cast<std::uint64_t>(reached);

    if (ring_only_) {
        job_.cells.output_position->store(target_frames);
        wait_flush_ack();
        LOG_DEBUG(kTarget, "Seek à {:.1f}s : décodage relancé à {:.2f}s", target, reached_seconds);
        return;
    }
    {
        std::unique_lock lock(job_.cells.decoded_track->lock);
        auto& track = job_.cells.decoded_track->samples;
        track.clear();
        track.resize(reached_out * job_.output_channels);
        head_end_ = track.size();
        job_.cells.buffer_read_index->store(target_frames * job_.output_channels);
        job_.cells.output_position->store(target_frames);
        job_.cells.full_buffer_ready->store(true);
        job_.cells.full_buffer_active->store(true);
    }
    wait_flush_ack();
    LOG_DEBUG(kTarget, "Seek à {:.1f}s hors du décodé : décodage relancé à {:.2f}s, début comblé en fin de fichier",
              target, reached_seconds);
}

// At the end of the file after a seek beyond the decoded part: the reader
// goes back to the start to fill in what the seek skipped. False when it
// cannot.
bool Decoder::start_head_fill() {
    const ff::SeekLanding landing = job_.source.seek(ff::SeekMode::Accurate, 0);
    if (!landing.ok) {
        LOG_WARN(kTarget, "Début du morceau non décodé : {}", landing.error);
        return false;
    }
    if (resampler_) rs::reset_resampler(*resampler_);
    fill_position_ = static_cast<std::size_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(landing.reached, 0)) *
                                              job_.output_rate / source_rate()) *
                     job_.output_channels;
    LOG_DEBUG(kTarget, "Décodage du début du morceau ({:.1f}s)", static_cast<double>(head_end_) / second_);
    phase_ = DecodePhase::HeadFill;
    return true;
}

void Decoder::reserve_memory_copy() {
    const std::uint64_t estimate =
        estimated_decoded_bytes(load_seconds(*job_.duration), job_.output_rate, job_.output_channels);
    ring_only_ = job_.live || estimate > kMemoryCopyLimit;
    if (ring_only_ || estimate == 0) return;
    // Reserved from the duration (with a little room for its rounding), so
    // that the copy never has to double its storage. The duration comes from
    // the file's header, which may lie: when the address space cannot hold
    // the claim, the copy grows as audio arrives.
    std::unique_lock lock(job_.cells.decoded_track->lock);
    const std::size_t samples = estimate / sizeof(float);
    try {
        job_.cells.decoded_track->samples.reserve(samples + samples / 100 + second_);
    } catch (const std::bad_alloc&) {
        LOG_WARN(kTarget, "Mémoire insuffisante pour réserver {} MB : la copie grandira au fil du décodage",
                 estimate / 1048576);
    }
}

std::optional<std::string> Decoder::run() {
    LOG_DEBUG(kTarget, "🧵 Decoder thread démarré");
    if (auto error = open_decoder()) return error;
    try {
        resampler_ = rs::create_resampler(source_rate(), job_.output_rate, source_channels(),
                                          resolved_quality_profile());
    } catch (const rs::ResamplerError& e) {
        return std::string(e.what());
    }
    second_ = static_cast<std::size_t>(job_.output_channels) * job_.output_rate;
    reserve_memory_copy();

    std::vector<float> block;
    for (;;) {
        if (job_.stop_requested->load()) {
            LOG_DEBUG(kTarget, "Stop détecté — on quitte le décodage");
            break;
        }
        if (job_.seek_request->load() != kNoSeekRequest) {
            handle_seek();
            continue;
        }
        if (phase_ == DecodePhase::HeadFilled || phase_ == DecodePhase::OutOfMemory) break;
        const Next step = next_block(block);
        if (step == Next::Stop) break;
        if (step == Next::Again) continue;
        if (step == Next::Block) {
            process(block);
            continue;
        }
        // End of the file.
        if (phase_ == DecodePhase::HeadFill) {
            LOG_WARN(kTarget, "Fin du fichier avant la fin du début à combler");
            break;
        }
        LOG_DEBUG(kTarget, "Fin du fichier - {} packets décodés", job_.source.packets());
        if (!stop_or_seek_pending()) deliver_tail();
        phase_ = DecodePhase::AtEnd;
        if (head_end_ == 0 || ring_only_ || !start_head_fill()) break;
    }

    if (phase_ == DecodePhase::Forward && !stop_or_seek_pending()) deliver_tail();
    LOG_DEBUG(kTarget, "🧵 Decoder thread terminé - {} frames décodées ({:.2f}s)", source_frames_,
              static_cast<double>(source_frames_) / source_rate());
    // The source failed under FFmpeg (a station lost, a download broken
    // off): what was decoded plays out, then the listener is told why.
    if (auto error = job_.source.input().source_error(); !error.empty() && !job_.stop_requested->load()) return error;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> decoder_thread_main(DecoderJob job) {
    Decoder decoder(job);
    return decoder.run();
}

}  // namespace tavrelo::core::audio_player
