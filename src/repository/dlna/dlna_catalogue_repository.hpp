#pragma once
// The SQL of the DLNA media server's catalogue: the local libraries it
// serves, their artists and albums page by page, an album's tracks, the
// covers behind its pictures. The reads answer rows; the provider over them
// (service/dlna/library_provider) makes the served records. Blocking;
// errors are DatabaseError.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::helper::database {
class Pool;
class Row;
class RowView;
}

namespace tavrelo::repository::dlna {

using helper::database::Pool;
using helper::database::Row;

// Every local library (no media server's) by position, then id: `id`,
// `name`, `total_tracks`, `total_albums` (the stored counters) and
// `artist_count`, counted live: the linked artists that a track, a credit
// or an album of the library still uses (the stored counter never shrinks).
std::vector<Row> list_served_libraries(Pool& pool);

// A page of the library's artists (`limit` -1 for all): the linked
// artists that an album, a track or a credit still names, by name without
// case, equal names in the order of their links; each row `id`, `name`,
// `album_count` and `total` (the size of the whole list).
std::vector<Row> list_artists_page(Pool& pool, std::int64_t library_id, std::int64_t limit, std::int64_t offset);
// The size of that list, for a page past its end.
std::int64_t count_listed_artists(Pool& pool, std::int64_t library_id);

// Album rows carry `id`, `title`, `year`, `cover_url`, `artist` (empty for
// none) and `track_count`.
// A page of the library's albums by normalised title, then id, each row
// also with `total`.
std::vector<Row> list_albums_page(Pool& pool, std::int64_t library_id, std::int64_t limit, std::int64_t offset);
std::int64_t count_albums(Pool& pool, std::int64_t library_id);
// The artist's albums in the library, newest year first (undated ones
// last), then by normalised title.
std::vector<Row> list_artist_albums(Pool& pool, std::int64_t library_id, std::string_view artist_id);

// The columns of a track row, by position: the track's own values come
// before the file cache's.
enum DlnaTrackColumn : int {
    kTrackId, kTrackTitle, kTrackArtist, kTrackAlbum, kTrackMime, kTrackFormat, kTrackExtension, kTrackDuration,
    kTrackNumber, kTrackBitrate, kTrackSampleRate, kTrackBits, kTrackChannels, kTrackSize, kTrackThumbnail,
    kTrackPath
};
using TrackRowVisitor = std::function<void(const helper::database::RowView&)>;

// The album's tracks in the library, by artist, album, disc and number,
// each read in place: an album's tracks are asked for at every step of a
// client's walk.
void for_each_album_track(Pool& pool, std::int64_t library_id, std::string_view album_id,
                          const TrackRowVisitor& visit);
// The track of the library's file at `path`; false when the path is not a
// file of the library or has no track.
bool visit_file_track(Pool& pool, std::int64_t library_id, std::string_view path, const TrackRowVisitor& visit);

// The album's own cover and the largest of its tracks' thumbnails (rows
// `cover_url`, `thumbnail_path`). Throws DatabaseError for an unknown album.
Row get_album_cover_row(Pool& pool, std::string_view album_id);
// The artist's picture or the first thumbnail of a track it plays on (row
// `thumbnail`), by link or artist id. Throws DatabaseError for neither.
Row get_artist_cover_row(Pool& pool, std::string_view artist_or_link_id);

}  // namespace tavrelo::repository::dlna
