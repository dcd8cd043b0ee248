/*
 * Checks which codecs count as lossless integer, how a stream's source bit depth is found, and how
 * an ALAC configuration is read. The first tests run tables of hand-made input, and alac_cookie
 * builds the ALAC bytes that both the depth test and the configuration test use. The last test has
 * ffmpeg encode short files, then reads each one twice, as ffprobe's text and through libavformat
 * with the project's own functions, and holds both to one expected depth. It therefore needs the
 * ffmpeg and ffprobe programs to run.
 */
#include "core/audio_metadata/codec_facts.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/audio_metadata/alac_config.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::audio_metadata {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The near misses matter as much as the members: signed 32-bit PCM counts, while unsigned 32-bit,
// 64-bit and float PCM do not, and neither does WavPack.
TEST(IsLosslessIntegerCodec, IntegerPcmFlacAndAlacOnly) {
    const std::pair<AVCodecID, bool> cases[] = {
        {AV_CODEC_ID_PCM_S8, true},         {AV_CODEC_ID_PCM_U8, true},         {AV_CODEC_ID_PCM_S16LE, true},
        {AV_CODEC_ID_PCM_S16BE, true},      {AV_CODEC_ID_PCM_U16LE, true},      {AV_CODEC_ID_PCM_U16BE, true},
        {AV_CODEC_ID_PCM_S24LE, true},      {AV_CODEC_ID_PCM_S24BE, true},      {AV_CODEC_ID_PCM_U24LE, true},
        {AV_CODEC_ID_PCM_U24BE, true},      {AV_CODEC_ID_PCM_S32LE, true},      {AV_CODEC_ID_PCM_S32BE, true},
        {AV_CODEC_ID_PCM_S8_PLANAR, true},  {AV_CODEC_ID_PCM_S16LE_PLANAR, true}, {AV_CODEC_ID_PCM_S16BE_PLANAR, true},
        {AV_CODEC_ID_PCM_S24LE_PLANAR, true}, {AV_CODEC_ID_PCM_S32LE_PLANAR, true},
        {AV_CODEC_ID_FLAC, true},           {AV_CODEC_ID_ALAC, true},
        {AV_CODEC_ID_PCM_U32LE, false},     {AV_CODEC_ID_PCM_U32BE, false},     {AV_CODEC_ID_PCM_F32LE, false},
        {AV_CODEC_ID_PCM_F32BE, false},     {AV_CODEC_ID_PCM_F64LE, false},     {AV_CODEC_ID_PCM_S64LE, false},
        {AV_CODEC_ID_PCM_ALAW, false},      {AV_CODEC_ID_PCM_MULAW, false},     {AV_CODEC_ID_PCM_DVD, false},
        {AV_CODEC_ID_MP3, false},           {AV_CODEC_ID_AAC, false},           {AV_CODEC_ID_OPUS, false},
        {AV_CODEC_ID_VORBIS, false},        {AV_CODEC_ID_DSD_LSBF, false},      {AV_CODEC_ID_DSD_MSBF_PLANAR, false},
        {AV_CODEC_ID_WAVPACK, false},       {AV_CODEC_ID_NONE, false},
    };
    // The codec's FFmpeg name in the message is what tells a failed row from the others.
    for (const auto& [codec, lossless] : cases)
        EXPECT_EQ(is_lossless_integer_codec(codec), lossless) << avcodec_get_name(codec);
}

// An ALAC configuration as FFmpeg's MP4 reader hands it over: the "alac"
// atom header, then the 24 configuration bytes.
Bytes alac_cookie(std::uint8_t bit_depth, std::uint8_t channels = 2, std::uint8_t version = 0) {
    // The atom size 36 is the 12 header bytes plus the 24 configuration bytes. Fields wider than a
    // byte are big-endian: 0, 0, 16, 0 is 16 * 256 = 4096, and the closing 0, 0, 172, 68 is 172 *
    // 256 + 68 = 44100. The wrapping test cuts at byte 12, so the header has to keep its length.
    return Bytes{0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0,     // atom header
                 0, 0, 16, 0, version, bit_depth, 40, 10, 14, channels,  // frame length 4096 …
                 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 172, 68};   // sample rate 44100
}

