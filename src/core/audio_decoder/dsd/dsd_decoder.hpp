#pragma once
// One DSF or DFF file opened for playback: its raw 1-bit audio delivered as
// blocks of bytes, one array per channel, least-significant bit first (bit 0
// is the earliest DSD sample of the byte), and seeking by time. The DSD-to-PCM
// thread and the DoP engine read every container through this interface.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrelo::core::audio_decoder::dsd {

// The error of the readers and of the DSD thread; what() is its display text.
class DsdError : public std::runtime_error {
public:
    enum class Kind : std::uint8_t { Io, InvalidFormat, UnsupportedFormat, Truncated, InvalidConfig };

    DsdError(Kind kind, std::string detail)
        : std::runtime_error(display(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

    static DsdError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static DsdError invalid_format(std::string text) { return {Kind::InvalidFormat, std::move(text)}; }
    static DsdError unsupported(std::string text) { return {Kind::UnsupportedFormat, std::move(text)}; }
    static DsdError invalid_config(std::string text) { return {Kind::InvalidConfig, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // "InvalidFormat(\"…\")": the variant and its content, for the logs.
    std::string debug() const;

private:
    static std::string display(Kind kind, const std::string& detail);
    Kind kind_;
    std::string detail_;
};

using DsdBlock = std::vector<std::vector<std::uint8_t>>;

class DsdDecoder {
public:
    virtual ~DsdDecoder() = default;
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::uint8_t channels() const = 0;
    // Seconds; 0 when the rate is 0.
    virtual double duration() const = 0;
    // The next block, one array per channel, all of one length; none at the
    // end of the data. Throws DsdError (Io) on a failed read.
    virtual std::optional<DsdBlock> read_block() = 0;
    // Moves to the block or frame holding `seconds` and answers the time
    // reached. Throws DsdError (Io) when the move fails; the position is kept.
    virtual double seek(double seconds) = 0;
};

// The largest DSF block per channel accepted (ordinary files use 4096).
inline constexpr std::uint32_t kMaxDsfBlockSize = 1U << 20;

// Open a file as its container; both throw DsdError.
std::unique_ptr<DsdDecoder> open_dsf(const std::string& path);
std::unique_ptr<DsdDecoder> open_dff(const std::string& path);

// Reverses the bit order of a byte (bit 7 becomes bit 0).
inline std::uint8_t reverse_bits(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace tavrelo::core::audio_decoder::dsd
