/*
 * Builds DSD test files in memory and writes them to disk. sigma_delta_tone makes one packed bit
 * stream per channel, dsf_bytes and dff_bytes wrap such streams in their container, and
 * write_bytes stores the result. Both containers take the stream length from the first channel.
 * DSF uses little-endian numbers and whole blocks per channel, DSDIFF big-endian numbers and
 * single bytes in channel turn. The layout structs change header fields and chunks without any
 * check, so a test can also describe a file that contradicts itself.
 */
#pragma once
// DSF and DSDIFF files for tests, written from a known bit pattern: a
// second-order sigma-delta tone (no DSD encoder is available to the tests).
// Channel c carries the tone at (c + 1) × frequency, so channel order shows.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tavrelo::test {

using DsdChannels = std::vector<std::vector<std::uint8_t>>;  // least-significant bit first

struct DsdTone {
    std::uint32_t rate = 2822400;
    unsigned channels = 2;
    double seconds = 1.0;
    double frequency = 1000.0;
    double amplitude = 0.5;  // of full scale (±1)
};

// Two integrators add up the difference between the sine and the previous output bit y, and the
// sign of the second picks the next bit. With the defaults the first bits are 1, 0, 0, 1. One
// second is 2822400 bits, or 352800 bytes per channel; unused bits of a last partial byte stay 0.
inline DsdChannels sigma_delta_tone(const DsdTone& tone) {
    const auto bits = static_cast<std::uint64_t>(std::llround(tone.seconds * tone.rate));
    DsdChannels out(tone.channels, std::vector<std::uint8_t>((bits + 7) / 8, 0));
    for (unsigned c = 0; c < tone.channels; ++c) {
        double i1 = 0, i2 = 0, y = 0;
        const double w = 2.0 * M_PI * tone.frequency * (c + 1) / tone.rate;
        for (std::uint64_t n = 0; n < bits; ++n) {
            double x = tone.amplitude * std::sin(w * static_cast<double>(n));
            i1 += x - y;
            i2 += i1 - y;
            y = i2 >= 0 ? 1.0 : -1.0;
            if (y > 0) out[c][n / 8] |= static_cast<std::uint8_t>(1U << (n % 8));
        }
    }
    return out;
}

// Mirrors the bit order: 0x03 becomes 0xC0.
inline std::uint8_t reversed_byte(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1U << i)) r |= static_cast<std::uint8_t>(0x80U >> i);
    return r;
}

