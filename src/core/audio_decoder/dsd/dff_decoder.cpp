// DSDIFF: a "FRM8" form whose "DSD " chunk holds one byte per channel per
// frame, channels interleaved, most-significant bit first.

#include <fstream>

#include "core/audio_decoder/dsd/dsd_decoder.hpp"
#include "core/audio_decoder/dsd/dsd_file.hpp"
#include "core/audio_metadata/file_format/dff.hpp"

namespace tavrelo::core::audio_decoder::dsd {

namespace {

namespace dff = audio_metadata::file_format;

constexpr std::uint64_t kDffBlockFrames = 4096;

// The stream stands at data_offset_ + position_ * channel_count_ between calls. read_block reads
// on without seeking, so code that moves one must move the other.
class DffDecoder final : public DsdDecoder {
public:
    // Takes the stream already placed at data_offset. Dividing by channels before multiplying by 8
    // leaves out an incomplete last frame: 9 bytes of stereo give 4 frames, so 32 samples per
    // channel.
    DffDecoder(std::ifstream file, std::uint64_t data_offset, std::uint64_t data_size, std::uint32_t sample_rate,
               std::uint8_t channels)
        : file_(std::move(file)),
          sample_count_(data_size / channels * 8),
          data_offset_(data_offset),
          data_size_(data_size),
          sample_rate_(sample_rate),
          channel_count_(channels) {
        interleaved_.reserve(kDffBlockFrames * channels);
    }

    std::uint32_t sample_rate() const override { return sample_rate_; }
    std::uint8_t channels() const override { return channel_count_; }
    double duration() const override {
        return sample_rate_ == 0 ? 0.0 : static_cast<double>(sample_count_) / sample_rate_;
    }

    std::optional<DsdBlock> read_block() override {
        std::uint64_t frames = data_size_ / channel_count_;
        if (position_ >= frames) return std::nullopt;
        // The last block may be shorter: 10000 frames come out as 4096, 4096 and 1808.
        std::uint64_t n = std::min(frames - position_, kDffBlockFrames);
        interleaved_.resize(n * channel_count_);
        read_stream_exact(file_, interleaved_.data(), interleaved_.size());
        DsdBlock block(channel_count_, std::vector<std::uint8_t>(n));
        const std::uint8_t* p = interleaved_.data();
        // Splits the interleaved bytes by channel and turns each to least-significant bit first,
        // the order the converter's table expects, with bit 0 the oldest.
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint8_t c = 0; c < channel_count_; ++c) block[c][i] = reverse_bits(*p++);
        position_ += n;
        return block;
    }

    double seek(double seconds) override {
        // Eight samples share a byte, so the target is rounded down to a whole frame: sample 28
        // becomes frame 3, and the time returned is that of sample 24. A target past the end lands
        // on the end, where read_block gives none.
        std::uint64_t e = std::min(saturating_samples(seconds, sample_rate_) / 8, data_size_ / channel_count_);
        seek_stream(file_, data_offset_ + channel_count_ * e);
        position_ = e;
        return static_cast<double>(e * 8) / sample_rate_;
    }

private:
    std::ifstream file_;
    std::uint64_t sample_count_;
    std::uint64_t data_offset_;
    std::uint64_t data_size_;
    // In frames of one byte per channel, not in samples.
    std::uint64_t position_ = 0;
    std::uint32_t sample_rate_;
    std::uint8_t channel_count_;
    std::vector<std::uint8_t> interleaved_;
};

}  // namespace

std::unique_ptr<DsdDecoder> open_dff(const std::string& path) {
    auto file = open_dsd_stream(path);
    return with_dsd_errors([&]() -> std::unique_ptr<DsdDecoder> {
        auto chunks = dff::read_dff_sound_form(file);
        const auto* prop = dff::find_dff_chunk(chunks, "PROP");
        if (!prop) throw DsdError::invalid_format("DFF: missing PROP chunk");
        auto props = dff::read_dff_prop(file, prop->data_offset, prop->data_size);
        // Checked before the sound chunk is looked up, so a compressed file is reported as
        // unsupported and not as one without a "DSD " chunk.
        if (!dff::is_chunk(props.compression, "DSD "))
            throw DsdError::unsupported("DFF compression " + dff::chunk_id_text(props.compression) +
                                        " not supported (only raw DSD)");
        const auto* audio = dff::find_dff_chunk(chunks, "DSD ");
        if (!audio) throw DsdError::invalid_format("DFF: missing DSD audio chunk");
        seek_stream(file, audio->data_offset);
        return std::make_unique<DffDecoder>(std::move(file), audio->data_offset, audio->data_size, props.sample_rate,
                                            props.channel_count);
    });
}

}  // namespace tavrelo::core::audio_decoder::dsd
