#pragma once
// What the audio file probe reports about one file: its stream facts, its
// tags and its pictures. Playback, the library import, the tag editor and
// the file-opening commands all take this one record.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/enum.hpp>

#include "entity/audio_format.hpp"
#include "entity/record/record.hpp"
#include "entity/tag_edit.hpp"

namespace tavrelo::entity {

BOOST_DESCRIBE_ENUM(AudioFormat, MP3, FLAC, OGG, ALAC, AAC, DFF, DSF, WAV, AIFF, Unknown)
TAVRELO_ENUM(AudioFormat, .style = kAsNamed)

// The facts of one audio file as the file reader found them.
struct TrackFormatInfo {
    std::string path;
    AudioFormat audio_format = AudioFormat::Unknown;
    std::uint64_t file_size = 0;
    float duration = 0.0F;  // seconds; 0 when unknown; a non-finite value is written as null
    std::uint32_t bits_per_sample = 0;  // 0 when the stream states none
    std::uint32_t bitrate = 0;          // kbit/s; 0 when unknown
    std::uint32_t sample_rate = 0;
    std::uint64_t channels = 0;
    std::optional<std::uint32_t> track_id;  // the container's id of the track read
    FileTagDetails tags;
};
BOOST_DESCRIBE_STRUCT(TrackFormatInfo, (),
                      (path, audio_format, file_size, duration, bits_per_sample, bitrate, sample_rate, channels,
                       track_id, tags))
TAVRELO_RECORD(TrackFormatInfo)

}  // namespace tavrelo::entity
