/*
 * Builds DSF and DFF images in memory, writes them to a temporary directory and checks what the
 * decoders opened on them return. The source tone is the reference: however the file stores bits
 * and channels, the bytes read back per channel must equal it. The tests also pin block lengths,
 * the times that seeks report, and the errors raised for cut or malformed files. Block sizes and
 * header offsets in the expectations follow the layout that the support builders write by default,
 * so the two must change together.
 */
#include "core/audio_decoder/dsd/dsd_decoder.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/dsd_files.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::audio_decoder::dsd {
namespace {

using tavrelo::test::DsdChannels;
using tavrelo::test::TempDir;

// Every block read to the end, joined per channel; checks equal lengths.
DsdChannels read_all(DsdDecoder& decoder, std::vector<std::size_t>* lengths = nullptr) {
    DsdChannels out(decoder.channels());
    // An empty result ends the loop. A DsdError is not caught here and passes on to the calling
    // test.
    while (auto block = decoder.read_block()) {
        EXPECT_EQ(block->size(), decoder.channels());
        for (std::size_t c = 0; c < block->size(); ++c) {
            EXPECT_EQ((*block)[c].size(), (*block)[0].size());
            out[c].insert(out[c].end(), (*block)[c].begin(), (*block)[c].end());
        }
        // Channel 0 stands for the whole block, since the loop above has compared the other
        // lengths with it.
        if (lengths) lengths->push_back((*block)[0].size());
    }
    return out;
}

TEST(DsfDecoder, DeliversEveryChannelWithoutThePaddingInBothBitOrders) {
    TempDir dir;
    auto source = test::sigma_delta_tone({.rate = 2822400, .channels = 2, .seconds = 2.0});
    ASSERT_EQ(source[0].size(), 705600U);
    // In DSF, 1 means least significant bit first and 8 most significant bit first. Comparing both
    // files with one source shows that the caller does not see the difference.
    for (std::uint32_t bits : {1U, 8U}) {
        SCOPED_TRACE(bits);
        auto path = dir / ("tone" + std::to_string(bits) + ".dsf");
        test::write_bytes(path, test::dsf_bytes(source, 2822400, {.bits_per_sample = bits}));
        auto decoder = open_dsf(path.string());
        EXPECT_EQ(decoder->sample_rate(), 2822400U);
        EXPECT_EQ(decoder->channels(), 2);
        EXPECT_DOUBLE_EQ(decoder->duration(), 2.0);
        std::vector<std::size_t> lengths;
        EXPECT_EQ(read_all(*decoder, &lengths), source);
        // 705600 bytes per channel make 172 blocks of 4096 (704512 bytes) and a rest of 1088. The
        // last block is stored filled up to 4096, so the length 1088 shows that the padding was
        // left out.
        ASSERT_EQ(lengths.size(), 173U);
        EXPECT_EQ(lengths.back(), 1088U);
        // The end is lasting: a further call gives an empty result again.
        EXPECT_FALSE(decoder->read_block());
    }
}

TEST(DsfDecoder, SeeksLandOnBlockBoundaries) {
    TempDir dir;
    auto source = test::sigma_delta_tone({.rate = 2822400, .channels = 2, .seconds = 2.0});
    test::write_bytes(dir / "t.dsf", test::dsf_bytes(source, 2822400));
    auto decoder = open_dsf((dir / "t.dsf").string());
    struct Case {
        double to;
        double reached;
        std::size_t first_byte;  // of the next block, or npos at the end
    };
    // A seek rounds down to a block start: 1.0 s is byte 352800 of a channel, 86.13 blocks, so
    // block 86. Exactly 2.0 s still falls in the short last block, 172. Times before the start go
    // to 0. Times past the end go behind all 173 blocks and report about 2.0085 s, more than the
    // duration, because the last block counts in full.
    for (const Case& c : std::vector<Case>{{1.0, 86 * 4096 * 8 / 2822400.0, 86 * 4096},
                                           {-3.0, 0.0, 0},
                                           {2.0, 172 * 4096 * 8 / 2822400.0, 172 * 4096},
                                           {60.0, 173 * 4096 * 8 / 2822400.0, std::string::npos}}) {
        SCOPED_TRACE(c.to);
        EXPECT_NEAR(decoder->seek(c.to), c.reached, 1e-12);
        auto block = decoder->read_block();
        if (c.first_byte == std::string::npos) {
            EXPECT_FALSE(block);
            continue;
        }
        ASSERT_TRUE(block);
        EXPECT_EQ((*block)[1][0], source[1][c.first_byte]);
        EXPECT_TRUE(std::equal((*block)[0].begin(), (*block)[0].end(), source[0].begin() + c.first_byte));
    }
}

TEST(DffDecoder, ReversesBitsSplitsChannelsAndSeeksToTheByte) {
    TempDir dir;
    // Six channels; 10000 frames: two whole blocks of 4096 and a short one.
    auto source = test::sigma_delta_tone({.rate = 2822400, .channels = 6, .seconds = 10000 * 8 / 2822400.0});
    ASSERT_EQ(source[0].size(), 10000U);
    // 0x80 and 0x96 change when their bits are reversed, so they reveal a missing reversal; 0xFF
    // stays the same either way.
    source[0][0] = 0x80;  // stored as 0x01
    source[1][0] = 0x96;  // stored as 0x69
    source[2][0] = 0xFF;
    auto bytes = test::dff_bytes(source, 2822400);
    test::write_bytes(dir / "t.dff", bytes);
    auto decoder = open_dff((dir / "t.dff").string());
    EXPECT_EQ(decoder->channels(), 6);
    EXPECT_NEAR(decoder->duration(), 10000 * 8 / 2822400.0, 1e-12);
    std::vector<std::size_t> lengths;
    EXPECT_EQ(read_all(*decoder, &lengths), source);
    EXPECT_EQ(lengths, (std::vector<std::size_t>{4096, 4096, 1808}));

    EXPECT_NEAR(decoder->seek(0.01), 3528 * 8 / 2822400.0, 1e-12);  // 28224 samples = 3528 bytes
    auto block = decoder->read_block();
    ASSERT_TRUE(block);
    EXPECT_EQ((*block)[5][0], source[5][3528]);
    // 3528 is no multiple of 4096, so this seek is exact to the byte. The block after it is full
    // because 6472 frames remain.
    EXPECT_EQ((*block)[0].size(), 4096U);
    // A target past the end stops at the frame count, so the time reported equals the duration.
    EXPECT_NEAR(decoder->seek(99.0), 10000 * 8 / 2822400.0, 1e-12);
    EXPECT_FALSE(decoder->read_block());
}

// A sound chunk that claims more than its form holds (the last chunk of a
// whole file): played to the end of its data, as it is imported.
TEST(DffDecoder, ASoundChunkSizedPastItsFormPlaysItsWholeData) {
    TempDir dir;
    auto source = test::sigma_delta_tone({.rate = 2822400, .channels = 2, .seconds = 10000 * 8 / 2822400.0});
    auto bytes = test::dff_bytes(source, 2822400);
    // The sound data comes last in the file: 20000 bytes for two channels, after a 4-byte id and
    // an 8-byte size. Subtracting all of these gives the start of the chunk header.
    const std::size_t sound_head = bytes.size() - source[0].size() * 2 - 12;
    // Overwrites the size, highest byte first, with 200000, ten times the 20000 bytes present.
    for (int i = 0; i < 8; ++i)
        bytes[sound_head + 4 + i] = static_cast<std::uint8_t>((source[0].size() * 20ULL) >> (8 * (7 - i)));
    test::write_bytes(dir / "lying.dff", bytes);
    auto decoder = open_dff((dir / "lying.dff").string());
    EXPECT_NEAR(decoder->duration(), 10000 * 8 / 2822400.0, 1e-12);
    EXPECT_EQ(read_all(*decoder), source);
}

// Each channel has 35280 bytes: 8 whole blocks of 4096 and a ninth. The 5000 bytes cut away are
// fewer than the 8192 that one block takes for two channels, so the loss falls in the ninth and
// earlier blocks stay readable.
TEST(DsdDecoders, DataShorterThanDeclaredFailsAtTheEndAfterWhatWasRead) {
    TempDir dir;
    auto source = test::sigma_delta_tone({.rate = 2822400, .channels = 2, .seconds = 0.1});
    auto dsf = test::dsf_bytes(source, 2822400);
    dsf.resize(dsf.size() - 5000);
    auto dff = test::dff_bytes(source, 2822400);
    dff.resize(dff.size() - 5000);
    test::write_bytes(dir / "cut.dsf", dsf);
    test::write_bytes(dir / "cut.dff", dff);
    std::vector<std::unique_ptr<DsdDecoder>> decoders;
    decoders.push_back(open_dsf((dir / "cut.dsf").string()));
    decoders.push_back(open_dff((dir / "cut.dff").string()));
    for (auto& decoder : decoders) {
        std::size_t blocks = 0;
        try {
            while (decoder->read_block()) ++blocks;
            ADD_FAILURE() << "no error";
        } catch (const DsdError& e) {
            EXPECT_EQ(e.kind(), DsdError::Kind::Io);
        }
        EXPECT_GT(blocks, 0U);
    }
}

TEST(DsdDecoders, BadHeadersAreRefusedWithTheirTexts) {
    TempDir dir;
    auto source = test::sigma_delta_tone({.rate = 2822400, .channels = 2, .seconds = 0.05});
    // A null pointer means the tone; any other means the given list, which may be empty. That is
    // how the file without channels is made.
    auto dsf = [&](std::function<void(test::DsfLayout&)> edit, const DsdChannels* channels = nullptr) {
        test::DsfLayout layout;
        edit(layout);
        return test::dsf_bytes(channels ? *channels : source, 2822400, layout);
    };
    auto bad_data = dsf([](auto&) {});
    // The data chunk starts at 80, after the 28-byte DSD chunk and the 52-byte fmt chunk. With 'D'
    // its magic is 68, 97, 116, 97, as the message must show.
    bad_data[80] = 'D';
    auto zero_block = dsf([](auto&) {});
    zero_block[72] = zero_block[73] = 0;  // 4096 little-endian
    auto huge_block = dsf([](auto&) {});
    // Byte 75 is the highest of the little-endian field, so 4096 becomes 0xFF001000 = 4278194176.
    huge_block[75] = 0xFF;  // about 4 GiB per channel and read
    DsdChannels none;
    auto no_channels = dsf([](auto&) {}, &none);
    test::DffLayout dst;
    dst.compression = "DST ";
    test::DffLayout silent;
    silent.sound_chunk = false;

    using Kind = DsdError::Kind;
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        Kind kind;
        std::string what;
    };
    // The magic rows hand each decoder the other container, so the first bytes decide and not the
    // extension. The DST id ends in a space, hence two spaces in its message.
    std::vector<Case> cases{
        {"fmt.dsf", dsf([](auto& l) { l.fmt_size = 40; }), Kind::InvalidFormat,
         "Invalid format: Expected fmt chunk size 52, got 40"},
        {"id.dsf", dsf([](auto& l) { l.format_id = 1; }), Kind::InvalidFormat,
         "Invalid format: Unsupported DSF format ID 1 (only raw DSD = 0 is handled)"},
        {"data.dsf", bad_data, Kind::InvalidFormat, "Invalid format: Expected 'data' chunk magic, got [68, 97, 116, 97]"},
        {"zero.dsf", zero_block, Kind::InvalidFormat, "Invalid format: block_size_per_channel is zero"},
        {"huge.dsf", huge_block, Kind::InvalidFormat, "Invalid format: block_size_per_channel 4278194176 exceeds 1048576"},
        {"none.dsf", no_channels, Kind::InvalidFormat, "Invalid format: channel_count is zero"},
        {"magic.dsf", test::dff_bytes(source, 2822400), Kind::InvalidFormat,
         "Invalid format: Expected DSD magic 'DSD ', got [70, 82, 77, 56]"},
        {"dst.dff", test::dff_bytes(source, 2822400, dst), Kind::UnsupportedFormat,
         "Unsupported format: DFF compression DST  not supported (only raw DSD)"},
        {"silent.dff", test::dff_bytes(source, 2822400, silent), Kind::InvalidFormat,
         "Invalid format: DFF: missing DSD audio chunk"},
        {"magic.dff", test::dsf_bytes(source, 2822400), Kind::InvalidFormat,
         "Invalid format: Expected FRM8 magic, got [68, 83, 68, 32]"},
        {"short.dff", {'F', 'R', 'M', '8'}, Kind::Io, "I/O error: failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_bytes(dir / c.name, c.bytes);
        try {
            auto path = (dir / c.name).string();
            if (c.name.ends_with(".dsf"))
                open_dsf(path);
            else
                open_dff(path);
            ADD_FAILURE() << "no error";
        } catch (const DsdError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
}

}  // namespace
}  // namespace tavrelo::core::audio_decoder::dsd
