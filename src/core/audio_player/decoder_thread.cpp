#include "core/audio_player/decoder_thread.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <thread>

#include "core/audio_player/audio_utils.hpp"
#include "core/audio_resampler/resampler.hpp"
#include "helper/ffmpeg/av_handles.hpp"
#include "helper/ffmpeg/codec_registry.hpp"
#include "helper/ffmpeg/ffmpeg_error.hpp"
#include "helper/ffmpeg/input_file.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace rs = audio_resampler;

void CodecParametersDeleter::operator()(AVCodecParameters* p) const noexcept { avcodec_parameters_free(&p); }

std::uint64_t estimated_decoded_bytes(double seconds, std::uint32_t output_rate, std::uint16_t output_channels) noexcept {
    if (!(seconds > 0)) return 0;
    const double bytes = seconds * output_rate * output_channels * sizeof(float);
    return bytes >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(bytes);
}

OpenedReader open_track_reader(TrackSource source) {
    helper::ffmpeg::codec_registry();
    OpenedReader out;
    out.reader = std::make_unique<helper::ffmpeg::InputFile>(std::move(source.source), source.hint, 64 * 1024,
                                                              source.container);
    out.reader->find_stream_info();
    AVFormatContext* fmt = out.reader->get();
    // A file still downloading: without this, FFmpeg seeks an MP3 by reading
    // every frame up to the target, which waits for the download to get
    // there. The fast seek jumps straight to the offset of the Xing/VBRI
    // table or the bitrate, which the reader serves by a ranged request.
    if (source.downloading) fmt->flags |= AVFMT_FLAG_FAST_SEEK;
    // The first audio track plays, as the container orders them.
    int index = -1;
    for (unsigned i = 0; i < fmt->nb_streams && index < 0; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index = static_cast<int>(i);
    if (index < 0) throw std::runtime_error("Aucune piste audio trouvée");
    AVStream* st = fmt->streams[index];
    if (st->codecpar->sample_rate <= 0) throw std::runtime_error("Pas de sample rate détecté dans le fichier");
    if (st->codecpar->ch_layout.nb_channels <= 0) throw std::runtime_error("Pas d'info channels dans le fichier");
    out.track_id = static_cast<std::uint32_t>(index);
    out.source_rate = static_cast<std::uint32_t>(st->codecpar->sample_rate);
    out.source_channels = static_cast<std::size_t>(st->codecpar->ch_layout.nb_channels);
    out.codec_params.reset(avcodec_parameters_alloc());
    if (!out.codec_params) throw std::bad_alloc();
    helper::ffmpeg::check(avcodec_parameters_copy(out.codec_params.get(), st->codecpar), "avcodec_parameters_copy");
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        out.duration = static_cast<double>(st->duration) * av_q2d(st->time_base);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        out.duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    return out;
}

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::audio_player";

enum class SeekMode { Coarse, Accurate };

std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

using helper::ffmpeg::CodecContextDeleter;
using helper::ffmpeg::FrameDeleter;
using helper::ffmpeg::PacketDeleter;

// What became of one attempt to get decoded audio.
enum class Step { Block, Nothing, EndOfStream, Stop };

class Decoder {
public:
    explicit Decoder(DecoderJob& job) : job_(job) {}

    std::optional<std::string> run();

private:
    // ---- decoding
    std::optional<std::string> open_decoder();
    Step next_block(std::vector<float>& block);
    bool receive_frames();
    void seek_reader(SeekMode mode, std::int64_t target, std::int64_t& reached, std::string& error, bool& ok);

    // ---- delivery
    void process(std::vector<float> samples);
    void deliver(std::vector<float>& block);
    void deliver_head_fill(std::vector<float>& block);
    void push_ring(const std::vector<float>& block, bool stop_on_seek);
    void deliver_tail();
    void handle_seek();
    void wait_flush_ack();
    bool stop_or_seek_pending() const {
        return job_.stop_requested->load() || job_.seek_request->load() != kNoSeekRequest;
    }
    std::size_t decoded_length() const {
        std::shared_lock lock(job_.decoded_track->lock);
        return job_.decoded_track->samples.size();
    }

    DecoderJob& job_;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<rs::AudioResampler> resampler_;
    std::deque<std::vector<float>> ready_;  // decoded source blocks not yet processed
    bool draining_ = false;                 // the end of the stream was sent to the decoder
    bool critical_ = false;

    std::uint64_t packets_ = 0;
    std::uint64_t source_frames_ = 0;
    bool ring_only_ = false;
    bool head_fill_ = false;
    std::size_t head_end_ = 0;
    std::size_t fill_position_ = 0;
    std::optional<std::uint64_t> deferred_seek_;  // output frames
    bool head_fill_started_ = false;
    bool tail_delivered_ = false;
    bool out_of_memory_ = false;
    bool finished_fill_ = false;  // the head fill reached the end of the hole
    std::size_t second_ = 0;
};

std::optional<std::string> Decoder::open_decoder() {
    helper::ffmpeg::codec_registry();
    const AVCodec* codec = avcodec_find_decoder(job_.codec_params->codec_id);
    if (!codec) return fmt::format("Erreur création decoder: {}", helper::ffmpeg::error_text(AVERROR_DECODER_NOT_FOUND));
    ctx_.reset(avcodec_alloc_context3(codec));
    if (!ctx_) return fmt::format("Erreur création decoder: {}", helper::ffmpeg::error_text(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_to_context(ctx_.get(), job_.codec_params.get());
    if (rc >= 0) {
        AVFormatContext* fmt = job_.reader->get();
        if (job_.track_id < fmt->nb_streams) ctx_->pkt_timebase = fmt->streams[job_.track_id]->time_base;
        ctx_->thread_count = 1;
        rc = avcodec_open2(ctx_.get(), codec, nullptr);
    }
    if (rc < 0) return fmt::format("Erreur création decoder: {}", helper::ffmpeg::error_text(rc));
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) return fmt::format("Erreur création decoder: {}", helper::ffmpeg::error_text(AVERROR(ENOMEM)));
    return std::nullopt;
}

// Takes every frame the decoder has ready. False after a critical failure.
bool Decoder::receive_frames() {
    for (;;) {
        int rc = avcodec_receive_frame(ctx_.get(), frame_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc == AVERROR_INVALIDDATA) {
            LOG_ERROR(kTarget, "❌ Erreur décodage grave: {}", helper::ffmpeg::error_text(rc));
            continue;
        }
        if (rc < 0) {
            LOG_ERROR(kTarget, "❌ Erreur critique: {}", helper::ffmpeg::error_text(rc));
            return false;
        }
        auto samples = to_interleaved_f32(*frame_, job_.source_channels);
        av_frame_unref(frame_.get());
        if (!samples.empty()) ready_.push_back(std::move(samples));
    }
}

Step Decoder::next_block(std::vector<float>& block) {
    if (!ready_.empty()) {
        block = std::move(ready_.front());
        ready_.pop_front();
        return Step::Block;
    }
    if (draining_) return Step::EndOfStream;
    AVFormatContext* fmt = job_.reader->get();
    int rc = av_read_frame(fmt, packet_.get());
    if (rc == AVERROR_EOF) {
        // Frames the decoder still holds come out before the end.
        draining_ = true;
        avcodec_send_packet(ctx_.get(), nullptr);
        if (!receive_frames()) return Step::Stop;
        return Step::Nothing;
    }
    if (rc < 0) {
        LOG_ERROR(kTarget, "Erreur lecture packet: {}", helper::ffmpeg::error_text(rc));
        return Step::Stop;
    }
    ++packets_;
    if (packet_->stream_index != static_cast<int>(job_.track_id)) {
        av_packet_unref(packet_.get());
        return Step::Nothing;
    }
    rc = avcodec_send_packet(ctx_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (rc == AVERROR_INVALIDDATA) {
        // Messages of MP3 streams cut mid-frame: expected, not worth a line.
        const std::string text = helper::ffmpeg::error_text(rc);
        if (text.find("invalid main_data offset") == std::string::npos && text.find("frame length") == std::string::npos)
            LOG_ERROR(kTarget, "❌ Erreur décodage grave: {}", text);
        return Step::Nothing;
    }
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
        LOG_ERROR(kTarget, "❌ Erreur critique: {}", helper::ffmpeg::error_text(rc));
        return Step::Stop;
    }
    if (!receive_frames()) return Step::Stop;
    return Step::Nothing;
}

// Moves the reader to `target` (source frames). Coarse lands on the packet at
// or before it; accurate then drops the decoded audio before the target.
void Decoder::seek_reader(SeekMode mode, std::int64_t target, std::int64_t& reached, std::string& error, bool& ok) {
    ok = false;
    AVFormatContext* fmt = job_.reader->get();
    AVStream* st = fmt->streams[job_.track_id];
    const AVRational frames_base{1, static_cast<int>(job_.source_rate)};
    std::int64_t ts = av_rescale_q(target, frames_base, st->time_base);
    if (target == 0 && st->start_time != AV_NOPTS_VALUE) ts = std::min<std::int64_t>(ts, st->start_time);
    int rc = av_seek_frame(fmt, static_cast<int>(job_.track_id), ts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        error = helper::ffmpeg::error_text(rc);
        return;
    }
    avcodec_flush_buffers(ctx_.get());
    ready_.clear();
    draining_ = false;
    ok = true;

    // The first decoded frame tells where the reader landed.
    reached = target;
    for (int guard = 0; guard < 10000; ++guard) {
        rc = av_read_frame(fmt, packet_.get());
        if (rc < 0) {
            if (rc == AVERROR_EOF) {
                draining_ = true;
                avcodec_send_packet(ctx_.get(), nullptr);
                receive_frames();
            }
            break;
        }
        ++packets_;
        if (packet_->stream_index != static_cast<int>(job_.track_id)) {
            av_packet_unref(packet_.get());
            continue;
        }
        rc = avcodec_send_packet(ctx_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (rc < 0 && rc != AVERROR(EAGAIN)) continue;
        for (;;) {
            rc = avcodec_receive_frame(ctx_.get(), frame_.get());
            if (rc < 0) break;
            if (ready_.empty()) {
                std::int64_t pts = frame_->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE) pts = frame_->pts;
                if (pts != AV_NOPTS_VALUE) reached = av_rescale_q(pts, st->time_base, frames_base);
            }
            auto samples = to_interleaved_f32(*frame_, job_.source_channels);
            av_frame_unref(frame_.get());
            if (!samples.empty()) ready_.push_back(std::move(samples));
        }
        if (!ready_.empty()) break;
    }
    if (mode == SeekMode::Accurate && reached < target) {
        auto drop = static_cast<std::uint64_t>(target - reached) * job_.source_channels;
        while (drop > 0 && !ready_.empty()) {
            auto& front = ready_.front();
            if (front.size() <= drop) {
                drop -= front.size();
                ready_.pop_front();
            } else {
                front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(drop));
                drop = 0;
            }
        }
        reached = target;
    }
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

void Decoder::process(std::vector<float> samples) {
    source_frames_ += samples.size() / job_.source_channels;
    if (resampler_) samples = rs::resample_block(*resampler_, samples);
    if (samples.empty()) return;
    if (static_cast<std::uint16_t>(job_.source_channels) != job_.output_channels)
        samples = remix_channels(samples, job_.source_channels, job_.output_channels);
    if (head_fill_)
        deliver_head_fill(samples);
    else
        deliver(samples);
}

void Decoder::deliver(std::vector<float>& block) {
    if (!ring_only_) {
        std::unique_lock lock(job_.decoded_track->lock);
        auto& track = job_.decoded_track->samples;
        try {
            if (track.size() + block.size() > track.capacity())
                track.reserve(std::max(track.size() + block.size(), track.capacity() + track.capacity() / 16));
        } catch (const std::bad_alloc&) {
            // What is decoded so far stays playable; the decode ends here.
            LOG_ERROR(kTarget, "❌ Mémoire insuffisante : copie en mémoire arrêtée à {} MB", track.size() * 4 / 1048576);
            out_of_memory_ = true;
            return;
        }
        track.insert(track.end(), block.begin(), block.end());
        if (!job_.full_buffer_ready->load() &&
            track.size() > job_.output_channels * job_.output_position->load() + 2000) {
            job_.buffer_read_index->store(job_.output_channels * job_.output_position->load());
            job_.full_buffer_ready->store(true);
            job_.full_buffer_active->store(true);
            LOG_DEBUG(kTarget, "🚀 FullBuffer prêt ! ({} samples) - Basculement effectué", track.size());
        }
    }
    if (!job_.full_buffer_active->load()) push_ring(block, true);
}

void Decoder::deliver_head_fill(std::vector<float>& block) {
    const std::size_t end = std::min(head_end_, fill_position_ + block.size());
    if (end > fill_position_) {
        std::unique_lock lock(job_.decoded_track->lock);
        auto& track = job_.decoded_track->samples;
        const std::size_t n = std::min(end, track.size()) - std::min(fill_position_, track.size());
        std::copy_n(block.begin(), n, track.begin() + static_cast<std::ptrdiff_t>(fill_position_));
    }
    const bool complete = fill_position_ + block.size() >= head_end_;
    if (deferred_seek_ && (complete || *deferred_seek_ * job_.output_channels + second_ / 4 <= end)) {
        job_.output_position->store(*deferred_seek_);
        job_.flush_request->store(true);
        deferred_seek_.reset();
    }
    if (complete) {
        LOG_DEBUG(kTarget, "Début du morceau décodé : tampon complet");
        head_fill_ = false;
        finished_fill_ = true;
        return;
    }
    fill_position_ = end;
}

void Decoder::deliver_tail() {
    tail_delivered_ = true;
    if (!resampler_) return;
    auto tail = rs::flush_resampler(*resampler_);
    if (tail.empty()) return;
    if (static_cast<std::uint16_t>(job_.source_channels) != job_.output_channels)
        tail = remix_channels(tail, job_.source_channels, job_.output_channels);
    if (!ring_only_) {
        std::unique_lock lock(job_.decoded_track->lock);
        job_.decoded_track->samples.insert(job_.decoded_track->samples.end(), tail.begin(), tail.end());
    }
    if (!job_.full_buffer_active->load()) push_ring(tail, false);
}

void Decoder::wait_flush_ack() {
    job_.flush_request->store(true);
    const auto start = std::chrono::steady_clock::now();
    while (job_.flush_request->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(80)) {
            job_.flush_request->store(false);
            break;
        }
    }
}

void Decoder::handle_seek() {
    const double requested = std::bit_cast<double>(job_.seek_request->exchange(kNoSeekRequest));
    double target = std::max(requested, 0.0);
    if (std::isnan(target)) target = 0;
    target = std::min(target, std::max(load_seconds(*job_.duration), 0.0));
    std::uint64_t target_frames = saturate_u64(target * job_.output_rate);
    const std::uint64_t target_samples = target_frames * job_.output_channels;
    const std::size_t length = ring_only_ ? 0 : decoded_length();

    if (head_fill_) {
        if (fill_position_ <= target_samples && target_samples < head_end_) {
            if (!job_.downloading || target_samples <= fill_position_ + 5 * second_) {
                deferred_seek_ = target_frames;
                LOG_DEBUG(kTarget, "Seek à {:.1f}s différé : début du morceau en cours de décodage", target);
                return;
            }
            LOG_DEBUG(kTarget, "Seek à {:.1f}s loin du comblement : décodage relancé à la cible", target);
        } else {
            job_.output_position->store(target_frames);
            job_.flush_request->store(true);
            LOG_DEBUG(kTarget, "Seek FullBuffer à {:.1f}s (instantané)", target);
            deferred_seek_.reset();
            return;
        }
    } else if (!ring_only_ && job_.full_buffer_ready->load() && target_samples >= head_end_ &&
               target_samples <= length + second_) {
        job_.output_position->store(target_frames);
        job_.flush_request->store(true);
        LOG_DEBUG(kTarget, "Seek FullBuffer à {:.1f}s (instantané)", target);
        return;
    }

    std::int64_t reached = 0;
    std::string error;
    bool ok = false;
    // Without a memory copy the ring carries the audio from the target on, so
    // the reader lands exactly there.
    seek_reader(ring_only_ ? SeekMode::Accurate : SeekMode::Coarse, saturate_i64(target * job_.source_rate), reached,
                error, ok);
    if (!ok) {
        LOG_ERROR(kTarget, "Seek échoué: {}", error);
        return;
    }
    head_fill_ = false;
    head_fill_started_ = false;
    finished_fill_ = false;
    deferred_seek_.reset();
    tail_delivered_ = false;
    if (resampler_) rs::reset_resampler(*resampler_);
    reached = std::max<std::int64_t>(reached, 0);
    const double reached_seconds = static_cast<double>(reached) / job_.source_rate;
    const std::uint64_t reached_out =
        static_cast<std::uint64_t>(reached) * job_.output_rate / job_.source_rate;
    target_frames = std::max(target_frames, reached_out);
    source_frames_ = static_cast<std::uint64_t>(reached);

    if (ring_only_) {
        job_.output_position->store(target_frames);
        wait_flush_ack();
        LOG_DEBUG(kTarget, "Seek à {:.1f}s : décodage relancé à {:.2f}s", target, reached_seconds);
        return;
    }
    {
        std::unique_lock lock(job_.decoded_track->lock);
        auto& track = job_.decoded_track->samples;
        track.clear();
        track.resize(reached_out * job_.output_channels, 0.0F);
        head_end_ = track.size();
        job_.buffer_read_index->store(target_frames * job_.output_channels);
        job_.output_position->store(target_frames);
        job_.full_buffer_ready->store(true);
        job_.full_buffer_active->store(true);
    }
    wait_flush_ack();
    LOG_DEBUG(kTarget, "Seek à {:.1f}s hors du décodé : décodage relancé à {:.2f}s, début comblé en fin de fichier",
              target, reached_seconds);
}

std::optional<std::string> Decoder::run() {
    LOG_DEBUG(kTarget, "🧵 Decoder thread démarré");
    if (auto error = open_decoder()) return error;
    try {
        resampler_ = rs::create_resampler(job_.source_rate, job_.output_rate, job_.source_channels,
                                          resolved_quality_profile());
    } catch (const rs::ResamplerError& e) {
        return std::string(e.what());
    }
    second_ = static_cast<std::size_t>(job_.output_channels) * job_.output_rate;
    const std::uint64_t estimate =
        estimated_decoded_bytes(load_seconds(*job_.duration), job_.output_rate, job_.output_channels);
    ring_only_ = job_.live || estimate > kMemoryCopyLimit;
    if (!ring_only_ && estimate > 0) {
        // Reserved from the duration (with a little room for its rounding),
        // so that the copy never has to double its storage. The duration
        // comes from the file's header, which may lie: when the address
        // space cannot hold the claim, the copy grows as audio arrives.
        std::unique_lock lock(job_.decoded_track->lock);
        const std::size_t samples = estimate / sizeof(float);
        try {
            job_.decoded_track->samples.reserve(samples + samples / 100 + second_);
        } catch (const std::bad_alloc&) {
            LOG_WARN(kTarget, "Mémoire insuffisante pour réserver {} MB : la copie grandira au fil du décodage",
                     estimate / 1048576);
        }
    }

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
        if (finished_fill_ || out_of_memory_) break;
        Step step = next_block(block);
        if (step == Step::Stop) break;
        if (step == Step::Nothing) continue;
        if (step == Step::Block) {
            process(std::move(block));
            block = {};
            continue;
        }
        // End of the file.
        if (head_fill_) {
            LOG_WARN(kTarget, "Fin du fichier avant la fin du début à combler");
            break;
        }
        LOG_DEBUG(kTarget, "Fin du fichier - {} packets décodés", packets_);
        if (!stop_or_seek_pending()) deliver_tail();
        if (head_end_ == 0 || ring_only_) break;
        std::int64_t reached = 0;
        std::string error;
        bool ok = false;
        seek_reader(SeekMode::Accurate, 0, reached, error, ok);
        if (!ok) {
            LOG_WARN(kTarget, "Début du morceau non décodé : {}", error);
            break;
        }
        if (resampler_) rs::reset_resampler(*resampler_);
        fill_position_ = static_cast<std::size_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(reached, 0)) *
                                                  job_.output_rate / job_.source_rate) *
                         job_.output_channels;
        LOG_DEBUG(kTarget, "Décodage du début du morceau ({:.1f}s)", static_cast<double>(head_end_) / second_);
        head_fill_ = true;
        head_fill_started_ = true;
    }

    if (!head_fill_started_ && !tail_delivered_ && !out_of_memory_ && !stop_or_seek_pending()) deliver_tail();
    LOG_DEBUG(kTarget, "🧵 Decoder thread terminé - {} frames décodées ({:.2f}s)", source_frames_,
              static_cast<double>(source_frames_) / job_.source_rate);
    // The source failed under FFmpeg (a station lost, a download broken
    // off): what was decoded plays out, then the listener is told why.
    if (auto error = job_.reader->source_error(); !error.empty() && !job_.stop_requested->load()) return error;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> decoder_thread_main(DecoderJob job) {
    Decoder decoder(job);
    return decoder.run();
}

}  // namespace tavrelo::core::audio_player
