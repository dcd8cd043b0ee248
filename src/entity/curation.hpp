#pragma once
// Curation and link rows: the narrow rows that artist splitting, album
// merging, import, audit and the folder preview decide from, and the two
// link records that commands answer.

#include <cstdint>
#include <optional>
#include <string>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

// The texts of `ArtistSplitRule::decision`.
enum class SplitDecision { Split, Whole, Unknown };
BOOST_DESCRIBE_ENUM(SplitDecision, Split, Whole, Unknown)
TAVRELO_ENUM(SplitDecision)

// One stored decision on whether an artist credit is one artist or several
// (table `artist_split_rules`). `decision` and `source` travel as stored;
// `parts` is the stored JSON array of names.
struct ArtistSplitRule {
    std::string name;
    std::string decision;
    std::optional<std::string> parts;
    std::string source;
    std::optional<std::int64_t> run_id;
    std::string updated_at;
};
BOOST_DESCRIBE_STRUCT(ArtistSplitRule, (), (name, decision, parts, source, run_id, updated_at))
TAVRELO_RECORD(ArtistSplitRule, .forms = kRow)

// A local track whose cached artist text contains a name.
struct TrackArtistText {
    std::string id;
    std::int64_t library_id = 0;
    std::optional<std::string> artist_id;
    std::optional<std::string> artist;
    std::optional<std::string> tags;
    std::optional<std::string> path;
};
BOOST_DESCRIBE_STRUCT(TrackArtistText, (), (id, library_id, artist_id, artist, tags, path))
TAVRELO_RECORD(TrackArtistText, .forms = kRow)

// One track of an album without album folder (the track columns are null
// for an album without tracks).
struct AlbumMergeTrack {
    std::string album_id;
    std::int64_t library_id = 0;
    std::string title_normalized;
    std::string artist_id;
    std::optional<std::string> cover_url;
    std::optional<std::string> path;
    std::optional<std::string> track_artist;
    std::optional<std::string> tag_album;
};
BOOST_DESCRIBE_STRUCT(AlbumMergeTrack, (),
                      (album_id, library_id, title_normalized, artist_id, cover_url, path, track_artist, tag_album))
TAVRELO_RECORD(AlbumMergeTrack, .forms = kRow)

// One track of an album under a folder prefix, for regrouping remote albums.
struct AlbumIdentityTrack {
    std::string album_id;
    std::string title_normalized;
    std::optional<std::int64_t> year;
    std::optional<std::string> cover_url;
    std::optional<std::int64_t> disc;
    std::optional<std::int64_t> track;
    std::optional<std::string> tag_album;
};
BOOST_DESCRIBE_STRUCT(AlbumIdentityTrack, (), (album_id, title_normalized, year, cover_url, disc, track, tag_album))
TAVRELO_RECORD(AlbumIdentityTrack, .forms = kRow)

// An indexed file with what identifies it when it moves.
struct TrackFileFacts {
    std::string path;
    std::int64_t size = 0;
    std::optional<std::string> modified_at;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<double> duration;
    std::optional<std::string> library_album_id;
};
BOOST_DESCRIBE_STRUCT(TrackFileFacts, (), (path, size, modified_at, title, artist, duration, library_album_id))
TAVRELO_RECORD(TrackFileFacts, .forms = kRow)

// The tags of one available file, for the library audit.
struct TrackBrief {
    std::string path;
    std::optional<std::string> extension;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::int64_t> track_number;
    std::optional<std::int64_t> disc_number;
    std::optional<double> duration;
    std::optional<std::string> thumbnail_path;
};
BOOST_DESCRIBE_STRUCT(TrackBrief, (),
                      (path, extension, title, artist, album, album_artist, year, track_number, disc_number, duration,
                       thumbnail_path))
TAVRELO_RECORD(TrackBrief, .forms = kRow)

// What the catalogue knows of a file given by path.
struct TrackRef {
    std::string path;
    std::optional<std::string> track_id;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<double> duration;
    std::optional<std::string> thumbnail_path;
};
BOOST_DESCRIBE_STRUCT(TrackRef, (), (path, track_id, title, artist, duration, thumbnail_path))
TAVRELO_RECORD(TrackRef, .forms = kRow)

// The format facts of one track file under a folder.
struct AlbumFormatRow {
    std::string path;
    std::optional<std::string> album_id;
    std::optional<std::string> cover;
    std::optional<std::string> audio_format;
    std::optional<std::int64_t> bits_per_sample;
    std::optional<std::int64_t> sample_rate;
};
BOOST_DESCRIBE_STRUCT(AlbumFormatRow, (), (path, album_id, cover, audio_format, bits_per_sample, sample_rate))
TAVRELO_RECORD(AlbumFormatRow, .forms = kRow)

// The library ids of the track of one file path.
struct TrackLinkRow {
    std::string path;
    std::int64_t library_id = 0;
    std::string library_track_id;
    std::optional<std::string> artist_id;
    std::optional<std::string> library_album_id;
};
BOOST_DESCRIBE_STRUCT(TrackLinkRow, (), (path, library_id, library_track_id, artist_id, library_album_id))
TAVRELO_RECORD(TrackLinkRow, .forms = kRow | kJsonOut)

// One artist linked to a track.
struct ArtistRef {
    std::string artist_id;
    std::optional<std::string> library_artist_id;
    std::string name;
};
BOOST_DESCRIBE_STRUCT(ArtistRef, (), (artist_id, library_artist_id, name))
TAVRELO_RECORD(ArtistRef, .forms = kRow | kJsonOut)

}  // namespace tavrelo::entity
