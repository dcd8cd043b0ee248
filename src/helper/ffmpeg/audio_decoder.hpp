#pragma once
// The one PCM decode path of the player: a container opened over a byte
// source, its audio stream chosen, and that stream decoded into blocks of
// interleaved 32-bit floats at the source's own rate and channel count. The
// decoder thread, the preload of the next track and the track reader all
// decode through it; what they do with the blocks (resampling, remixing,
// delivery) is theirs. Every call blocks on the source: use it from one
// thread at a time, off the interface's.
//
// Nothing here logs: troubles that do not end the decode go to the sink the
// caller gives, and the others come back as the step of `next()`, so each
// caller keeps its own lines.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "helper/ffmpeg/av_handles.hpp"
#include "helper/ffmpeg/input_file.hpp"

struct AVFormatContext;
struct AVCodecParameters;
struct AVFrame;
struct AVStream;

namespace tavrelo::helper::ffmpeg {

// frames × (channels of the frame) samples into `out`, converted by
// libswresample (the conversion is cached per thread for the last sample
// format and channel count); `out`'s storage is reused. An unusable frame
// leaves `out` empty and answers false.
bool to_interleaved_f32(const AVFrame& frame, std::vector<float>& out);

// Why a container has no stream the player can decode.
class AudioStreamError : public std::runtime_error {
public:
    enum class Problem { NoAudio, NoRate, NoChannels };
    // The message is the player's French text for `problem`.
    explicit AudioStreamError(Problem problem);
    Problem problem() const noexcept { return problem_; }

private:
    Problem problem_;
};

// Coarse lands on the packet at or before the target; accurate then drops
// the decoded audio before it.
enum class SeekMode { Coarse, Accurate };

// Where a seek landed. `reached` is in source frames; `error` is FFmpeg's
// text when the container refused to move (`ok` false, the decode goes on
// where it was).
struct SeekLanding {
    bool ok = false;
    std::int64_t reached = 0;
    std::string error;
};

// What one call of `next()` gave.
enum class DecodeStep {
    Block,        // `block` holds decoded audio
    Nothing,      // a packet was taken but gave no audio yet: call again
    EndOfStream,  // everything the stream holds has been given
    ReadFailed,   // the container could not be read further (`last_error()`)
    Failed,       // the codec failed for good (`last_error()`)
};

// Troubles after which the decode goes on: a packet or a frame the codec
// refused as invalid data.
enum class DecodeTrouble { BadPacket, BadFrame };
using DecodeTroubleSink = std::function<void(DecodeTrouble, int code)>;

class AudioDecoder {
public:
    // Opens the container (`buffer_size` of read-ahead, `hint` as the name's
    // extension), reads its stream facts and takes its first audio stream,
    // as the container orders them. Throws FfmpegError with FFmpeg's text,
    // AudioStreamError when no stream fits.
    AudioDecoder(std::unique_ptr<files::ByteSource> source, const std::optional<std::string>& hint,
                 int buffer_size = 64 * 1024);
    // Takes a container already opened and probed. Throws AudioStreamError.
    explicit AudioDecoder(std::unique_ptr<InputFile> input);
    ~AudioDecoder();
    AudioDecoder(AudioDecoder&&) noexcept;
    AudioDecoder& operator=(AudioDecoder&&) noexcept;

    InputFile& input() const noexcept { return *input_; }
    AVFormatContext* format() const noexcept { return input_->get(); }
    const AVStream& stream() const noexcept;
    const AVCodecParameters& codec_parameters() const noexcept;
    int stream_index() const noexcept { return stream_index_; }
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    std::size_t channels() const noexcept { return channels_; }
    // Seconds from the stream's header, else the container's; 0 when unknown.
    double duration() const noexcept { return duration_; }

    // Creates the codec (one thread, the stream's time base). Answers 0, or
    // FFmpeg's negative code. Call it once before `next()`.
    int open_codec();
    void on_trouble(DecodeTroubleSink sink) { trouble_ = std::move(sink); }

    // Reads at most one packet and takes what the codec gives for it. The
    // storage `block` held before a Block is reused for later frames.
    DecodeStep next(std::vector<float>& block);
    // Sends the end of the stream to the codec: the frames it still holds
    // come out of the following calls of `next()`, then EndOfStream. False
    // when the codec failed for good on the way (`last_error()`).
    bool finish();
    // Moves the reader to `target` source frames and decodes up to the first
    // audio there, which tells where it landed.
    SeekLanding seek(SeekMode mode, std::int64_t target);

    // FFmpeg's code of the last ReadFailed or Failed.
    int last_error() const noexcept { return last_error_; }
    // Packets read from the container so far, every stream's.
    std::uint64_t packets() const noexcept { return packets_; }

private:
    void choose_stream();
    bool receive_frames();
    void take_frame();
    std::vector<float> spare_block();
    void keep_spare(std::vector<float>&& block);
    void report(DecodeTrouble trouble, int code) const;

    std::unique_ptr<InputFile> input_;
    CodecContextPtr codec_;
    PacketPtr packet_;
    FramePtr frame_;
    std::deque<std::vector<float>> ready_;  // decoded blocks not yet given
    // Storage of blocks given back, for the next frames: the decode
    // allocates nothing per frame once it runs.
    static constexpr std::size_t kSpareBlocks = 4;
    std::vector<std::vector<float>> spare_;
    DecodeTroubleSink trouble_;
    int stream_index_ = -1;
    std::uint32_t sample_rate_ = 0;
    std::size_t channels_ = 0;
    double duration_ = 0;
    bool draining_ = false;  // the end of the stream was sent to the codec
    int last_error_ = 0;
    std::uint64_t packets_ = 0;
};

}  // namespace tavrelo::helper::ffmpeg
