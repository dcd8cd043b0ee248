#include "core/audio_analyser/audio_analyser.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavrelo::core::audio_analyser {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fail(const std::string& path) {
    throw std::system_error(errno ? errno : EIO, std::generic_category(), path);
}

// Reads the file forward from an offset through the caller's reader.
class Cursor {
public:
    explicit Cursor(const ReadAt& read_at) : read_at_(read_at) {}
    // Up to `size` bytes; fewer only at the end of the file.
    std::size_t read_some(std::uint8_t* into, std::size_t size) {
        const std::size_t n = read_at_(at_, into, size);
        at_ += n;
        return n;
    }
    void seek_to(std::uint64_t offset) { at_ = offset; }

private:
    const ReadAt& read_at_;
    std::uint64_t at_ = 0;
};

std::optional<std::uint32_t> ogg_nominal_bitrate(Cursor& f) {
    std::array<std::uint8_t, 128> head{};
    if (f.read_some(head.data(), head.size()) < head.size()) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    auto k = text.find("vorbis");
    // bitrate_nominal: bytes k + 19 to k + 22 of the identification header.
    if (k == std::string_view::npos || k + 22 >= head.size()) return std::nullopt;
    std::uint32_t nominal = std::uint32_t{head[k + 19]} | std::uint32_t{head[k + 20]} << 8 |
                            std::uint32_t{head[k + 21]} << 16 | std::uint32_t{head[k + 22]} << 24;
    if (nominal == 0) return std::nullopt;
    return nominal / 1000;
}

std::optional<std::uint32_t> mpeg_bitrate(Cursor& f) {
    std::array<std::uint8_t, 10> head{};
    std::size_t got = f.read_some(head.data(), head.size());
    std::uint64_t start = 0;
    if (got == head.size() && std::memcmp(head.data(), "ID3", 3) == 0)
        start = ((std::uint64_t{head[6]} & 0x7F) << 21 | (std::uint64_t{head[7]} & 0x7F) << 14 |
                 (std::uint64_t{head[8]} & 0x7F) << 7 | (std::uint64_t{head[9]} & 0x7F)) + 10;
    f.seek_to(start);

    // Looks at every byte position, as a 4-byte read at each would, but reads
    // the file in blocks: a file without any layer III header is read to its
    // end, and one byte per read would make that a stall. The first block is
    // small, as the first frame usually follows the tag at once.
    constexpr std::size_t kFirstBlock = 16 * 1024;
    constexpr std::size_t kBlock = 256 * 1024;
    std::vector<std::uint8_t> buf(kFirstBlock + 3);
    std::size_t carry = 0;
    for (std::size_t block = kFirstBlock;; block = kBlock) {
        buf.resize(block + 3);
        std::size_t n = f.read_some(buf.data() + carry, block);
        std::size_t avail = carry + n;
        for (std::size_t i = 0; i + 4 <= avail; ++i) {
            std::uint32_t h = std::uint32_t{buf[i]} << 24 | std::uint32_t{buf[i + 1]} << 16 |
                              std::uint32_t{buf[i + 2]} << 8 | std::uint32_t{buf[i + 3]};
            if (auto rate = layer3_header_bitrate(h)) return rate;
        }
        if (n < block) return std::nullopt;
        carry = std::min<std::size_t>(avail, 3);
        std::memmove(buf.data(), buf.data() + avail - carry, carry);
    }
}

}  // namespace

std::optional<std::uint32_t> layer3_header_bitrate(std::uint32_t h) noexcept {
    static constexpr std::array<std::uint32_t, 15> kMpeg1{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<std::uint32_t, 15> kMpeg2{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    if ((h & 0xFFE00000u) != 0xFFE00000u) return std::nullopt;  // frame sync
    if (((h >> 10) & 3u) == 3u) return std::nullopt;             // reserved sample rate
    auto index = (h >> 12) & 0xFu;
    if (index == 15u) return std::nullopt;                       // bad bit rate
    auto version = (h >> 19) & 3u;
    if (version == 1u) return std::nullopt;                      // reserved version
    auto layer = (h >> 17) & 3u;
    if (layer != 1u) return std::nullopt;                        // layer III only (0 is reserved)
    auto rate = version == 3u ? kMpeg1[index] : kMpeg2[index];
    if (rate == 0) return std::nullopt;                          // free format
    return rate;
}

std::optional<std::uint32_t> read_nominal_bitrate(const std::string& path) {
    errno = 0;
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) fail(path);
    return read_nominal_bitrate([&](std::uint64_t at, std::uint8_t* into, std::size_t size) -> std::size_t {
        if (at > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
            std::fseek(f.get(), static_cast<long>(at), SEEK_SET) != 0)
            fail(path);
        const std::size_t n = std::fread(into, 1, size, f.get());
        if (n < size && std::ferror(f.get())) fail(path);
        return n;
    });
}

std::optional<std::uint32_t> read_nominal_bitrate(const ReadAt& read_at) {
    Cursor f(read_at);
    std::array<std::uint8_t, 4> magic{};
    if (f.read_some(magic.data(), magic.size()) < magic.size()) return std::nullopt;
    f.seek_to(0);
    if (std::memcmp(magic.data(), "OggS", 4) == 0) return ogg_nominal_bitrate(f);
    if ((magic[0] == 'I' && magic[1] == 'D') || magic[0] == 0xFF) return mpeg_bitrate(f);
    return std::nullopt;
}

}  // namespace tavrelo::core::audio_analyser
