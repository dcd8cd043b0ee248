/*
 * Checks what is read from DSF and DFF files: format, duration, tags, covers and the errors for
 * bad headers. The tests build files in memory from a generated tone, often with one header field
 * altered, write them to a temporary directory and read them back through probe_audio_file or
 * read_dsd_file_info. Results are compared with known numbers and, in places, with ffprobe. The
 * last test skips the disk and walks DFF chunks in a string stream. ffmpeg, ffprobe and a Python
 * with mutagen have to be installed.
 */
#include "core/audio_metadata/file_format/dff.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/audio_metadata/audio_probe.hpp"
#include "support/dsd_files.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::audio_metadata::file_format {
namespace {

namespace fs = std::filesystem;
using tavrelo::test::DsdTone;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;

// This interpreter runs kTagScript, so mutagen has to be importable from it and not just from the
// first python3 on the path.
constexpr const char* kPython = "/usr/bin/python3";

// A failed command marks the test as failed but does not stop it: whatever was printed is still
// returned, and a caller that parses it may then throw.
std::string run(const std::vector<std::string>& argv) {
    auto r = run_process(argv);
    if (r.exit_code != 0) ADD_FAILURE() << argv[0] << " failed: " << r.err;
    return r.out;
}

// mutagen writes the ID3v2 tag into the DSF ("dsf") or DSDIFF ("dsdiff") file.
constexpr const char* kTagScript = R"PY(
import sys
from mutagen.id3 import TIT2, TPE1, TALB, TRCK, TXXX, APIC, TCOP
kind, path = sys.argv[1:3]
if kind == 'dsf':
    from mutagen.dsf import DSF as F
else:
    from mutagen.dsdiff import DSDIFF as F
f = F(path)
f.add_tags()
f.tags.add(TIT2(encoding=3, text='Tagged title'))
f.tags.add(TPE1(encoding=3, text='Tag artist'))
f.tags.add(TALB(encoding=3, text='Tag album'))
f.tags.add(TRCK(encoding=3, text='3/9'))
f.tags.add(TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', text='-6.50 dB'))
f.tags.add(APIC(encoding=3, mime='image/png', type=3, desc='front', data=b'\x89PNG\r\n\x1a\nfake'))
f.save()
)PY";

// The output options strip section markers and key names, which leaves the bare number for
// std::stod. Text that is not a number, such as "N/A", makes it throw.
double ffprobe_number(const fs::path& file, const std::string& entry) {
    auto out = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entry, "-of",
                    "default=noprint_wrappers=1:nokey=1", file.string()});
    return std::stod(out);
}