// A stated depth wins even when the configuration disagrees (16 over 24). Extra data counts for
// ALAC alone: the same cookie under FLAC gives nothing. Unreadable or absent extra data gives no
// depth instead of an error.
TEST(SourceBitDepth, StatedBitsFirstThenTheAlacConfiguration) {
    struct Case {
        const char* name;
        AVCodecID codec;
        std::optional<std::uint32_t> bits;
        Bytes extra;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"FLAC states 24 bits", AV_CODEC_ID_FLAC, 24, Bytes{1, 2, 3}, 24},
        {"stated bits win over the ALAC configuration", AV_CODEC_ID_ALAC, 16, alac_cookie(24), 16},
        {"ALAC from its configuration", AV_CODEC_ID_ALAC, std::nullopt, alac_cookie(24), 24},
        {"ALAC with unreadable extra data", AV_CODEC_ID_ALAC, std::nullopt, Bytes{0, 1, 2, 3}, std::nullopt},
        {"ALAC without extra data", AV_CODEC_ID_ALAC, std::nullopt, {}, std::nullopt},
        {"a configuration of another codec is not read", AV_CODEC_ID_FLAC, std::nullopt, alac_cookie(24), std::nullopt},
        {"MP3 states nothing", AV_CODEC_ID_MP3, std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source_bit_depth(c.codec, c.bits, c.extra), c.expected) << c.name;
}

TEST(AlacConfig, AcceptsTheKnownWrappingsAndRefusesImpossibleStreams) {
    // Depth 20 and 6 channels match no other byte of the cookie, so a reader at a wrong offset
    // cannot pass by luck.
    const Bytes cookie = alac_cookie(20, 6);
    // Dropping the 12-byte atom header leaves the 24 configuration bytes alone.
    const Bytes bare(cookie.begin() + 12, cookie.end());
    // A 12-byte "frma" atom naming the codec comes first, then the whole "alac" atom, 48 bytes in
    // all.
    Bytes framed = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'a', 'l', 'a', 'c'};
    framed.insert(framed.end(), cookie.begin(), cookie.end());
    // 24 bytes of layout also make 48 bytes, so the length alone cannot tell this form from the
    // framed one.
    Bytes with_layout = bare;
    with_layout.resize(bare.size() + 24, 0);
    struct Case {
        const char* name;
        Bytes bytes;
        // No value means that the reader has to refuse the bytes.
        std::optional<std::uint8_t> bit_depth;
    };
    const Case cases[] = {
        {"alac atom", cookie, 20},
        {"bare configuration", bare, 20},
        {"frma and alac atoms", framed, 20},
        {"followed by a channel layout", with_layout, 20},
        {"one byte short", Bytes(bare.begin(), bare.end() - 1), std::nullopt},
        {"empty", {}, std::nullopt},
        {"newer compatible version", alac_cookie(16, 2, 1), std::nullopt},
        {"8-bit depth", alac_cookie(8), std::nullopt},
        {"no channel", alac_cookie(16, 0), std::nullopt},
        {"nine channels", alac_cookie(16, 9), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto config = read_alac_config(c.bytes);
        // A refused configuration becomes an empty optional, so one comparison covers both the
        // accepted and the refused rows.
        EXPECT_EQ(config ? std::optional<std::uint8_t>(config->bit_depth) : std::nullopt, c.bit_depth) << c.name;
    }
    // The table compares depths only; the other fields are checked once here, against the values
    // alac_cookie wrote.
    const auto config = read_alac_config(cookie);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->frame_length, 4096u);
    EXPECT_EQ(config->channels, 6);
    EXPECT_EQ(config->max_run, 255);
    EXPECT_EQ(config->sample_rate, 44100u);
}

// Holds plain results, so that they can be compared after the FFmpeg context they came from is
// closed.
struct Probed {
    std::optional<std::uint32_t> bit_depth;  // what ours says
    std::optional<AlacConfig> alac;          // the configuration, for ALAC streams
    AVCodecID codec = AV_CODEC_ID_NONE;
};

