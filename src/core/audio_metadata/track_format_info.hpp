#pragma once
// What the audio file probe reports about one file: its stream facts, its
// tags and its pictures. Plain records; their JSON forms are written where
// the records are exchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/audio_metadata/audio_format.hpp"

namespace tavrelo::core::audio_metadata {

// One picture of a file.
struct AttachedImage {
    std::uint8_t image_type = 0;  // ID3 picture type number (3 front cover, 4 back cover…)
    std::string image_src;        // "data:<mime>;base64,<data>", or empty when not asked for
    std::string mime_type;        // "image/unknown" when the file declares none
    std::optional<std::string> description;
    std::vector<std::uint8_t> data;  // the picture bytes; never sent as JSON
};

// The full tag view of one file.
struct FileTagDetails {
    std::optional<std::string> id3_version;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> year;
    std::optional<std::string> comment;
    std::optional<std::uint16_t> track_number;
    std::optional<std::string> genre;
    std::optional<double> rating;  // stars, 0 to 5 in steps of 0.5
    std::optional<std::string> album_artist;
    std::optional<std::string> composer;
    std::optional<std::string> original_artist;
    std::optional<std::string> part_of_set;
    std::optional<std::string> publisher;
    std::optional<std::string> encoded_by;
    std::optional<std::string> encoding_settings;
    std::optional<std::string> bpm;
    std::optional<std::uint32_t> duration;
    std::optional<std::string> language;
    std::optional<std::string> media_type;
    std::optional<std::string> file_type;
    std::optional<std::string> copyright;
    std::optional<std::string> internet_radio_station_name;
    std::optional<std::string> internet_radio_station_owner;
    std::optional<std::string> conductor;
    std::optional<std::string> lyricist;
    std::optional<std::string> remix_artist;
    std::optional<std::string> arranged_by;
    std::optional<std::string> interpreted_by;
    std::optional<std::string> mood;
    std::optional<std::string> isrc;
    std::optional<std::uint16_t> disc_number;
    std::optional<std::uint16_t> total_discs;
    std::optional<bool> compilation;
    std::optional<std::string> subtitle;
    std::optional<std::string> key;
    std::optional<std::uint16_t> total_tracks;
    std::optional<std::string> lyrics;
    std::optional<std::string> unsynchronised_lyrics;
    std::optional<std::string> official_audio_source_url;
    std::optional<std::string> official_audio_file_url;
    std::optional<std::string> official_artist_url;
    std::optional<std::string> payment_url;
    std::optional<std::string> publisher_url;
    // (key, value) pairs in tag order; one key may occur several times.
    std::vector<std::pair<std::string, std::string>> custom_tags;
    std::vector<AttachedImage> attached_images;
};

// The facts of one audio file.
struct TrackFormatInfo {
    std::string path;
    AudioFormat audio_format = AudioFormat::Unknown;
    std::uint64_t file_size = 0;     // bytes
    float duration = 0;              // seconds; 0 when unknown
    std::uint32_t bits_per_sample = 0;  // 0 when the codec declares none
    std::uint32_t bitrate = 0;       // kbit/s; 0 when unknown
    std::uint32_t sample_rate = 0;   // Hz
    std::uint64_t channels = 0;
    std::optional<std::uint32_t> track_id;  // the container's identifier of the track read
    FileTagDetails tags;
};

}  // namespace tavrelo::core::audio_metadata
