#pragma once
// Catalogue records: libraries, their folders, the facts of a file, tracks as
// the track lists show them, albums and artists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/browse_payload.hpp"
#include "entity/record/record.hpp"

namespace tavrelo::entity {

using record::Timestamp;

// One library of a profile. `created_at` and `updated_at` travel as stored.
struct Library {
    std::int64_t id = 0;
    std::int64_t profil_id = 0;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> cover;
    std::int64_t position = 0;
    std::int64_t total_tracks = 0;
    std::int64_t total_albums = 0;
    // Counted from the uses kept beside the catalogue (kLibraryTotalArtists):
    // the stored counter only ever grows, since cascaded deletes do not lower it.
    std::int64_t total_artists = 0;
    bool is_default = false;
    std::string created_at;
    std::optional<std::string> updated_at;
    std::optional<std::int64_t> server_id;
    std::optional<std::string> server_name;
    // A media-server library: whether a synchronisation ever completed, and
    // why the last one failed (none once one succeeds).
    bool synced = false;
    std::optional<std::string> sync_error;
};
BOOST_DESCRIBE_STRUCT(Library, (),
                      (id, profil_id, name, description, cover, position, total_tracks, total_albums, total_artists,
                       is_default, created_at, updated_at, server_id, server_name, synced, sync_error))
TAVRELO_RECORD(Library, .forms = kRow | kJsonOut, .may_be_absent = "server_id server_name synced sync_error")

// The payload of `create_library`.
struct LibraryCreate {
    std::string name;
    std::optional<std::string> description;
    std::int64_t profil_id = 0;
};
BOOST_DESCRIBE_STRUCT(LibraryCreate, (), (name, description, profil_id))
TAVRELO_RECORD(LibraryCreate, .forms = kJsonIn)

// One folder of a library with its scan settings and state.
struct LibraryDir {
    std::string id;
    std::int64_t library_id = 0;
    std::string path;
    std::string name;
    bool is_recursive = false;
    bool is_active = false;
    bool watch_enabled = false;
    std::optional<std::string> include_patterns;
    std::optional<std::string> exclude_patterns;
    // The folder listing selects every stored column and then the computed
    // totals under the same names; the later columns fill these.
    std::int64_t total_files = 0;
    std::int64_t total_size = 0;
    std::optional<Timestamp> last_scan_at;
    std::string scan_status;
    std::optional<std::string> scan_error;
    Timestamp created_at{};
    Timestamp updated_at{};
};
BOOST_DESCRIBE_STRUCT(LibraryDir, (),
                      (id, library_id, path, name, is_recursive, is_active, watch_enabled, include_patterns,
                       exclude_patterns, total_files, total_size, last_scan_at, scan_status, scan_error, created_at,
                       updated_at))
TAVRELO_RECORD(LibraryDir, .forms = kRow | kJsonOut)

// The facts and tags read from one file (table `library_cache`).
struct LibraryCacheEntry {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::int32_t> track_number;
    std::optional<std::int32_t> disc_number;
    std::optional<double> duration;
    std::optional<std::int32_t> bitrate;
    std::optional<std::int32_t> bits_per_sample;
    std::optional<std::int32_t> sample_rate;
    std::optional<std::int32_t> channels;
    std::optional<std::string> audio_format;
    std::optional<std::string> mime_type;
    std::optional<std::int64_t> file_size;
    std::optional<std::string> extra_tags;
    std::optional<std::string> thumbnail_path;
    std::optional<Timestamp> last_scanned_at;
};
BOOST_DESCRIBE_STRUCT(LibraryCacheEntry, (),
                      (id, path, title, artist, album, album_artist, year, genre, track_number, disc_number, duration,
                       bitrate, bits_per_sample, sample_rate, channels, audio_format, mime_type, file_size, extra_tags,
                       thumbnail_path, last_scanned_at))
TAVRELO_RECORD(LibraryCacheEntry, .forms = kRow | kJsonOut)

// The payload of `create_library_cache`: the cache fields from `path` to
// `thumbnail_path`; only `path` is required.
struct LibraryCacheCreate {
    std::string path;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::int32_t> track_number;
    std::optional<std::int32_t> disc_number;
    std::optional<double> duration;
    std::optional<std::int32_t> bitrate;
    std::optional<std::int32_t> bits_per_sample;
    std::optional<std::int32_t> sample_rate;
    std::optional<std::int32_t> channels;
    std::optional<std::string> audio_format;
    std::optional<std::string> mime_type;
    std::optional<std::int64_t> file_size;
    std::optional<std::string> extra_tags;
    std::optional<std::string> thumbnail_path;
};
BOOST_DESCRIBE_STRUCT(LibraryCacheCreate, (),
                      (path, title, artist, album, album_artist, year, genre, track_number, disc_number, duration,
                       bitrate, bits_per_sample, sample_rate, channels, audio_format, mime_type, file_size, extra_tags,
                       thumbnail_path))
TAVRELO_RECORD(LibraryCacheCreate, .forms = kJsonIn)

// A catalogue track joined with its file, cache row, album and main artist:
// the row of every track list. The whole-library list selects `tags` as
// NULL (the interface keeps that list whole, and the tag JSON would nearly
// triple it); every other track query selects it.
struct TrackListView {
    std::string id;
    std::string path;
    std::string filename;
    std::string extension;
    std::int64_t size = 0;
    std::string status;
    bool is_available = false;
    std::optional<std::string> error_message;
    std::string title;
    std::string title_normalized;
    std::optional<std::string> artist_id;
    std::optional<std::string> library_artist_id;
    std::optional<std::string> album_id;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::int32_t> track_number;
    std::int32_t disc_number = 1;
    std::optional<double> duration;
    std::optional<std::int32_t> bitrate;
    std::optional<std::int32_t> bits_per_sample;
    std::optional<std::int32_t> sample_rate;
    std::optional<std::int32_t> channels;
    std::optional<std::string> audio_format;
    std::optional<std::string> mime_type;
    std::optional<std::int64_t> file_size;
    std::optional<std::string> extra_tags;
    std::optional<std::string> tags;
    std::optional<std::string> thumbnail_path;
    std::optional<Timestamp> last_scanned_at;
    std::int64_t play_count = 0;
    std::optional<Timestamp> last_played_at;
    std::optional<double> rating;
    bool favorite = false;
    Timestamp created_at{};
    Timestamp updated_at{};
};
BOOST_DESCRIBE_STRUCT(TrackListView, (),
                      (id, path, filename, extension, size, status, is_available, error_message, title,
                       title_normalized, artist_id, library_artist_id, album_id, artist, album, album_artist, year,
                       genre, track_number, disc_number, duration, bitrate, bits_per_sample, sample_rate, channels,
                       audio_format, mime_type, file_size, extra_tags, tags, thumbnail_path, last_scanned_at,
                       play_count, last_played_at, rating, favorite, created_at, updated_at))
TAVRELO_RECORD(TrackListView, .forms = kRow | kJsonOut)

// One track as `get_track` answers it: the track-list fields in their own
// order, with `library_id` and the album's `cover_url`, without `artist_id`
// and `tags`.
struct TrackView {
    std::string id;
    std::int64_t library_id = 0;
    std::string path;
    std::string filename;
    std::string extension;
    std::int64_t size = 0;
    std::string status;
    bool is_available = false;
    std::optional<std::string> error_message;
    std::string title;
    std::string title_normalized;
    std::optional<std::string> artist;
    std::optional<std::string> library_artist_id;
    std::optional<std::string> album;
    std::optional<std::string> album_id;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::int32_t> track_number;
    std::int32_t disc_number = 1;
    std::optional<double> duration;
    std::optional<std::int32_t> bitrate;
    std::optional<std::int32_t> bits_per_sample;
    std::optional<std::int32_t> sample_rate;
    std::optional<std::int32_t> channels;
    std::optional<std::string> audio_format;
    std::optional<std::string> mime_type;
    std::optional<std::int64_t> file_size;
    std::optional<std::string> cover_url;
    std::optional<std::string> thumbnail_path;
    std::optional<std::string> extra_tags;
    std::optional<Timestamp> last_scanned_at;
    std::int64_t play_count = 0;
    std::optional<Timestamp> last_played_at;
    std::optional<double> rating;
    bool favorite = false;
    Timestamp created_at{};
    Timestamp updated_at{};
};
BOOST_DESCRIBE_STRUCT(TrackView, (),
                      (id, library_id, path, filename, extension, size, status, is_available, error_message, title,
                       title_normalized, artist, library_artist_id, album, album_id, album_artist, year, genre,
                       track_number, disc_number, duration, bitrate, bits_per_sample, sample_rate, channels,
                       audio_format, mime_type, file_size, cover_url, thumbnail_path, extra_tags, last_scanned_at,
                       play_count, last_played_at, rating, favorite, created_at, updated_at))
// A file row without `extension` or `size` reads as "" and 0.
TAVRELO_RECORD(TrackView, .forms = kRow | kJsonOut, .nulls = kPermissive)

// An album as the album lists show it. The three last counters exist only in
// the queries that select them.
struct LibraryAlbum {
    std::string id;
    std::int64_t library_id = 0;
    std::string title;
    std::string title_normalized;
    std::string album_type;
    std::optional<std::string> musicbrainz_id;
    std::optional<std::string> artist_id;
    std::string artist;
    std::optional<std::int32_t> year;
    std::optional<std::string> genre;
    std::optional<std::string> cover_url;
    std::int64_t total_tracks = 0;
    double total_duration = 0.0;
    std::optional<std::string> notes;
    bool participation = false;
    std::optional<std::int64_t> max_bits;
    std::optional<std::int64_t> max_sample_rate;
    Timestamp created_at{};
    Timestamp updated_at{};
};
BOOST_DESCRIBE_STRUCT(LibraryAlbum, (),
                      (id, library_id, title, title_normalized, album_type, musicbrainz_id, artist_id, artist, year,
                       genre, cover_url, total_tracks, total_duration, notes, participation, max_bits, max_sample_rate,
                       created_at, updated_at))
TAVRELO_RECORD(LibraryAlbum, .forms = kRow | kJsonOut, .may_be_absent = "participation max_bits max_sample_rate")

// The header of one album's page: the album with its artist's name, a
// track thumbnail for a missing cover, and its live track count and length.
struct LibraryAlbumDetail {
    std::string id;
    std::int64_t library_id = 0;
    std::string title;
    std::string title_normalized;
    std::string album_type;
    std::optional<std::string> musicbrainz_id;
    std::string artist_id;
    std::string artist;
    std::optional<std::int32_t> year;
    std::optional<std::string> genre;
    std::optional<std::string> notes;
    std::optional<std::string> cover_url;
    std::optional<std::string> thumbnail_path;
    std::int64_t total_tracks = 0;
    double total_duration = 0.0;
    Timestamp created_at{};
    Timestamp updated_at{};
};
BOOST_DESCRIBE_STRUCT(LibraryAlbumDetail, (),
                      (id, library_id, title, title_normalized, album_type, musicbrainz_id, artist_id, artist, year,
                       genre, notes, cover_url, thumbnail_path, total_tracks, total_duration, created_at, updated_at))
TAVRELO_RECORD(LibraryAlbumDetail, .forms = kRow | kJsonOut)

// An artist as the artist lists of a library show it.
struct ArtistSummary {
    std::string id;
    std::string name;
    std::int64_t total_albums = 0;
    std::int64_t total_tracks = 0;
    double total_duration = 0.0;
    std::optional<std::string> thumbnail_path;
};
BOOST_DESCRIBE_STRUCT(ArtistSummary, (), (id, name, total_albums, total_tracks, total_duration, thumbnail_path))
TAVRELO_RECORD(ArtistSummary, .forms = kRow | kJsonOut)

// One link between an album and an artist; read back by the indexer only.
struct LibraryAlbumArtist {
    std::string id;
    std::int64_t library_id = 0;
    std::string library_album_id;
    std::string artist_id;
    std::optional<std::string> role;
};
BOOST_DESCRIBE_STRUCT(LibraryAlbumArtist, (), (id, library_id, library_album_id, artist_id, role))
TAVRELO_RECORD(LibraryAlbumArtist, .forms = kRow)

// One page of a track list; `total` counts the whole list.
struct TrackPage {
    std::vector<TrackListView> tracks;
    std::int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(TrackPage, (), (tracks, total))
TAVRELO_RECORD(TrackPage)

// A genre of the album grid under its most frequent spelling, or a year,
// with its albums.
struct AlbumGridGenre {
    std::string genre;
    std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(AlbumGridGenre, (), (genre, count))
TAVRELO_RECORD(AlbumGridGenre)

struct AlbumGridYear {
    std::int64_t year = 0;
    std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(AlbumGridYear, (), (year, count))
TAVRELO_RECORD(AlbumGridYear)

// One window of the album grid, filtered and sorted: its albums, how many
// the filter keeps and the library holds, where each initial letter starts
// (title sort), and the whole grid's genres and years when asked for.
struct AlbumGridPage {
    std::vector<LibraryAlbum> albums;
    std::int64_t total = 0;
    std::int64_t library_total = 0;
    std::vector<LetterOffset> letters;
    std::vector<AlbumGridGenre> genres;
    std::vector<AlbumGridYear> years;
};
BOOST_DESCRIBE_STRUCT(AlbumGridPage, (), (albums, total, library_total, letters, genres, years))
TAVRELO_RECORD(AlbumGridPage)

// The tracks of one year of the album grid, from which home makes its decade
// mixes.
struct HomeYearTracks {
    std::int64_t year = 0;
    std::int64_t total_tracks = 0;
};
BOOST_DESCRIBE_STRUCT(HomeYearTracks, (), (year, total_tracks))
TAVRELO_RECORD(HomeYearTracks)

// What home shows of the album grid: the six albums added last and the
// grid's tracks per year (its rows are written from the grid's kept text).
struct HomeAlbums {
    std::vector<LibraryAlbum> recent;
    std::vector<HomeYearTracks> years;
};
BOOST_DESCRIBE_STRUCT(HomeAlbums, (), (recent, years))
TAVRELO_RECORD(HomeAlbums)

}  // namespace tavrelo::entity