Probed probe_with_ffmpeg(const std::filesystem::path& file) {
    // A null pointer makes avformat_open_input allocate the context itself.
    AVFormatContext* raw = nullptr;
    // EXPECT is used because gtest's ASSERT macros return without a value, which a function
    // returning Probed does not allow.
    EXPECT_EQ(avformat_open_input(&raw, file.c_str(), nullptr, nullptr), 0) << file;
    // avformat_close_input wants the address of a pointer, so the deleter passes that of its own
    // copy. The context is closed on every way out.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context(raw, [](AVFormatContext* c) {
        avformat_close_input(&c);
    });
    EXPECT_GE(avformat_find_stream_info(raw, nullptr), 0);
    // The encoded files hold a single stream, so index 0 is the audio. The reference points into
    // the context and is valid only while that is open.
    const AVCodecParameters& parameters = *raw->streams[0]->codecpar;
    Probed probed;
    probed.codec = parameters.codec_id;
    probed.bit_depth = source_bit_depth(parameters);
    if (parameters.codec_id == AV_CODEC_ID_ALAC)
        probed.alac = read_alac_config({parameters.extradata, static_cast<std::size_t>(parameters.extradata_size)});
    return probed;
}

// ffprobe's facts of the first audio stream, by key.
std::map<std::string, std::string> ffprobe_stream(const std::filesystem::path& file) {
    const auto r = test::run_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> facts;
    // ffprobe prints key=value lines between section markers such as [STREAM], which have no '='
    // and are skipped. The split is at the first '=', so a value may contain more of them.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            facts[line.substr(0, eq)] = line.substr(eq + 1);
    return facts;
}

// ffprobe's bit depth: the decoder's sample precision, else the width the
// codec fixes.
std::optional<std::uint32_t> ffprobe_bit_depth(const std::map<std::string, std::string>& facts) {
    // The order matters: 24-bit samples can travel in a 32-bit format, and only the raw width
    // tells them apart. "N/A" and "0" both mean that nothing is stated, so the next key is tried.
    for (const char* key : {"bits_per_raw_sample", "bits_per_sample"}) {
        const auto found = facts.find(key);
        if (found != facts.end() && found->second != "N/A" && found->second != "0")
            return static_cast<std::uint32_t>(std::stoul(found->second));
    }
    return std::nullopt;
}

TEST(SourceBitDepth, AgreesWithFfprobeOnRealFiles) {
    test::TempDir dir;
    struct Case {
        const char* file;
        std::vector<std::string> encoding;
        std::optional<std::uint32_t> expected;
    };
    // The s32 and s32p rows expect 24, because these encoders store 24 bits from 32-bit samples.
    const Case cases[] = {
        {"alac16.m4a", {"-c:a", "alac", "-sample_fmt", "s16p"}, 16},
        {"alac24.m4a", {"-c:a", "alac", "-sample_fmt", "s32p"}, 24},
        {"flac16.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, 16},
        {"flac24.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, 24},
        {"s16.wav", {"-c:a", "pcm_s16le"}, 16},
        {"s24.wav", {"-c:a", "pcm_s24le"}, 24},
        {"s32.wav", {"-c:a", "pcm_s32le"}, 32},
        {"f32.wav", {"-c:a", "pcm_f32le"}, 32},
        {"s24.aiff", {"-c:a", "pcm_s24be"}, 24},
        {"lossy.mp3", {"-c:a", "libmp3lame"}, std::nullopt},
        // MP4 gives AAC a sample width of 16; it is no bit depth.
        {"lossy.m4a", {"-c:a", "aac"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.2", "-ac", "2"};
        // The encoding options go after the input and before the output path, as ffmpeg applies
        // options to the file that follows them.
        argv.insert(argv.end(), c.encoding.begin(), c.encoding.end());
        argv.push_back((dir / c.file).string());
        const auto made = test::run_process(argv);
        ASSERT_EQ(made.exit_code, 0) << made.err;

        const auto facts = ffprobe_stream(dir / c.file);
        const Probed ours = probe_with_ffmpeg(dir / c.file);
        // ffprobe is held to the table too, so a wrong expectation shows up as such and not as a
        // fault of source_bit_depth.
        EXPECT_EQ(ffprobe_bit_depth(facts), c.expected) << c.file;
        EXPECT_EQ(ours.bit_depth, c.expected) << c.file;
        if (ours.codec == AV_CODEC_ID_ALAC) {
            // Has to stop the test here, since the next lines dereference the configuration.
            ASSERT_TRUE(ours.alac) << c.file;
            EXPECT_EQ(ours.alac->bit_depth, c.expected) << c.file;
            // ffprobe's facts are text, so the numbers are turned into strings to compare.
            EXPECT_EQ(std::to_string(ours.alac->channels), facts.at("channels")) << c.file;
            EXPECT_EQ(std::to_string(ours.alac->sample_rate), facts.at("sample_rate")) << c.file;
        }
    }
}

}  // namespace
}  // namespace tavrelo::core::audio_metadata
