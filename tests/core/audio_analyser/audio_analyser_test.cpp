/*
 * Writes byte patterns to a temporary file and checks the bit rate in kbit/s that
 * read_nominal_bitrate finds in MPEG audio and Ogg Vorbis data. Helpers build the bytes, one table
 * pairs them with expected results, and one loop runs the cases. Input without a usable rate must
 * give an empty optional, while a missing file must throw.
 */
#include "core/audio_analyser/audio_analyser.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "support/test_support.hpp"

namespace tavrelo::core::audio_analyser {
namespace {

using tavrelo::test::TempDir;
using Bytes = std::string;

Bytes zeros(std::size_t n) { return Bytes(n, '\0'); }

// A Vorbis identification packet at the start of an Ogg page, its nominal
// bit rate little-endian.
Bytes ogg_vorbis(std::uint32_t nominal, std::size_t vorbis_at, std::size_t total) {
    // vorbis_at must be at least 4, or the unsigned subtraction wraps. The rate lands at vorbis_at
    // + 19: for 28 it fills bytes 47 to 50, for 110 it starts at 129.
    Bytes b = "OggS" + zeros(vorbis_at - 4);
    b += "vorbis";
    b += zeros(13);  // version, channels, rate, maximum bit rate
    for (int i = 0; i < 4; ++i) b += static_cast<char>((nominal >> (8 * i)) & 0xFF);
    // A total below the current size adds nothing instead of wrapping, so 0 leaves 51 bytes when
    // vorbis_at is 28.
    b += zeros(total > b.size() ? total - b.size() : 0);
    return b;
}

TEST(ReadNominalBitrate, ReadsTheFirstLayerThreeHeaderOrTheVorbisHeader) {
    const Bytes mpeg1_320 = "\xFF\xFB\xE0\x64";
    const Bytes mpeg1_128 = "\xFF\xFB\x90\x64";
    const Bytes mpeg1_64 = "\xFF\xFB\x50\x64";
    const Bytes mpeg2_64 = "\xFF\xF3\x80\x64";
    // The explicit length keeps the zero byte, at which a plain literal would end.
    const Bytes free_format("\xFF\xFB\x00\x64", 4);
    const Bytes layer2_128 = "\xFF\xFD\x90\x64";
    // An ID3v2 tag of 1000 bytes: audio starts at 1010. The 64 kbit/s
    // header inside the tag is not audio.
    const Bytes id3_1000 = Bytes("ID3\x04\x00\x00\x00\x00\x07\x68", 10) + zeros(500) + mpeg1_64 + zeros(496);
    // The file is read in blocks; a header may straddle any two of them.
    auto header_at = [&](std::size_t offset) { return "ID" + zeros(offset - 2) + mpeg1_128 + zeros(10); };

    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::uint32_t> expected;
    };
    // Tag sizes hold seven bits per byte: 0x07 0x68 is 7 * 128 + 104 = 1000, while four 0x7F bytes
    // claim 268435455, so the header behind them still counts as tag.
    const Case cases[] = {
        {"frame at byte 0", mpeg1_320 + zeros(100), 320},
        {"after a 1000-byte ID3v2 tag", id3_1000 + mpeg1_320 + zeros(100), 320},
        {"free format skipped", free_format + mpeg1_128 + zeros(100), 128},
        {"layer II skipped", layer2_128 + mpeg1_64 + zeros(100), 64},
        {"MPEG-2 table", mpeg2_64 + zeros(100), 64},
        {"header at 16 KiB - 2", header_at(16 * 1024 - 2), 128},
        {"header at 272 KiB - 1", header_at(272 * 1024 - 1), 128},
        {"header at 1 MiB - 3", header_at(1024 * 1024 - 3), 128},
        {"no header to the end", "\xFF" + zeros(1024 * 1024), std::nullopt},
        {"ID3 tag past the end", Bytes("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10) + mpeg1_128, std::nullopt},
        {"Vorbis nominal rate", ogg_vorbis(192'000, 28, 200), 192},
        {"Vorbis rate beyond 128 bytes", ogg_vorbis(192'000, 110, 200), std::nullopt},
        {"Vorbis rate 0", ogg_vorbis(0, 28, 200), std::nullopt},
        {"Ogg shorter than 128 bytes", ogg_vorbis(192'000, 28, 0).substr(0, 100), std::nullopt},
        {"Ogg without Vorbis (Opus)", "OggS" + zeros(24) + "OpusHead" + zeros(200), std::nullopt},
        {"other file", "RIFF" + mpeg1_128 + zeros(100), std::nullopt},
        {"three bytes", "\xFF\xFB\x90", std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto path = dir / "f";
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the read; trunc drops a longer earlier case.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(read_nominal_bitrate(path.string()), c.expected) << c.name;
    }
    EXPECT_THROW(read_nominal_bitrate((dir / "missing.mp3").string()), std::system_error);
}

}  // namespace
}  // namespace tavrelo::core::audio_analyser
