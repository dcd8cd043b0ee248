#pragma once
// Queue, history and liked-track records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

using record::Timestamp;

// One entry of a profile's persistent queue. Rows use the snake_case column
// names; JSON, both ways, the camelCase keys (`queueId`, `profilId`). The
// stored row keeps what the interface sent: only the queue's read fills
// gaps from the file cache.
struct QueueTrack {
    std::string queue_id;
    std::int64_t profil_id = 0;
    std::int32_t position = 0;
    std::string path;
    std::string title;
    std::optional<std::string> artist;
    std::optional<double> duration;
    std::optional<std::string> cover;
};
BOOST_DESCRIBE_STRUCT(QueueTrack, (), (queue_id, profil_id, position, path, title, artist, duration, cover))
TAVRELO_RECORD(QueueTrack, .forms = kRow | kJsonIn | kJsonOut, .keys = kCamelCase)

// What the library knows of one file, for filling the gaps of queue
// entries: one row per path, from the file, track, cache and album rows.
struct TrackRecordByPath {
    std::string path;
    std::optional<std::string> track_id;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<double> duration;
    std::optional<std::string> thumbnail_path;
};
BOOST_DESCRIBE_STRUCT(TrackRecordByPath, (), (path, track_id, title, artist, duration, thumbnail_path))
TAVRELO_RECORD(TrackRecordByPath, .forms = kRow)

// The answer of `get_queue`.
struct QueueState {
    std::int64_t profil_id = 0;
    std::int32_t current_index = -1;
    bool is_shuffled = false;
    std::string repeat_mode = "off";
    std::vector<QueueTrack> tracks;
};
BOOST_DESCRIBE_STRUCT(QueueState, (), (profil_id, current_index, is_shuffled, repeat_mode, tracks))
TAVRELO_RECORD(QueueState, .forms = kRow | kJsonOut, .keys = kCamelCase, .not_columns = "tracks")

// One entry of the play history, joined by path with the file cache.
struct RecentFile {
    std::int64_t id = 0;
    std::optional<std::int64_t> library_cache_id;
    std::string path;
    Timestamp last_played_at{};
    double last_position = 0.0;
    std::int64_t play_count = 0;
    std::optional<std::int64_t> cache_id;
    std::optional<std::string> cache_path;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::int64_t> track_number;
    std::optional<std::int64_t> disc_number;
    std::optional<double> duration;
    std::optional<std::int64_t> bitrate;
    std::optional<std::int64_t> bits_per_sample;
    std::optional<std::int64_t> sample_rate;
    std::optional<std::int64_t> channels;
    std::optional<std::string> audio_format;
    std::optional<std::string> mime_type;
    std::optional<std::int64_t> file_size;
    std::optional<std::string> extra_tags;
    std::optional<std::string> thumbnail_path;
    std::optional<Timestamp> last_scanned_at;
    bool liked = false;
};
BOOST_DESCRIBE_STRUCT(RecentFile, (),
                      (id, library_cache_id, path, last_played_at, last_position, play_count, cache_id, cache_path,
                       title, artist, album, album_artist, year, genre, track_number, disc_number, duration, bitrate,
                       bits_per_sample, sample_rate, channels, audio_format, mime_type, file_size, extra_tags,
                       thumbnail_path, last_scanned_at, liked))
TAVRELO_RECORD(RecentFile, .forms = kRow | kJsonOut)

// One liked track, joined with the cache row the like points to (the
// statement selects `track_liked.created_at AS liked_at`).
struct LikedTrack {
    std::int64_t id = 0;
    Timestamp liked_at{};
    std::string path;
    std::optional<std::int64_t> library_cache_id;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<double> duration;
    std::optional<std::string> thumbnail_path;
    std::optional<std::uint32_t> bits_per_sample;
    std::optional<std::string> audio_format;
    std::optional<std::string> mime_type;
};
BOOST_DESCRIBE_STRUCT(LikedTrack, (),
                      (id, liked_at, path, library_cache_id, title, artist, album, duration, thumbnail_path,
                       bits_per_sample, audio_format, mime_type))
TAVRELO_RECORD(LikedTrack, .forms = kRow | kJsonOut)

}  // namespace tavrelo::entity
