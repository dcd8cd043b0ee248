/*
 * Checks three conversions against tables of inputs and expected results: a path to its format, a
 * format to its text, and a DSD sample rate to its label. No file is opened, so the paths need not
 * exist.
 */
#include "core/audio_metadata/audio_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrelo::core::audio_metadata {
namespace {

TEST(FormatFromExtension, NamesTheFormatOfTheLastComponent) {
    struct Case {
        std::string path;
        AudioFormat expected;
    };
    // Letter case is ignored, and only what follows the last dot of the last component counts, so
    // archive.tar.flac is FLAC. A leading dot starts a hidden name, not an extension: .flac gives
    // Unknown, .hidden.flac gives FLAC. DSF, DFF, AIFF and ALAC exist as formats, yet their
    // extensions give Unknown here.
    const Case cases[] = {
        {"/music/Track.FLAC", AudioFormat::FLAC},
        {"song.Mp3", AudioFormat::MP3},
        {"a.OGA", AudioFormat::OGG},
        {"x.opus", AudioFormat::OGG},
        {"x.ogg", AudioFormat::OGG},
        {"x.m4a", AudioFormat::AAC},
        {"x.MP4", AudioFormat::AAC},
        {"x.aac", AudioFormat::AAC},
        {"x.wav", AudioFormat::WAV},
        {"archive.tar.flac", AudioFormat::FLAC},
        {".hidden.flac", AudioFormat::FLAC},
        {"/music/album.flac/", AudioFormat::FLAC},  // trailing separators are not a component
        {"/music/album.flac/.", AudioFormat::FLAC},
        // No extension, or one that names nothing here.
        {".flac", AudioFormat::Unknown},
        {"README", AudioFormat::Unknown},
        {"song.", AudioFormat::Unknown},
        {"", AudioFormat::Unknown},
        {"/", AudioFormat::Unknown},
        {"/music/..", AudioFormat::Unknown},
        {"..", AudioFormat::Unknown},
        {"x.dsf", AudioFormat::Unknown},
        {"x.dff", AudioFormat::Unknown},
        {"x.aiff", AudioFormat::Unknown},
        {"x.aif", AudioFormat::Unknown},
        {"x.alac", AudioFormat::Unknown},
        {"x.m4b", AudioFormat::Unknown},
        {"x.flac2", AudioFormat::Unknown},
        {"x.fl\xFF" "c", AudioFormat::Unknown},
        {"x.FLAĆ", AudioFormat::Unknown},  // only ASCII letters are folded
        // Only "/" separates: "\" belongs to the file name on Linux.
        {"a.b/file", AudioFormat::Unknown},
        {"a.b\\file", AudioFormat::Unknown},  // the name "a.b\file" has the extension "b\file"
        {"dir.x\\song.mp3", AudioFormat::MP3},
        {"song.mp3\\", AudioFormat::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_from_extension(c.path), c.expected) << c.path;
}

TEST(AudioFormat, TextForms) {
    const std::pair<AudioFormat, std::string_view> cases[] = {
        {AudioFormat::MP3, "MP3"}, {AudioFormat::FLAC, "FLAC"}, {AudioFormat::OGG, "OGG"},
        {AudioFormat::ALAC, "ALAC"}, {AudioFormat::AAC, "AAC"}, {AudioFormat::DFF, "DFF"},
        {AudioFormat::DSF, "DSF"}, {AudioFormat::WAV, "WAV"}, {AudioFormat::AIFF, "AIFF"},
        {AudioFormat::Unknown, "Unknown"},
    };
    for (const auto& [format, text] : cases)
        EXPECT_EQ(to_text(format), text);
}

TEST(DsdRateLabel, NamesTheMultipleOfItsBase) {
    struct Case {
        std::uint32_t rate;
        std::string label;
    };
    // The short label needs an exact multiple of 44100 or 48000: 2822400 is 64 × 44100, while
    // 2822401 falls back to the rate in Hz. Zero is a multiple of both and gets the plain form
    // without a base. The last row is the largest 32-bit value, which is no multiple of either.
    const Case cases[] = {
        {64 * 44100, "DSD64"},
        {128 * 44100, "DSD128"},
        {512 * 44100, "DSD512"},
        {64 * 48000, "DSD64 (48k base)"},
        {160 * 44100, "DSD160"},  // also 147 × 48000: the 44.1 kHz form wins
        {0, "DSD0"},
        {2'822'401, "DSD 2822401 Hz"},
        {4'294'967'295u, "DSD 4294967295 Hz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dsd_rate_label(c.rate), c.label) << c.rate;
}

}  // namespace
}  // namespace tavrelo::core::audio_metadata
