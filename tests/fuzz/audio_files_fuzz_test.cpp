// The audio probe, the tag editor's reader and the tag writers on mutated
// small files, under the mutation driver: the seeds are short tones made by ffmpeg (MP3 with an
// ID3v2 tag, FLAC, Ogg Vorbis, Opus, MP4 AAC, WAV) and by the DSD writer of
// the tests (DSF, DFF). The first byte of an input picks the file name's
// extension, since the probe chooses its reader by it; the rest is the file.

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "core/tag_editor/editable_tags.hpp"
#include "fuzz/mutation_driver.hpp"
#include "support/dsd_files.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test::fuzz {
namespace {

constexpr std::array<std::string_view, 8> kAudioFuzzExtensions = {"mp3", "flac", "ogg", "opus", "m4a", "wav", "dsf", "dff"};

const TempDir& audio_fuzz_dir() {
    static const TempDir dir;  // kept for the whole run
    return dir;
}

std::string audio_fuzz_file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One seed per extension, in the table's order; a format this ffmpeg cannot
// write is left out.
std::vector<std::string> audio_fuzz_seeds() {
    av_log_set_level(AV_LOG_QUIET);  // every mutated file is broken on purpose
    const TempDir& dir = audio_fuzz_dir();
    const std::vector<std::string> tags = {"-metadata", "title=Titre été", "-metadata", "artist=Artiste",
                                           "-metadata", "album=Album",     "-metadata", "track=3/12"};
    const std::array<std::vector<std::string>, 6> encoders = {{
        {"-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "3"},
        {"-c:a", "flac"},
        {"-c:a", "libvorbis", "-q:a", "0"},
        {"-c:a", "libopus", "-b:a", "16k"},
        {"-c:a", "aac", "-b:a", "24k"},
        {"-c:a", "pcm_s16le", "-ar", "8000"},
    }};
    std::vector<std::string> seeds;
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        const auto file = dir / ("seed." + std::string(kAudioFuzzExtensions[i]));
        std::vector<std::string> args = encoders[i];
        args.insert(args.end(), tags.begin(), tags.end());
        args.insert(args.end(), {"-ac", "1"});
        if (make_audio(file, args, "sine=frequency=440:duration=0.1"))
            seeds.push_back(static_cast<char>(i) + audio_fuzz_file_bytes(file));
    }
    const DsdChannels tone = sigma_delta_tone({.channels = 2, .seconds = 0.005});
    const auto dsf = dsf_bytes(tone, 2822400, {.block_size = 256});
    const auto dff = dff_bytes(tone, 2822400);
    seeds.push_back(char{6} + std::string(dsf.begin(), dsf.end()));
    seeds.push_back(char{7} + std::string(dff.begin(), dff.end()));
    return seeds;
}

// Thrown (it is no std::exception, so the driver counts a finding) when a
// refused write changed the file, or a write made a file the probe read
// unreadable.
struct TagWriteBrokeFile {};

// The input written to a file named by its first byte; empty for an empty input.
std::string audio_fuzz_write_input(std::string_view input, std::string_view stem) {
    if (input.empty()) return {};
    const auto extension = kAudioFuzzExtensions[static_cast<unsigned char>(input[0]) % kAudioFuzzExtensions.size()];
    const std::string path = (audio_fuzz_dir() / (std::string(stem) + "." + std::string(extension))).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(input.data() + 1, static_cast<std::streamsize>(input.size() - 1));
    return path;
}

bool audio_fuzz_probes(const std::string& path) {
    try {
        (void)core::audio_metadata::probe_audio_file(path, {.light = true, .folder_cover = false});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<FuzzTarget> audio_fuzz_targets() {
    return {
        {"audio_probe",
         [](std::string_view input) {
             const std::string path = audio_fuzz_write_input(input, "entrée");
             if (path.empty()) return std::string("vide");
             std::string shape = std::filesystem::path(path).extension().string();
             try {
                 const auto info = core::audio_metadata::probe_audio_file(path, {.light = false, .folder_cover = false});
                 shape += " " + std::to_string(info.channels) + " " + std::to_string(info.sample_rate / 1000) +
                          (info.tags.title ? " titre" : "");
             } catch (const std::exception& e) {
                 shape += " refus " + std::string(e.what()).substr(0, 16);
             }
             const auto editable = core::tag_editor::read_editable_tags(path);
             return shape + (std::holds_alternative<std::string>(editable) ? " -" : " tags");
         },
         audio_fuzz_seeds(),
         {"ID3", std::string("\x03\0\0", 3), std::string("\x7f\x7f\x7f\x7f", 4), "TIT2", "APIC", "fLaC",
          std::string("\x04\0\0\x22", 4), "OggS", "\x01vorbis", "OpusHead", "OpusTags", "ftyp", "moov", "mdat",
          "udta", "ilst", "RIFF", "WAVE", "fmt ", "data", "DSD ", "fmt ", "FRM8", "DSD ", "PROP", "SND ", "DIIN",
          std::string("\xff\xff\xff\xff", 4), std::string("\0\0\0\0", 4), "\xff\xfb"}},
        {"tag_writers",
         [](std::string_view input) {
             namespace inj = core::audio_metadata::injector;
             static const inj::PreparedTagEdit edit = [] {
                 entity::TagEditPayload payload;
                 payload.title = "Nouveau titre été";
                 payload.artist = "Autre artiste";
                 return inj::prepare_tag_edit(payload);
             }();
             const std::string path = audio_fuzz_write_input(input, "écrit");
             if (path.empty()) return std::string("vide");
             const bool probed = audio_fuzz_probes(path);
             try {
                 inj::inject_tags(path, edit);
             } catch (const inj::InjectError& e) {
                 if (audio_fuzz_file_bytes(path) != input.substr(1)) throw TagWriteBrokeFile{};
                 return std::string("refus ") + std::to_string(static_cast<int>(e.kind()));
             }
             if (probed && !audio_fuzz_probes(path)) throw TagWriteBrokeFile{};
             return std::string(probed ? "écrit lu" : "écrit");
         },
         audio_fuzz_seeds(),
         {"ID3", std::string("\x03\0\0", 3), std::string("\x04\0\0", 3), std::string("\x7f\x7f\x7f\x7f", 4),
          std::string("\0\0\x10\0", 4), "TIT2", "TPE1", "APIC", "fLaC", std::string("\x04\0\0\x22", 4),
          std::string("\x81\0\0\x04", 4), "ftyp", "moov", "udta", "meta", "ilst", "free", "mdat", "stco", "co64",
          "DSD ", "fmt ", "data", "FRM8", "PROP", "SND ", "ID3 ", std::string("\xff\xff\xff\xff", 4),
          std::string("\0\0\0\0", 4)}},
    };
}

class AudioFileParserFuzz : public ::testing::TestWithParam<std::string> {};

TEST_P(AudioFileParserFuzz, MutatedFilesEndWithoutFinding) { run_named_target(audio_fuzz_targets(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Targets, AudioFileParserFuzz, ::testing::Values("audio_probe", "tag_writers"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tavrelo::test::fuzz
