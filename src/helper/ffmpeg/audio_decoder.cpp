/*
 * Decodes the first audio stream of an input into blocks of interleaved float samples, using
 * FFmpeg. The constructors choose the stream; open_codec must then succeed before next or seek,
 * which work on the codec, packet and frame it creates. Both read packets and pass decoded frames
 * through take_frame into the ready_ queue, from which next hands out one block per call. Sample
 * storage circulates between ready_, the caller and spare_. draining_ records that the codec was
 * told the input has ended, and a successful seek clears it.
 */
#include "helper/ffmpeg/audio_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "helper/ffmpeg/codec_registry.hpp"
#include "helper/ffmpeg/ffmpeg_error.hpp"

namespace tavrelo::helper::ffmpeg {

namespace {

// One converter per thread, rebuilt when the input format or channel count
// changes: building one per block would cost more than the conversion.
struct SampleFormatConverter {
    SwrContext* swr = nullptr;
    // -1 is FFmpeg's "no format", so it matches no real frame format.
    int format = -1;
    int channels = 0;
    // A thread that never converted must not load the resampler at its exit:
    // a thread-local is made whenever its thread touches any other of the
    // same compiled unit.
    ~SampleFormatConverter() {
        if (swr != nullptr) swr_free(&swr);
    }

    // Makes swr fit the given format and channel count, reusing it when both are unchanged. The
    // 48000 given for both sides is nominal: equal rates mean no resampling, whatever the real
    // rate of the frame.
    bool configure(int fmt, int ch) {
        if (swr && fmt == format && ch == channels) return true;
        swr_free(&swr);
        format = fmt;
        channels = ch;
        AVChannelLayout layout;
        // Derived from the channel count alone and used for input and output alike, so channels
        // pass through in their order without mixing.
        av_channel_layout_default(&layout, ch);
        // Same layout and rate on both sides: only the sample format changes.
        int rc = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, 48000, &layout,
                                     static_cast<AVSampleFormat>(fmt), 48000, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (rc < 0 || swr_init(swr) < 0) {
            // swr_free also nulls the pointer, so the next call builds a converter again instead
            // of reusing one that failed to initialise.
            swr_free(&swr);
            format = -1;
            return false;
        }
        return true;
    }
};

thread_local SampleFormatConverter t_sample_format_converter;

const char* audio_stream_problem_text(AudioStreamError::Problem problem) noexcept {
    switch (problem) {
        case AudioStreamError::Problem::NoAudio: return "Aucune piste audio trouvée";
        case AudioStreamError::Problem::NoRate: return "Pas de sample rate détecté dans le fichier";
        case AudioStreamError::Problem::NoChannels: return "Pas d'info channels dans le fichier";
    }
    // Reached only by a value outside the enumerators.
    return "Aucune piste audio trouvée";
}

}  // namespace

// Fills `out` with the frame's samples, channel after channel for each instant. On false `out` is
// empty, whether the frame held nothing or the conversion failed.
bool to_interleaved_f32(const AVFrame& frame, std::vector<float>& out) {
    const int ch = frame.ch_layout.nb_channels;
    const int frames = frame.nb_samples;
    if (ch <= 0 || frames <= 0) {
        out.clear();
        return false;
    }
    // Blocks of one stream mostly have one size: the storage is reused as
    // it is, and only room it never had is cleared first.
    const std::size_t n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(ch);
    if (out.size() != n) out.resize(n);
    // Packed float is already the output form and lies in a single plane, so a copy does: 1024
    // stereo frames are 2048 floats.
    if (frame.format == AV_SAMPLE_FMT_FLT) {
        std::memcpy(out.data(), frame.extended_data[0], n * sizeof(float));
        return true;
    }
    if (!t_sample_format_converter.configure(frame.format, ch)) {
        out.clear();
        return false;
    }
    // Packed output has one plane, so the address of this single pointer serves as the whole plane
    // array.
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    int done = swr_convert(t_sample_format_converter.swr, &dst, frames,
                           const_cast<const std::uint8_t**>(frame.extended_data), frames);
    if (done <= 0) {
        out.clear();
        return false;
    }
    // swr_convert answers samples per channel, hence the multiplication; a shorter result trims
    // the vector.
    out.resize(static_cast<std::size_t>(done) * static_cast<std::size_t>(ch));
    return true;
}

AudioStreamError::AudioStreamError(Problem problem)
    : std::runtime_error(audio_stream_problem_text(problem)), problem_(problem) {}

AudioDecoder::AudioDecoder(std::unique_ptr<files::ByteSource> source, const std::optional<std::string>& hint,
                           int buffer_size) {
    codec_registry();
    input_ = std::make_unique<InputFile>(std::move(source), hint, buffer_size);
    // Must precede choose_stream, which throws if the rate or channel count is missing; some
    // formats reveal them only once packets are probed.
    input_->find_stream_info();
    choose_stream();
}

// Does no probing itself: the stream parameters must already be filled in, or choose_stream
// throws.
AudioDecoder::AudioDecoder(std::unique_ptr<InputFile> input) : input_(std::move(input)) { choose_stream(); }

AudioDecoder::~AudioDecoder() = default;
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;

void AudioDecoder::choose_stream() {
    AVFormatContext* fmt = input_->get();
    for (unsigned i = 0; i < fmt->nb_streams && stream_index_ < 0; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) stream_index_ = static_cast<int>(i);
    if (stream_index_ < 0) throw AudioStreamError(AudioStreamError::Problem::NoAudio);
    const AVStream* st = fmt->streams[stream_index_];
    if (st->codecpar->sample_rate <= 0) throw AudioStreamError(AudioStreamError::Problem::NoRate);
    if (st->codecpar->ch_layout.nb_channels <= 0) throw AudioStreamError(AudioStreamError::Problem::NoChannels);
    sample_rate_ = static_cast<std::uint32_t>(st->codecpar->sample_rate);
    channels_ = static_cast<std::size_t>(st->codecpar->ch_layout.nb_channels);
    // The stream's own duration is preferred and counted in its time base: 441000 units of 1/44100
    // s give 10 s. The container's duration is in microseconds. When neither is known, duration_
    // keeps its initial value.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        duration_ = static_cast<double>(st->duration) * av_q2d(st->time_base);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        duration_ = static_cast<double>(fmt->duration) / AV_TIME_BASE;
}

const AVStream& AudioDecoder::stream() const noexcept { return *input_->get()->streams[stream_index_]; }

const AVCodecParameters& AudioDecoder::codec_parameters() const noexcept { return *stream().codecpar; }

// Answers 0 or a negative FFmpeg error code; a codec that cannot be configured or opened is
// released again.
int AudioDecoder::open_codec() {
    codec_registry();
    const AVCodec* codec = avcodec_find_decoder(codec_parameters().codec_id);
    if (!codec) return AVERROR_DECODER_NOT_FOUND;
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) return AVERROR(ENOMEM);
    int rc = avcodec_parameters_to_context(codec_.get(), &codec_parameters());
    if (rc >= 0) {
        // avcodec_parameters_to_context does not carry the time base over, and the decoder needs
        // it to interpret packet timestamps.
        codec_->pkt_timebase = stream().time_base;
        codec_->thread_count = 1;
        rc = avcodec_open2(codec_.get(), codec, nullptr);
    }
    if (rc < 0) {
        codec_.reset();
        return rc;
    }
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) return AVERROR(ENOMEM);
    return 0;
}

