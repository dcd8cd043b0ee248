#pragma once
// The catalogue rows that the indexer, library management, artist curation,
// tag writing and the media-server synchronisation read back from
// `artists`, `library_artists`, `library_tracks`, `library_track_artists`
// and `library_files`. They are read by column name; a NULL in a required
// column reads as "", 0, 0.0 or false (rows written by older versions left
// some of these columns empty), except a date-time, which must be there.
//
// Ids are opaque text. Rows made by the upserts of the catalogue repository
// carry hyphenated version-4 UUIDs; rows inserted without an id take the
// tables' default of 32 hexadecimal digits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::entity {

using record::Timestamp;

struct Artist {
    std::string id;
    std::string name;
    std::string name_normalized;  // unique in the table
    std::string sort_name;
    std::optional<std::string> bio;
    std::optional<std::string> image_url;
    std::optional<std::string> musicbrainz_id;
    Timestamp created_at{};
    Timestamp updated_at{};
};
BOOST_DESCRIBE_STRUCT(Artist, (),
                      (id, name, name_normalized, sort_name, bio, image_url, musicbrainz_id, created_at, updated_at))
TAVRELO_RECORD(Artist, .forms = kRow, .nulls = kPermissive)

// An artist's presence in one library.
struct LibraryArtist {
    std::string id;
    std::int64_t library_id = 0;
    // Declared INTEGER in the schema; holds the artist's text id. An id that
    // looks like a number would be stored as one and no longer read as text.
    std::string artist_id;
    std::int64_t total_albums = 0;  // kept by triggers and recounts
    std::int64_t total_tracks = 0;
    double total_duration = 0.0;  // never maintained: browsing computes durations itself
    std::optional<std::string> custom_image_url;
    std::optional<std::string> notes;
    Timestamp created_at{};
    Timestamp updated_at{};
};
BOOST_DESCRIBE_STRUCT(LibraryArtist, (),
                      (id, library_id, artist_id, total_albums, total_tracks, total_duration, custom_image_url, notes,
                       created_at, updated_at))
TAVRELO_RECORD(LibraryArtist, .forms = kRow, .nulls = kPermissive)

struct LibraryTrack {
    std::string id;
    std::int64_t library_id = 0;
    std::string file_id;
    std::optional<std::int64_t> cache_id;
    std::optional<std::string> artist_id;
    std::optional<std::string> library_album_id;
    std::string title;
    std::string title_normalized;
    std::optional<std::int32_t> track_number;
    std::int32_t disc_number = 1;
    std::optional<std::string> tags;  // JSON object of the file's further tag values
    std::optional<double> duration;
    std::optional<std::int32_t> bitrate;
    std::optional<std::int32_t> sample_rate;
    std::int64_t play_count = 0;
    std::optional<Timestamp> last_played_at;
    std::optional<double> rating;  // 0.5 to 5.0 by halves
    bool favorite = false;
    Timestamp created_at{};
    Timestamp updated_at{};
};
BOOST_DESCRIBE_STRUCT(LibraryTrack, (),
                      (id, library_id, file_id, cache_id, artist_id, library_album_id, title, title_normalized,
                       track_number, disc_number, tags, duration, bitrate, sample_rate, play_count, last_played_at,
                       rating, favorite, created_at, updated_at))
TAVRELO_RECORD(LibraryTrack, .forms = kRow, .nulls = kPermissive)

// One artist credited on a track.
struct LibraryTrackArtist {
    std::string id;
    std::int64_t library_id = 0;
    std::string library_track_id;
    std::string artist_id;
};
BOOST_DESCRIBE_STRUCT(LibraryTrackArtist, (), (id, library_id, library_track_id, artist_id))
TAVRELO_RECORD(LibraryTrackArtist, .forms = kRow, .nulls = kPermissive)

struct LibraryFile {
    std::string id;
    std::int64_t library_id = 0;
    std::optional<std::string> library_dir_id;
    std::optional<std::int64_t> cache_id;
    std::string path;  // a media-server track has a remote:// path
    std::string filename;
    std::string extension;
    std::int64_t size = 0;
    std::optional<std::string> file_hash;
    // The modification stamp as the indexer wrote it, read as text whatever
    // its storage class; absent makes the next rescan read the file again.
    std::optional<std::string> modified_at;
    std::string status;  // "indexed" once in the catalogue; "pending" before
    bool is_available = true;
    std::optional<std::string> error_message;
    Timestamp created_at{};
    Timestamp updated_at{};
    std::optional<Timestamp> last_verified_at;
};
BOOST_DESCRIBE_STRUCT(LibraryFile, (),
                      (id, library_id, library_dir_id, cache_id, path, filename, extension, size, file_hash,
                       modified_at, status, is_available, error_message, created_at, updated_at, last_verified_at))
