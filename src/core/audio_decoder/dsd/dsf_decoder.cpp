// DSF: a "DSD " header, a "fmt " chunk and a "data" chunk of block groups,
// one block of `block_size` bytes per channel in each group; the last block
// of every channel is padded up to the block size.

#include <cstring>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "core/audio_decoder/dsd/dsd_decoder.hpp"
#include "core/audio_decoder/dsd/dsd_file.hpp"
#include "core/audio_metadata/file_format/dff.hpp"

namespace tavrelo::core::audio_decoder::dsd {

namespace {

namespace ff = audio_metadata::file_format;

// The sum of the 28-byte "DSD " header, the 52-byte "fmt " chunk and the 12-byte "data" chunk
// header.
constexpr std::uint64_t kDsfDataOffset = 92;

// Expects a stream already standing at the first byte of audio. current_block_ counts block groups
// and must match the file position, so read_block and seek change the two together.
class DsfDecoder final : public DsdDecoder {
public:
    // block_size must not be 0, as it is a divisor here; open_dsf checks that. Both divisions
    // round up: 100000 samples make 12500 bytes, which take 4 blocks of 4096.
    DsfDecoder(std::ifstream file, const ff::DsfFmtChunk& fmt)
        : file_(std::move(file)),
          sample_count_(fmt.sample_count),
          block_count_(((fmt.sample_count + 7) / 8 + fmt.block_size - 1) / fmt.block_size),
          sample_rate_(fmt.sampling_frequency),
          block_size_(fmt.block_size),
          channel_count_(static_cast<std::uint8_t>(fmt.channel_count & 0xFF)),
          bits_per_sample_(static_cast<std::uint8_t>(fmt.bits_per_sample & 0xFF)) {}

    std::uint32_t sample_rate() const override { return sample_rate_; }
    std::uint8_t channels() const override { return channel_count_; }
    double duration() const override {
        return sample_rate_ == 0 ? 0.0 : static_cast<double>(sample_count_) / sample_rate_;
    }

    std::optional<DsdBlock> read_block() override {
        // Also covers a file of no samples, for which block_count_ - 1 below would wrap around.
        if (current_block_ >= block_count_) return std::nullopt;
        DsdBlock block(channel_count_);
        for (auto& channel : block) {
            channel.resize(block_size_);
            // Whole blocks are read even in the last group, padding included, because the next
            // channel's block starts only after it.
            file_.read(reinterpret_cast<char*>(channel.data()), block_size_);
            if (static_cast<std::uint64_t>(file_.gcount()) != block_size_)
                throw DsdError::io("failed to fill whole buffer");
            // A value of 8 means that the earliest sample is in bit 7, so the bytes are reversed
            // to the order that DsdDecoder promises: 0x01 becomes 0x80.
            if (bits_per_sample_ == 8)
                for (auto& b : channel) b = reverse_bits(b);
        }
        if (current_block_ == block_count_ - 1) {
            // Cuts the padding off. In the case of 12500 bytes in 4 blocks of 4096, 12500 - 3 ×
            // 4096 leaves 212 bytes per channel.
            std::uint64_t keep = (sample_count_ + 7) / 8 - (block_count_ - 1) * block_size_;
            for (auto& channel : block) channel.resize(keep);
        }
        ++current_block_;
        return block;
    }

    double seek(double seconds) override {
        std::uint64_t bits = saturating_samples(seconds, sample_rate_);
        // Rounds down to a whole block. At 2822400 Hz, 1 s is byte 352800, in block 86 of 4096
        // bytes, so the answer is about 0.9985 s. A time past the end gives block_count_, after
        // which read_block returns none.
        std::uint64_t b = std::min(bits / 8 / block_size_, block_count_);
        seek_stream(file_, kDsfDataOffset + std::uint64_t{block_size_} * channel_count_ * b);
        // Set only once the stream has moved, so a throw from seek_stream leaves the count as it
        // was.
        current_block_ = b;
        return sample_rate_ == 0 ? 0.0 : static_cast<double>(std::uint64_t{block_size_} * b * 8) / sample_rate_;
    }

private:
    std::ifstream file_;
    std::uint64_t sample_count_;
    std::uint64_t block_count_;
    std::uint64_t current_block_ = 0;
    std::uint32_t sample_rate_;
    std::uint32_t block_size_;
    std::uint8_t channel_count_;
    std::uint8_t bits_per_sample_;
};

}  // namespace

std::unique_ptr<DsdDecoder> open_dsf(const std::string& path) {
    auto file = open_dsd_stream(path);
    // The chunks are read strictly in sequence, which leaves the stream where DsfDecoder expects
    // it. A DsdError thrown inside passes through unchanged; only the metadata reader's errors are
    // translated.
    return with_dsd_errors([&]() -> std::unique_ptr<DsdDecoder> {
        unsigned char header[28];
        read_stream_exact(file, header, sizeof header);
        if (std::memcmp(header, "DSD ", 4) != 0)
            throw DsdError::invalid_format("Expected DSD magic 'DSD ', got " +
                                           ff::byte_list(reinterpret_cast<char*>(header), 4));
        std::uint64_t size = 0;
        // The size is little-endian, so the loop starts from the highest byte.
        for (int i = 11; i >= 4; --i) size = (size << 8) | header[i];
        if (size != 28) throw DsdError::invalid_format(fmt::format("Expected DSD chunk size 28, got {}", size));
        auto fmt_chunk = ff::read_dsf_fmt_chunk(file);
        unsigned char data[12];
        read_stream_exact(file, data, sizeof data);
        if (std::memcmp(data, "data", 4) != 0)
            throw DsdError::invalid_format("Expected 'data' chunk magic, got " +
                                           ff::byte_list(reinterpret_cast<char*>(data), 4));
        if (fmt_chunk.block_size == 0) throw DsdError::invalid_format("block_size_per_channel is zero");
        // A forged header must not make every read allocate gigabytes.
        if (fmt_chunk.block_size > kMaxDsfBlockSize)
            throw DsdError::invalid_format(
                fmt::format("block_size_per_channel {} exceeds {}", fmt_chunk.block_size, kMaxDsfBlockSize));
        // Tests the same low byte that the constructor keeps: a count of 256 would become 0
        // channels.
        if ((fmt_chunk.channel_count & 0xFF) == 0) throw DsdError::invalid_format("channel_count is zero");
        return std::make_unique<DsfDecoder>(std::move(file), fmt_chunk);
    });
}

}  // namespace tavrelo::core::audio_decoder::dsd