namespace dsd_detail {
// Lowest byte first: rate 2822400 (0x2B1100) in four bytes is 00 11 2B 00.
inline void le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Highest byte first: the same rate is 00 2B 11 00.
inline void be(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void text(std::vector<std::uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
// The id must have four characters. The size field counts the data alone, not the zero byte that
// pads an odd length: the 19 bytes of "CMPR" below are stored as size 19 plus one pad byte.
inline void chunk(std::vector<std::uint8_t>& out, const std::string& id, const std::vector<std::uint8_t>& data) {
    text(out, id);
    be(out, data.size(), 8);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
}
}  // namespace dsd_detail

// block_size must not be 0, because the block count divides by it. fmt_size changes only the
// number written; the chunk itself stays 52 bytes long, and the offsets rely on that.
struct DsfLayout {
    std::uint32_t block_size = 4096;
    std::uint32_t bits_per_sample = 1;  // 8: bytes stored most-significant bit first
    std::uint64_t fmt_size = 52;
    std::uint32_t format_id = 0;
    std::vector<std::uint8_t> id3{};  // appended and pointed to by the header when not empty
};

// Sample count is the channels' bit length.
inline std::vector<std::uint8_t> dsf_bytes(const DsdChannels& channels, std::uint32_t rate, const DsfLayout& layout = {}) {
    using namespace dsd_detail;
    const std::uint64_t bytes = channels.empty() ? 0 : channels[0].size();
    // Rounded up to whole blocks: 352800 bytes need 87 blocks of 4096, so two channels give a
    // data_size of 12 + 87 * 4096 * 2 = 712716.
    const std::uint64_t blocks = (bytes + layout.block_size - 1) / layout.block_size;
    const std::uint64_t data_size = 12 + blocks * layout.block_size * channels.size();
    const std::uint64_t total = 28 + 52 + data_size + layout.id3.size();
    std::vector<std::uint8_t> out;
    text(out, "DSD ");
    le(out, 28, 8);
    le(out, total, 8);
    // Offset of the tag from the start of the file, just past the sound data; 0 says there is
    // none.
    le(out, layout.id3.empty() ? 0 : 28 + 52 + data_size, 8);
    text(out, "fmt ");
    le(out, layout.fmt_size, 8);
    le(out, 1, 4);
    le(out, layout.format_id, 4);
    le(out, channels.size() == 1 ? 1 : 2, 4);
    le(out, channels.size(), 4);
    le(out, rate, 4);
    le(out, layout.bits_per_sample, 4);
    // Leaves out the zeros that fill the last block, so a reader can tell sound from padding.
    le(out, bytes * 8, 8);
    le(out, layout.block_size, 4);
    le(out, 0, 4);
    text(out, "data");
    le(out, data_size, 8);
    // One block of each channel in turn, then the next block of each.
    for (std::uint64_t b = 0; b < blocks; ++b)
        for (const auto& ch : channels)
            for (std::uint64_t i = b * layout.block_size; i < (b + 1) * layout.block_size; ++i) {
                // Zeros fill the last block, and also a channel shorter than the first.
                std::uint8_t v = i < ch.size() ? ch[i] : 0;
                out.push_back(layout.bits_per_sample == 8 ? reversed_byte(v) : v);
            }
    out.insert(out.end(), layout.id3.begin(), layout.id3.end());
    return out;
}

struct DffLayout {
    std::string compression = "DSD ";
    bool sound_chunk = true;     // the "DSD " chunk
    bool dst_chunk = false;      // a "DST " chunk in its place
    std::vector<std::pair<std::string, std::string>> diin{};  // ("DITI", "title") …
    std::vector<std::uint8_t> id3{};                        // an "ID3 " chunk when not empty
};

inline std::vector<std::uint8_t> dff_bytes(const DsdChannels& channels, std::uint32_t rate, const DffLayout& layout = {}) {
    using namespace dsd_detail;
    std::vector<std::uint8_t> body;
    // The form type stands bare at the start of the body and counts towards the FRM8 size.
    text(body, "DSD ");
    chunk(body, "FVER", {1, 5, 0, 0});
    std::vector<std::uint8_t> prop;
    text(prop, "SND ");
    std::vector<std::uint8_t> fs;
    be(fs, rate, 4);
    chunk(prop, "FS  ", fs);
    std::vector<std::uint8_t> chnl;
    be(chnl, channels.size(), 2);
    // From the third channel on the ids are numbered: index 2 gives "C002". They keep their four
    // characters for up to ten channels.
    for (std::size_t c = 0; c < channels.size(); ++c) text(chnl, c == 0 ? "SLFT" : c == 1 ? "SRGT" : "C00" + std::to_string(c));
    chunk(prop, "CHNL", chnl);
    std::vector<std::uint8_t> cmpr;
    text(cmpr, layout.compression);
    // Length of the text that follows, so the two must change together.
    cmpr.push_back(14);
    text(cmpr, "not compressed");
    chunk(prop, "CMPR", cmpr);
    chunk(body, "PROP", prop);
    if (!layout.diin.empty()) {
        std::vector<std::uint8_t> diin;
        for (const auto& [id, value] : layout.diin) {
            std::vector<std::uint8_t> sub;
            // The text has its own count inside the chunk: "title" is stored as count 5 in a chunk
            // of size 9, then padded.
            be(sub, value.size(), 4);
            text(sub, value);
            chunk(diin, id, sub);
        }
        chunk(body, "DIIN", diin);
    }
    // dst_chunk wins when both flags are set. It changes the id only; the payload is the same
    // plain bits.
    if (layout.sound_chunk || layout.dst_chunk) {
        std::vector<std::uint8_t> sound;
        const std::size_t n = channels.empty() ? 0 : channels[0].size();
        // One byte per channel in turn, mirrored because DSDIFF puts the earliest bit highest.
        // Each channel must be at least as long as the first.
        for (std::size_t i = 0; i < n; ++i)
            for (const auto& ch : channels) sound.push_back(reversed_byte(ch[i]));
        chunk(body, layout.dst_chunk ? "DST " : "DSD ", sound);
    }
    if (!layout.id3.empty()) chunk(body, "ID3 ", layout.id3);
    std::vector<std::uint8_t> out;
    text(out, "FRM8");
    be(out, body.size(), 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Replaces an existing file; the directory must already exist.
inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavrelo::test