void AudioDecoder::report(DecodeTrouble trouble, int code) const {
    if (trouble_) trouble_(trouble, code);
}

// Takes every frame the codec has ready. False after a failure for good.
bool AudioDecoder::receive_frames() {
    for (;;) {
        int rc = avcodec_receive_frame(codec_.get(), frame_.get());
        // Neither is an error: the codec wants another packet, or it has been drained completely.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        // A damaged frame costs only itself; it is reported and the loop asks for the next one.
        if (rc == AVERROR_INVALIDDATA) {
            report(DecodeTrouble::BadFrame, rc);
            continue;
        }
        if (rc < 0) {
            last_error_ = rc;
            return false;
        }
        take_frame();
    }
}

std::vector<float> AudioDecoder::spare_block() {
    if (spare_.empty()) return {};
    std::vector<float> block = std::move(spare_.back());
    spare_.pop_back();
    return block;
}

void AudioDecoder::keep_spare(std::vector<float>&& block) {
    // Blocks without storage are not worth keeping, and the limit bounds the memory held when many
    // blocks come back.
    if (block.capacity() > 0 && spare_.size() < kSpareBlocks) spare_.push_back(std::move(block));
}

void AudioDecoder::take_frame() {
    std::vector<float> samples = spare_block();
    const bool converted = to_interleaved_f32(*frame_, samples);
    // The samples have been copied out by now, so the frame can give its buffers back before the
    // next receive.
    av_frame_unref(frame_.get());
    if (converted) ready_.push_back(std::move(samples));
    else keep_spare(std::move(samples));
}

bool AudioDecoder::finish() {
    // The end of input is signalled to the codec once; further calls change nothing until a seek
    // resets the flag.
    if (draining_) return true;
    draining_ = true;
    avcodec_send_packet(codec_.get(), nullptr);
    return receive_frames();
}

