#pragma once
// Internet-radio and podcast-directory records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

// One playable stream of a station.
struct StreamVariant {
    std::string stream_url;
    std::optional<std::string> codec;
    std::optional<std::uint32_t> bitrate;
    bool reduced_quality = false;
};
BOOST_DESCRIBE_STRUCT(StreamVariant, (), (stream_url, codec, bitrate, reduced_quality))
TAVRELO_RECORD(StreamVariant, .forms = kJsonIn | kJsonOut)

// One station as the directory or a pasted address describes it. Input may
// leave `variants` out (also as the last value of the array form).
struct RadioResult {
    std::optional<std::string> uuid;
    std::string name;
    std::string stream_url;
    std::optional<std::string> homepage;
    std::optional<std::string> favicon;
    std::optional<std::string> country_code;
    std::vector<std::string> tags;
    std::optional<std::string> codec;
    std::optional<std::uint32_t> bitrate;
    bool reduced_quality = false;
    std::vector<StreamVariant> variants;
};
BOOST_DESCRIBE_STRUCT(RadioResult, (),
                      (uuid, name, stream_url, homepage, favicon, country_code, tags, codec, bitrate,
                       reduced_quality, variants))
TAVRELO_RECORD(RadioResult, .forms = kJsonIn | kJsonOut, .defaulted = "variants")

// One recently played station of a profile (`radio_recent`); `tags` is the
// stored comma-separated text and `played_at` the stored time text.
struct RecentRadio {
    std::int64_t id = 0;
    std::optional<std::string> uuid;
    std::string name;
    std::string stream_url;
    std::optional<std::string> homepage;
    std::optional<std::string> favicon_url;
    std::optional<std::string> logo_path;
    std::optional<std::string> country_code;
    std::string tags;
    std::optional<std::string> codec;
    std::optional<std::int64_t> bitrate;
    bool reduced_quality = false;
    std::string played_at;
};
BOOST_DESCRIBE_STRUCT(RecentRadio, (),
                      (id, uuid, name, stream_url, homepage, favicon_url, logo_path, country_code, tags, codec,
                       bitrate, reduced_quality, played_at))
TAVRELO_RECORD(RecentRadio, .forms = kRow | kJsonOut)

// One title heard on a station, with the logo of the profile's recent entry
// for the same stream.
struct RadioTitle {
    std::int64_t id = 0;
    std::string station;
    std::string stream_url;
    std::string title;
    std::string played_at;
    std::optional<std::string> logo_path;
};
BOOST_DESCRIBE_STRUCT(RadioTitle, (), (id, station, stream_url, title, played_at, logo_path))
TAVRELO_RECORD(RadioTitle, .forms = kRow | kJsonOut)

// Where a live station stands: the title under the read position (null
// before the first), the stream's bit rate, how far behind live the
// listener is (at most half an hour) and whether it is paused.
struct RadioLiveStatus {
    std::optional<std::string> title;
    std::uint32_t bitrate = 0;
    double behind_secs = 0;
    bool paused = false;
};
BOOST_DESCRIBE_STRUCT(RadioLiveStatus, (), (title, bitrate, behind_secs, paused))
TAVRELO_RECORD(RadioLiveStatus)

// One podcast found in the podcast directory; `source` is "apple".
struct DirectoryPodcast {
    std::string title;
    std::optional<std::string> author;
    std::string feed_url;
    std::optional<std::string> image_url;
    std::optional<std::string> genre;
    std::optional<std::int64_t> episode_count;
    std::optional<std::string> released_at;
    std::string source = "apple";
};
BOOST_DESCRIBE_STRUCT(DirectoryPodcast, (),
                      (title, author, feed_url, image_url, genre, episode_count, released_at, source))
TAVRELO_RECORD(DirectoryPodcast)

}  // namespace tavrelo::entity
