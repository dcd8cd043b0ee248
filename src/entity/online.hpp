#pragma once
// Lyrics, metadata-source and scrobbling records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

// Where lyrics came from; "none" marks a negative cache entry.
enum class LyricsSource { Sidecar, Lrclib, Manual, Server, None };
BOOST_DESCRIBE_ENUM(LyricsSource, Sidecar, Lrclib, Manual, Server, None)
TAVRELO_ENUM(LyricsSource)

// The cached lyrics of one track (table `lyrics`).
struct Lyrics {
    std::string track_id;
    std::optional<std::string> plain;
    std::optional<std::string> synced;
    LyricsSource source = LyricsSource::None;
    std::int64_t fetched_at = 0;
    std::optional<std::int64_t> lrclib_id;
};
BOOST_DESCRIBE_STRUCT(Lyrics, (), (track_id, plain, synced, source, fetched_at, lrclib_id))
TAVRELO_RECORD(Lyrics, .forms = kRow | kJsonOut)

// The metadata service of the look-up commands, "deezer" or "musicbrainz".
enum class MetadataSource { Deezer, Musicbrainz };
BOOST_DESCRIBE_ENUM(MetadataSource, Deezer, Musicbrainz)
TAVRELO_ENUM(MetadataSource)

struct RecordingCandidate {
    std::string id;
    std::string title;
    std::string artist;
    std::string album;
    std::optional<std::string> cover;
    std::uint32_t duration = 0;
};
BOOST_DESCRIBE_STRUCT(RecordingCandidate, (), (id, title, artist, album, cover, duration))
TAVRELO_RECORD(RecordingCandidate)

struct ReleaseCandidate {
    std::string id;
    std::string title;
    std::string artist;
    std::optional<std::string> cover;
    std::uint32_t track_count = 0;
    std::optional<std::string> detail;
};
BOOST_DESCRIBE_STRUCT(ReleaseCandidate, (), (id, title, artist, cover, track_count, detail))
TAVRELO_RECORD(ReleaseCandidate)

// One track of a remote release; matches refer to it by `key`.
struct ReleaseTrack {
    std::uint16_t key = 0;
    std::uint16_t position = 0;
    std::uint16_t disc = 0;
    std::string title;
    std::string artist;
    std::uint32_t duration = 0;
    std::optional<std::string> composer;
    std::string id;
};
BOOST_DESCRIBE_STRUCT(ReleaseTrack, (), (key, position, disc, title, artist, duration, composer, id))
TAVRELO_RECORD(ReleaseTrack)

// One remote release as the tag editor matches it (MusicBrainz or Deezer).
struct ReleaseDetails {
    std::string id;
    std::string title;
    std::string artist;
    std::vector<ReleaseTrack> tracks;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::string> cover_url;
};
BOOST_DESCRIBE_STRUCT(ReleaseDetails, (), (id, title, artist, tracks, year, genre, cover_url))
TAVRELO_RECORD(ReleaseDetails)

// The tag values of one remote track for the tag editor.
struct TrackTagValues {
    std::string title;
    std::string artist;
    std::string album;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::uint16_t> track_number;
    std::optional<std::uint32_t> total_tracks;
    std::optional<std::uint16_t> disc_number;
    std::optional<std::string> composer;
    std::optional<std::string> cover;
};
BOOST_DESCRIBE_STRUCT(TrackTagValues, (),
                      (title, artist, album, album_artist, year, genre, track_number, total_tracks, disc_number,
                       composer, cover))
TAVRELO_RECORD(TrackTagValues)

// A length given in milliseconds, in whole seconds rounded to the nearest.
constexpr std::uint32_t seconds_from_millis(std::uint64_t millis) {
    return static_cast<std::uint32_t>((millis + 500) / 1000);
}

// One scrobbling account of a profile. It holds credentials and has no JSON
// form at all, so no answer can carry it.
struct ScrobbleAccount {
    std::string service;
    std::string token;
    std::string user_name;
    bool now_playing = false;
    std::optional<std::string> api_key;
    std::optional<std::string> api_secret;
};
BOOST_DESCRIBE_STRUCT(ScrobbleAccount, (), (service, token, user_name, now_playing, api_key, api_secret))
TAVRELO_RECORD(ScrobbleAccount, .forms = kRow)

// The state of one account as the interface sees it: no token, no secret.
struct ScrobbleStatus {
    std::string user_name;
    bool now_playing = false;
    std::int64_t pending = 0;
    bool own_key = false;
};
BOOST_DESCRIBE_STRUCT(ScrobbleStatus, (), (user_name, now_playing, pending, own_key))
TAVRELO_RECORD(ScrobbleStatus)

// One listen waiting in the queue for one service, as a pass reads it.
struct QueuedListen {
    std::int64_t id = 0;
    std::int64_t listened_at = 0;  // Unix seconds
    std::string artist;
    std::string title;
    std::optional<std::string> album;
    std::optional<std::int64_t> duration_ms;
};
BOOST_DESCRIBE_STRUCT(QueuedListen, (), (id, listened_at, artist, title, album, duration_ms))
TAVRELO_RECORD(QueuedListen, .forms = kRow)

// One listen or now-playing track as both scrobbling clients send it:
// artist and title never empty, album never empty when present, a duration
// only when the file has a positive one.
struct ScrobbleTrack {
    std::string artist;
    std::string title;
    std::optional<std::string> album;
    std::optional<std::int64_t> duration_ms;
    std::int64_t listened_at = 0;  // Unix seconds; not sent with an announcement
};
BOOST_DESCRIBE_STRUCT(ScrobbleTrack, (), (artist, title, album, duration_ms, listened_at))

}  // namespace tavrelo::entity