// Reads at most one packet per call. Nothing means no block this time, so the caller calls again;
// decoded blocks come out on later calls.
DecodeStep AudioDecoder::next(std::vector<float>& block) {
    if (!ready_.empty()) {
        // The caller's last block is done with: its storage takes a later frame.
        keep_spare(std::move(block));
        block = std::move(ready_.front());
        ready_.pop_front();
        return DecodeStep::Block;
    }
    // Tested after ready_, so the frames released by draining are delivered before the end is
    // announced.
    if (draining_) return DecodeStep::EndOfStream;
    int rc = av_read_frame(input_->get(), packet_.get());
    if (rc == AVERROR_EOF) {
        // Frames the codec still holds come out before the end.
        return finish() ? DecodeStep::Nothing : DecodeStep::Failed;
    }
    // draining_ stays false here, so a later call tries to read again.
    if (rc < 0) {
        last_error_ = rc;
        return DecodeStep::ReadFailed;
    }
    ++packets_;
    if (packet_->stream_index != stream_index_) {
        av_packet_unref(packet_.get());
        return DecodeStep::Nothing;
    }
    rc = avcodec_send_packet(codec_.get(), packet_.get());
    // The codec holds its own reference to what it accepted, so ours is dropped before the result
    // is looked at.
    av_packet_unref(packet_.get());
    if (rc == AVERROR_INVALIDDATA) {
        report(DecodeTrouble::BadPacket, rc);
        return DecodeStep::Nothing;
    }
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
        last_error_ = rc;
        return DecodeStep::Failed;
    }
    return receive_frames() ? DecodeStep::Nothing : DecodeStep::Failed;
}

// `target` and `reached` count sample frames at the stream's rate, not seconds or single samples.
SeekLanding AudioDecoder::seek(SeekMode mode, std::int64_t target) {
    SeekLanding landing;
    AVFormatContext* fmt = input_->get();
    const AVStream* st = fmt->streams[stream_index_];
    const AVRational frames_base{1, static_cast<int>(sample_rate_)};
    // At 48000 Hz, target 96000 in a time base of 1/1000 gives timestamp 2000.
    std::int64_t ts = av_rescale_q(target, frames_base, st->time_base);
    // A stream may start before zero: with start_time -1024 a seek to 0 aims at -1024, so the
    // beginning is not skipped.
    if (target == 0 && st->start_time != AV_NOPTS_VALUE) ts = std::min<std::int64_t>(ts, st->start_time);
    // Backward lands at or before the target where possible, which leaves the accurate mode
    // something to trim.
    int rc = av_seek_frame(fmt, stream_index_, ts, AVSEEK_FLAG_BACKWARD);
    // Returning before the flush leaves the codec and the queued blocks untouched.
    if (rc < 0) {
        landing.error = error_text(rc);
        return landing;
    }
    // The flush also takes the codec out of its drained state, so it must go together with
    // clearing draining_; otherwise no packet would be accepted after the end was reached.
    avcodec_flush_buffers(codec_.get());
    ready_.clear();
    draining_ = false;
    landing.ok = true;

    // The first decoded frame tells where the reader landed.
    landing.reached = target;
    // Bounds the search for a first frame; packets of other streams count towards it too.
    for (int guard = 0; guard < 10000; ++guard) {
        rc = av_read_frame(fmt, packet_.get());
        if (rc < 0) {
            if (rc == AVERROR_EOF) finish();
            break;
        }
        ++packets_;
        if (packet_->stream_index != stream_index_) {
            av_packet_unref(packet_.get());
            continue;
        }
        rc = avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        // A packet refused right after the jump is skipped, and a later one may still decode.
        if (rc < 0 && rc != AVERROR(EAGAIN)) continue;
        for (;;) {
            rc = avcodec_receive_frame(codec_.get(), frame_.get());
            if (rc < 0) break;
            // Only the first frame kept sets the landing point. One that fails to convert leaves
            // ready_ empty, so the next frame sets it instead. Without any timestamp, the target
            // stands.
            if (ready_.empty()) {
                std::int64_t pts = frame_->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE) pts = frame_->pts;
                if (pts != AV_NOPTS_VALUE) landing.reached = av_rescale_q(pts, st->time_base, frames_base);
            }
            take_frame();
        }
        if (!ready_.empty()) break;
    }
    if (mode == SeekMode::Accurate && landing.reached < target) {
        // Counted in single samples: reached 95232, target 96000 and two channels give 1536. With
        // blocks of 1024 samples, the first goes whole and the second loses 512.
        auto drop = static_cast<std::uint64_t>(target - landing.reached) * channels_;
        while (drop > 0 && !ready_.empty()) {
            auto& front = ready_.front();
            if (front.size() <= drop) {
                drop -= front.size();
                ready_.pop_front();
            } else {
                // The drop is a whole number of frames, so the remaining samples still begin with
                // the first channel.
                front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(drop));
                drop = 0;
            }
        }
        landing.reached = target;
    }
    return landing;
}

}  // namespace tavrelo::helper::ffmpeg