// Where the last packet ffmpeg reads from the file ends, in seconds.
double ffprobe_packet_end(const fs::path& file) {
    std::istringstream lines(run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                  "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()}));
    // Each line is "start,duration", so "1.5,0.25" ends at 1.75. Taking the maximum makes the
    // result independent of packet order, and no packets give 0.
    double end = 0;
    for (std::string line; std::getline(lines, line);) {
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        end = std::max(end, std::stod(line.substr(0, comma)) + std::stod(line.substr(comma + 1)));
    }
    return end;
}

// Returns the first match. A missing key gives an empty string, which fails a comparison with real
// text without a separate check.
std::string custom(const FileTagDetails& tags, const std::string& key) {
    for (const auto& [k, v] : tags.custom_tags)
        if (k == key) return v;
    return {};
}

TEST(DsdFileInfo, TaggedFilesAgreeWithFfprobeAndMutagen) {
    TempDir dir;
    DsdTone tone{.rate = 2822400, .channels = 2, .seconds = 2.0};
    // Both containers are made from the same channel data, so the expected audio facts are the
    // same for both rows.
    auto channels = test::sigma_delta_tone(tone);
    struct Case {
        std::string name;
        std::string kind;
        std::vector<std::uint8_t> bytes;
        AudioFormat format;
        std::uint32_t bits;
        std::uint32_t bitrate;
    };
    // The bit rate is in whole kbit/s, rounded down: 2822400 * 2 channels * 1 bit = 5644800 bit/s,
    // which gives 5644.
    std::vector<Case> cases{
        {"tone.DSF", "dsf", test::dsf_bytes(channels, tone.rate), AudioFormat::DSF, 1, 5644},
        {"tone.dff", "dsdiff", test::dff_bytes(channels, tone.rate), AudioFormat::DFF, 1, 5644},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / c.name;
        test::write_bytes(path, c.bytes);
        // mutagen changes the file in place, so this has to come after the write and before the
        // probe. The size check below compares with the tagged file.
        run({kPython, "-c", kTagScript, c.kind, path.string()});

        // Through the probe, as the import reads it.
        auto info = probe_audio_file(path.string(), {});
        EXPECT_EQ(info.audio_format, c.format);
        EXPECT_EQ(info.sample_rate, static_cast<std::uint32_t>(ffprobe_number(path, "stream=sample_rate")) * 8U);  // ffmpeg counts bytes
        EXPECT_EQ(info.channels, static_cast<std::uint64_t>(ffprobe_number(path, "stream=channels")));
        // ffmpeg counts a DSF's padded last block as audio.
        EXPECT_NEAR(info.duration, ffprobe_number(path, "format=duration"), 0.02);
        // The tight bound shows that padding is left out. Two seconds are 705600 bytes per
        // channel, which fill 173 blocks of 4096 bytes; counting whole blocks would give about
        // 2.0085 s, which only the looser ffprobe bound above lets through.
        EXPECT_NEAR(info.duration, 2.0, 1e-6);
        EXPECT_EQ(info.bits_per_sample, c.bits);
        EXPECT_EQ(info.bitrate, c.bitrate);
        EXPECT_EQ(info.file_size, fs::file_size(path));
        EXPECT_EQ(info.path, path.string());
        EXPECT_EQ(info.tags.title, "Tagged title");
        EXPECT_EQ(info.tags.artist, "Tag artist");
        EXPECT_EQ(info.tags.album, "Tag album");
        EXPECT_EQ(info.tags.track_number, 3);
        EXPECT_EQ(info.tags.total_tracks, 9);
        // Stops the test before the image is indexed if the list is empty.
        ASSERT_EQ(info.tags.attached_images.size(), 1U);
        EXPECT_EQ(info.tags.attached_images[0].mime_type, "image/png");
        EXPECT_TRUE(info.tags.attached_images[0].image_src.starts_with("data:image/png;base64,"));
        // The play path's replay gain comes from the custom tags: a DFF's
        // ID3 chunk gives every field, as a DSF's tag does.
        EXPECT_EQ(custom(info.tags, "REPLAYGAIN_TRACK_GAIN"), "-6.50 dB");
    }
}

TEST(DsdFileInfo, DffEditedMasterFolderCoverAndTitleFromName) {
    TempDir dir;
    auto channels = test::sigma_delta_tone({.rate = 5644800, .channels = 1, .seconds = 0.25});
    test::DffLayout layout;
    // The second, empty DIAR comes after the filled one on purpose: a reader that simply kept the
    // last text would lose the artist.
    layout.diin = {{"DITI", "Master title"}, {"DIAR", "Master artist"}, {"DICP", "(c) 2026"}, {"DIAR", ""}};
    test::write_bytes(dir / "master.dff", test::dff_bytes(channels, 5644800, layout));
    test::write_bytes(dir / "plain.dsf", test::dsf_bytes(channels, 5644800));
    {
        // The temporary stream is destroyed at the end of the statement, so the cover is flushed
        // and closed before the files are read.
        std::ofstream(dir / "folder.png", std::ios::binary) << "\x89PNG\r\n\x1a\ncover";
    }

    auto master = read_dsd_file_info((dir / "master.dff").string());
    EXPECT_EQ(master.tags.title, "Master title");
    EXPECT_EQ(master.tags.artist, "Master artist");  // an empty text overrides nothing
    EXPECT_EQ(master.tags.copyright, "(c) 2026");
    EXPECT_EQ(master.channels, 1U);
    EXPECT_EQ(master.sample_rate, 5644800U);
    EXPECT_NEAR(master.duration, 0.25, 1e-6);

    // This file is written without any tag, so the title falls back to the file name without its
    // extension and the image comes from folder.png beside it.
    auto plain = read_dsd_file_info((dir / "plain.dsf").string());
    EXPECT_EQ(plain.tags.title, "plain");
    ASSERT_EQ(plain.tags.attached_images.size(), 1U);
    EXPECT_EQ(plain.tags.attached_images[0].mime_type, "image/png");
    EXPECT_EQ(plain.tags.attached_images[0].image_type, entity::ImageType{3});
}

TEST(DsdFileInfo, BadHeadersGiveTheirErrors) {
    TempDir dir;
    auto channels = test::sigma_delta_tone({.rate = 2822400, .channels = 2, .seconds = 0.05});
    // Each call starts from a default layout and changes only what the edit touches, so a case
    // fails for the one reason it names.
    auto dsf = [&](std::function<void(test::DsfLayout&)> edit) {
        test::DsfLayout layout;
        edit(layout);
        return test::dsf_bytes(channels, 2822400, layout);
    };
    auto dff = [&](std::function<void(test::DffLayout&)> edit) {
        test::DffLayout layout;
        edit(layout);
        return test::dff_bytes(channels, 2822400, layout);
    };
    // A real file of another format serves as the wrong content for both extensions.
    auto flac = dir / "tone.flac";
    run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=0.1", flac.string()});
    std::ifstream in(flac, std::ios::binary);
    // The empty braces make the end-of-stream iterator, so the whole file is read.
    std::vector<std::uint8_t> flac_bytes((std::istreambuf_iterator<char>(in)), {});
    auto short_header = dsf([](auto&) {});
    // 40 bytes keep the 28-byte DSD chunk and the first 12 of the 52 bytes of the fmt chunk. The
    // magic still passes and the read after it runs out, which is why the kind is Io and not
    // InvalidHeader.
    short_header.resize(40);

    using Kind = AudioMetadataError::Kind;
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        Kind kind;
        std::string what;
    };
    // The extension picks the reader: the same FLAC bytes miss the DSF magic in one row and the
    // DFF magic in another, and valid DSF bytes named .wav are refused as an unsupported format.
    // The numbers in the messages are ASCII codes, so 102, 76, 97, 67 is "fLaC". "DST  not" has
    // two spaces because the compression name itself ends in one.
    std::vector<Case> cases{
        {"flac.dsf", flac_bytes, Kind::InvalidHeader,
         "Invalid header: Expected DSF magic [68, 83, 68, 32], got [102, 76, 97, 67]"},
        {"fmt40.dsf", dsf([](auto& l) { l.fmt_size = 40; }), Kind::InvalidHeader,
         "Invalid header: Expected fmt chunk size 52, got 40"},
        {"id1.dsf", dsf([](auto& l) { l.format_id = 1; }), Kind::InvalidHeader,
         "Invalid header: Unsupported DSF format ID 1 (only raw DSD = 0 is handled)"},
        {"short.dsf", short_header, Kind::Io, "I/O error: failed to fill whole buffer"},
        {"dst.dff", dff([](auto& l) { l.compression = "DST "; }), Kind::InvalidTags,
         "Invalid tags: DFF compression DST  not supported (only raw DSD)"},
        {"dstchunk.dff", dff([](auto& l) { l.sound_chunk = false, l.dst_chunk = true; }), Kind::InvalidTags,
         "Invalid tags: DFF: DST-compressed audio not supported"},
        {"nosound.dff", dff([](auto& l) { l.sound_chunk = false; }), Kind::InvalidHeader,
         "Invalid header: DFF: missing DSD audio chunk"},
        {"flac.dff", flac_bytes, Kind::InvalidHeader,
         "Invalid header: Expected DFF magic [70, 82, 77, 56], got [102, 76, 97, 67]"},
        {"tone.wav", dsf([](auto&) {}), Kind::UnsupportedFormat, "Unsupported format: Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_bytes(dir / c.name, c.bytes);
        try {
            read_dsd_file_info((dir / c.name).string());
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test through gtest.
            ADD_FAILURE() << "no error";
        } catch (const AudioMetadataError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
}

// A file cut short (a download or a copy stopped midway) or a header that
// claims more samples than follow: the duration is what the data holds, as
// ffmpeg finds by reading the packets.
TEST(DsdFileInfo, DurationIsWhatTheDataHoldsWhenTheHeaderClaimsMore) {
    TempDir dir;
    const std::uint32_t rate = 2822400;
    auto channels = test::sigma_delta_tone({.rate = rate, .channels = 2, .seconds = 2.0});
    auto dsf = test::dsf_bytes(channels, rate);
    auto dff = test::dff_bytes(channels, rate);
    auto claims = dsf;
    // The sample count is the 8-byte little-endian field 36 bytes into the fmt chunk, which
    // follows the 28-byte DSD chunk. It now claims 20 seconds while 2 seconds of data follow.
    for (int i = 0; i < 8; ++i) claims[28 + 36 + i] = static_cast<std::uint8_t>((rate * 20ULL) >> (8 * i));
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        double seconds;
    };
    // 92 is 28 + 52 + 12, the DSD chunk, the fmt chunk and the header of the data chunk. What
    // remains is 100 * 4096 * 8 = 3276800 samples per channel, about 1.161 s.
    const std::size_t dsf_cut = 92 + 100 * 4096 * 2;  // the header and 100 whole blocks per channel
    const std::size_t dff_cut = dff.size() / 4;
    // The sound chunk (last in the form) claims ten times the bytes the
    // form and the file hold.
    auto lying = dff;
    // Counted back from the end of the file: the samples of both channels, then the chunk header
    // of a 4-byte name and an 8-byte size.
    const std::size_t sound_head = dff.size() - channels[0].size() * 2 - 12;
    // DFF sizes are big-endian, so the high byte goes first, unlike in the DSF case above. The
    // true size is twice the channel's bytes, so a factor of 20 claims ten times that.
    for (int i = 0; i < 8; ++i)
        lying[sound_head + 4 + i] = static_cast<std::uint8_t>((channels[0].size() * 20ULL) >> (8 * (7 - i)));
    // The "claims" row rounds up to whole blocks: 705600 bytes become 173 * 4096 = 708608, or
    // about 2.0085 s. The last row has 0.0 as a placeholder until it is set below.
    std::vector<Case> cases{
        {"cut.dsf", {dsf.begin(), dsf.begin() + dsf_cut}, 100.0 * 4096 * 8 / rate},
        {"lying.dff", lying, channels[0].size() * 8.0 / rate},
        // Its data chunk ends with the padding of the last block.
        {"claims.dsf", claims, (channels[0].size() + 4095) / 4096 * 4096 * 8.0 / rate},
        {"cut.dff", {dff.begin(), dff.begin() + dff_cut}, 0.0},
    };
    // The DFF sound chunk's data starts after its 12-byte header, at the
    // end of the PROP chunk: the bytes past it, split between the channels.
    cases[3].seconds = static_cast<double>(dff_cut - (dff.size() - channels[0].size() * 2)) / 2 * 8 / rate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / c.name;
        test::write_bytes(path, c.bytes);
        auto info = probe_audio_file(path.string(), {});
        EXPECT_NEAR(info.duration, c.seconds, 0.001);
        EXPECT_NEAR(info.duration, ffprobe_packet_end(path), 0.02);
    }
}

// An ID3v2.3 tag holding one TIT2 frame; `declared` replaces the size in
// its header when given.
std::vector<std::uint8_t> id3_title_tag(const std::string& title, std::optional<std::uint32_t> declared = {}) {
    // The size covers the text and the encoding byte before it, but not the 10-byte frame header:
    // "Declared" has 8 letters, so it is 9. Only the lowest size byte is filled, so titles have to
    // stay under 255 bytes.
    std::vector<std::uint8_t> frame = {'T', 'I', 'T', '2', 0, 0, 0, static_cast<std::uint8_t>(title.size() + 1), 0, 0, 0};
    frame.insert(frame.end(), title.begin(), title.end());
    const std::uint32_t size = declared.value_or(static_cast<std::uint32_t>(frame.size()));
    std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
    // The tag size is stored with 7 bits per byte, high part first. A declared 1 << 20 becomes 0,
    // 64, 0, 0, since 64 * 16384 = 1048576.
    for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

TEST(DsdFileInfo, DsfTagIsReadForTheSizeItDeclares) {
    TempDir dir;
    auto channels = test::sigma_delta_tone({.rate = 2822400, .channels = 2, .seconds = 0.05});
    test::DsfLayout trailing;
    trailing.id3 = id3_title_tag("Declared");
    trailing.id3.insert(trailing.id3.end(), 4096, 0xEE);  // bytes after the tag are not part of it
    test::write_bytes(dir / "trailing.dsf", test::dsf_bytes(channels, 2822400, trailing));
    EXPECT_EQ(read_dsd_file_info((dir / "trailing.dsf").string()).tags.title, "Declared");

    test::DsfLayout longer;
    longer.id3 = id3_title_tag("Short", 1u << 20);  // declares 1 MiB, holds a few bytes
    test::write_bytes(dir / "longer.dsf", test::dsf_bytes(channels, 2822400, longer));
    // A tag that ends before its declared size has to be reported as Truncated, not read as far as
    // it goes.
    try {
        read_dsd_file_info((dir / "longer.dsf").string());
        ADD_FAILURE() << "no error";
    } catch (const AudioMetadataError& e) {
        EXPECT_EQ(e.kind(), AudioMetadataError::Kind::Truncated);
        EXPECT_EQ(std::string(e.what()), "File truncated unexpectedly");
    }
}

// The size is written as given and not taken from the data, so a test can make a chunk lie about
// its length. Pad bytes are up to the caller.
std::string be_chunk(const std::string& id, std::uint64_t size, const std::string& data) {
    std::string out = id;
    for (int i = 7; i >= 0; --i) out += static_cast<char>(size >> (8 * i));
    return out + data;
}

TEST(DffChunks, WalkerPadsOddSizesAndStopsAtAnOverflowingChunk) {
    // An odd chunk is followed by its pad byte; the third chunk claims more
    // than the form holds: logged, and the list ends before it.
    std::string body = be_chunk("AAAA", 3, std::string("abc") + '\0') + be_chunk("BBBB", 2, "xy") +
                       be_chunk("CCCC", 1000, "short");
    std::string form = "FRM8";
    // The form size counts the 4-byte "DSD " type and the body, but not the 12 bytes of name and
    // size before them.
    std::uint64_t size = body.size() + 4;
    for (int i = 7; i >= 0; --i) form += static_cast<char>(size >> (8 * i));
    form += "DSD " + body;
    std::istringstream file(form);
    // Has to exist before the walk starts in order to catch its warning.
    test::LogCapture log;
    auto chunks = read_dff_form(file);
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_TRUE(is_chunk(chunks[0].chunk_id, "AAAA"));
    // The form header and type take 16 bytes and the first chunk header 12, so the data starts at
    // 28. Its 3 bytes and the pad end at 32, and another 12-byte header puts the second chunk's
    // data at 44. Without the pad it would be 43.
    EXPECT_EQ(chunks[0].data_offset, 28U);
    EXPECT_EQ(chunks[0].data_size, 3U);
    EXPECT_TRUE(is_chunk(chunks[1].chunk_id, "BBBB"));
    EXPECT_EQ(chunks[1].data_offset, 44U);
    // The third chunk starts at 44 + 2 = 46. The body is 47 bytes, so size is 51 and the form ends
    // at 51 + 12 = 63, far short of the 1000 bytes claimed. The comparison also requires that this
    // is the only message.
    EXPECT_EQ(log.messages("tavrelo_lib::core::audio_metadata::file_format::dff"),
              std::vector<std::string>{"DFF: chunk CCCC at 46 declares size 1000 that overflows form end " +
                                       std::to_string(size + 12)});

    // The explicit length of 16 is needed because the size field holds zero bytes, at which a
    // plain C string would end.
    std::istringstream wrong_type(std::string("FRM8\0\0\0\0\0\0\0\4WAVE", 16));
    try {
        read_dff_form(wrong_type);
        ADD_FAILURE() << "no error";
    } catch (const AudioMetadataError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid header: Expected FORM type 'DSD ', got [87, 65, 86, 69]");
    }
}

}  // namespace
}  // namespace tavrelo::core::audio_metadata::file_format