TAVRELO_RECORD(LibraryFile, .forms = kRow, .nulls = kPermissive)

// One `library_albums` row with every column, as the import's upserts and
// the compilation rule read and pass it on. The album lists read their own
// joined view (LibraryAlbum).
struct LibraryAlbumRow {
    std::string id;
    std::int64_t library_id = 0;
    std::string artist_id;
    std::string title;
    std::string title_normalized;
    std::optional<std::string> album_dir;
    std::optional<std::int32_t> year;
    std::optional<std::string> genre;
    std::optional<std::string> cover_url;
    std::optional<std::string> musicbrainz_id;
    std::string album_type;  // "album", or "compilation" once the compilation rule moved it
    std::int64_t total_tracks = 0;
    double total_duration = 0.0;
    std::optional<std::string> notes;
    Timestamp created_at{};
    Timestamp updated_at{};
};
BOOST_DESCRIBE_STRUCT(LibraryAlbumRow, (),
                      (id, library_id, artist_id, title, title_normalized, album_dir, year, genre, cover_url,
                       musicbrainz_id, album_type, total_tracks, total_duration, notes, created_at, updated_at))
TAVRELO_RECORD(LibraryAlbumRow, .forms = kRow, .nulls = kPermissive)

// A track as the interface shows it after indexing: the track row with its
// file, cache row, main artist and album. Read by column name from the
// track lookup of a file, or put together in memory by the import.
struct TrackDetails {
    std::string id;
    std::string title;
    std::string title_normalized;
    std::optional<std::int32_t> track_number;
    std::int32_t disc_number = 1;
    std::optional<double> duration;
    std::optional<std::int32_t> bitrate;
    std::optional<std::int32_t> sample_rate;
    std::int64_t play_count = 0;
    std::optional<Timestamp> last_played_at;
    std::optional<double> rating;
    bool favorite = false;
    std::optional<std::string> tags;
    Timestamp created_at{};
    Timestamp updated_at{};
    std::string path;
    std::string filename;
    std::string extension;
    std::int64_t size = 0;
    std::string status;
    bool is_available = true;
    std::optional<std::string> error_message;
    std::optional<std::string> artist_id;
    std::optional<std::string> library_artist_id;
    std::optional<std::string> artist;
    std::optional<std::string> album_id;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::int32_t> bits_per_sample;
    std::optional<std::int32_t> channels;
    std::optional<std::string> audio_format;
    std::optional<std::string> mime_type;
    std::optional<std::int64_t> file_size;
    std::optional<std::string> extra_tags;
    std::optional<std::string> thumbnail_path;
    std::optional<Timestamp> last_scanned_at;
};
BOOST_DESCRIBE_STRUCT(TrackDetails, (),
                      (id, title, title_normalized, track_number, disc_number, duration, bitrate, sample_rate,
                       play_count, last_played_at, rating, favorite, tags, created_at, updated_at, path, filename,
                       extension, size, status, is_available, error_message, artist_id, library_artist_id, artist,
                       album_id, album, album_artist, year, genre, bits_per_sample, channels, audio_format, mime_type,
                       file_size, extra_tags, thumbnail_path, last_scanned_at))
TAVRELO_RECORD(TrackDetails, .forms = kRow | kJsonOut, .nulls = kPermissive)

// One page of an artist's tracks; `total` counts them all.
struct TrackDetailsPage {
    std::vector<TrackDetails> tracks;
    std::int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(TrackDetailsPage, (), (tracks, total))
TAVRELO_RECORD(TrackDetailsPage)

// An artist of a span of years and how many of its tracks it has.
struct YearsArtistCount {
    std::string id;
    std::uint64_t tracks = 0;
};
BOOST_DESCRIBE_STRUCT(YearsArtistCount, (), (id, tracks))
TAVRELO_RECORD(YearsArtistCount)

// One page of the tracks of a span of years, in the order asked; the first
// page also carries the totals of the whole span (its track count, duration
// in seconds and artists), the others leave them out.
struct YearsTrackPage {
    std::vector<TrackDetails> tracks;
    std::optional<std::uint64_t> total;
    std::optional<double> duration;
    std::optional<std::vector<YearsArtistCount>> artists;
};
BOOST_DESCRIBE_STRUCT(YearsTrackPage, (), (tracks, total, duration, artists))
TAVRELO_RECORD(YearsTrackPage, .omit_when_absent = "total duration artists")

// One result row in, the record out; a DatabaseError names the first column
// that could not be read.
Artist decode_artist_row(const helper::database::Row& row);
LibraryArtist decode_library_artist_row(const helper::database::Row& row);
LibraryTrack decode_library_track_row(const helper::database::Row& row);
LibraryTrackArtist decode_library_track_artist_row(const helper::database::Row& row);
LibraryFile decode_library_file_row(const helper::database::Row& row);

}  // namespace tavrelo::entity
