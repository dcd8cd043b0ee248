// The provider over the catalogue tables. Every statement takes its own
// connection from the pool; nothing is cached between calls, so a browse
// sees the catalogue as it is now.

#include <cmath>
#include <limits>
#include <system_error>

#include "core/dlna_server/audio_mime.hpp"
#include "core/dlna_server/dlna_server_error.hpp"
#include "core/dlna_server/provider.hpp"
#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/reader.hpp"
#include "helper/sort/list_orders.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::dlna_server {

namespace db = helper::database;
namespace fs = std::filesystem;

std::string_view cover_kind_name(CoverKind kind) noexcept {
    switch (kind) {
        case CoverKind::Album: return "Album";
        case CoverKind::Artist: return "Artist";
        case CoverKind::Track: return "Track";
    }
    // Reached only for a value outside the enumerators; the switch has no default.
    return "Album";
}

namespace {

// The columns of one served track; the track's own values come before the
// file-tag cache's.
constexpr std::string_view kTrackSelect =
    "SELECT lt.id AS id, lt.title AS title, a.name AS artist, la.title AS album,\n"
    "  lc.mime_type AS mime_type, lc.audio_format AS audio_format, lf.extension AS extension,\n"
    "  COALESCE(lt.duration, lc.duration) AS duration,\n"
    "  COALESCE(lt.track_number, lc.track_number) AS track_number,\n"
    "  COALESCE(lt.bitrate, lc.bitrate) AS bitrate, COALESCE(lt.sample_rate, lc.sample_rate) AS sample_rate,\n"
    "  lc.bits_per_sample AS bits_per_sample, lc.channels AS channels, lc.file_size AS file_size,\n"
    "  lc.thumbnail_path AS thumbnail_path\n"
    "FROM library_tracks lt\n"
    "JOIN library_files lf ON lf.id = lt.file_id\n"
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
    "LEFT JOIN artists a ON a.id = lt.artist_id\n";

// COUNT makes this an aggregate, so a statement built on it has to add GROUP BY la.id after its
// condition. The outer join keeps an album without tracks, and COUNT(lt.id) then gives 0 because
// it skips NULL.
constexpr std::string_view kAlbumSelect =
    "SELECT la.id AS id, la.title AS title, la.year AS year, la.cover_url AS cover_url,\n"
    "  COALESCE(a.name, '') AS artist, COUNT(lt.id) AS track_count\n"
    "FROM library_albums la\n"
    "LEFT JOIN artists a ON a.id = la.artist_id\n"
    "LEFT JOIN library_tracks lt ON lt.library_album_id = la.id\n";

std::optional<std::int64_t> integer(const db::Row& row, std::string_view name) {
    const db::Column* column = row.find(name);
    if (column == nullptr) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&column->value)) return *i;
    if (const auto* d = std::get_if<double>(&column->value)) {
        // The limits lie just inside the 64-bit range (about 9.223e18), since casting a double
        // beyond that range is undefined. NaN and the infinities are turned away first.
        if (!std::isfinite(*d) || *d < -9.2e18 || *d > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

// An integer is accepted and written in decimal, so an id stored as 42 reads as "42". A real, like
// a NULL, gives none.
std::optional<std::string> text(const db::Row& row, std::string_view name) {
    const db::Column* column = row.find(name);
    if (column == nullptr) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&column->value)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&column->value)) return std::to_string(*i);
    return std::nullopt;
}

// Drops a value that does not fit instead of clamping it, because a wrong bitrate or track number
// is worse than none: 300 channels for an 8-bit field gives none, not 255 or 44.
template <class T>
std::optional<T> within(std::optional<std::int64_t> value) {
    if (!value || *value < 0) return std::nullopt;
    // The upper check is left out for 64-bit targets. The largest uint64_t cast to int64_t is -1,
    // so the comparison would reject every size.
    if constexpr (sizeof(T) < sizeof(std::int64_t))
        if (*value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(*value);
}

// Counts are clamped where `within` drops: none or a negative count becomes 0, and 5000000000
// becomes 4294967295. The callers need a number in either case.
std::uint32_t count32(std::optional<std::int64_t> value) {
    if (!value || *value <= 0) return 0;
    return *value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                              : static_cast<std::uint32_t>(*value);
}

// The columns of kTrackSelect, read in place: an album's tracks are asked
// for at every step of a client's walk.
enum TrackColumn : int {
    // The order must match the columns of kTrackSelect one for one, as nothing checks it: a column
    // inserted in the statement but not here shifts every later reading into the wrong field.
    kTrackId, kTrackTitle, kTrackArtist, kTrackAlbum, kTrackMime, kTrackFormat, kTrackExtension, kTrackDuration,
    kTrackNumber, kTrackBitrate, kTrackSampleRate, kTrackBits, kTrackChannels, kTrackSize, kTrackThumbnail
};

// The same readings as those of a Row above, by column index; a number
// is a value stored as an integer or a real.
std::optional<double> number(const db::RowView& row, int column) { return row.real(column); }

// Tries the stored integer first and goes on to the real only when the column's storage class says
// so, which keeps texts and NULL out of the conversion. The limits are those of the Row version.
std::optional<std::int64_t> integer(const db::RowView& row, int column) {
    if (auto i = row.integer(column)) return i;
    if (row.storage(column) != db::StorageClass::Real) return std::nullopt;
    const double d = *row.real(column);
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// Returns a string of its own, so the track built from it does not depend on the row that is being
// read.
std::optional<std::string> text(const db::RowView& row, int column) {
    switch (row.storage(column)) {
        case db::StorageClass::Text: return std::string(row.text(column));
        case db::StorageClass::Integer: return std::to_string(*row.integer(column));
        default: return std::nullopt;
    }
}

// Converts one row of kTrackSelect. Id and title fall back to an empty text, while artist and
// album stay absent, so a caller can tell a missing artist from an empty one.
DlnaTrack track_from_view(const db::RowView& row) {
    DlnaTrack track;
    track.id = text(row, kTrackId).value_or("");
    track.title = text(row, kTrackTitle).value_or("");
    track.artist = text(row, kTrackArtist);
    track.album = text(row, kTrackAlbum);
    const std::optional<std::string> extension = text(row, kTrackExtension);
    const std::optional<std::string> mime = text(row, kTrackMime);
    // The MIME type read from the cache wins; the file extension decides only when the column is
    // NULL or there is no cache row. An empty cached text counts as present and is kept.
    track.mime_type = mime ? *mime : audio_mime_for_extension(extension.value_or(""));
    const std::optional<std::string> format = text(row, kTrackFormat);
    track.format = format ? *format : extension.value_or("");
    if (auto duration = number(row, kTrackDuration)) {
        // Clamped before the cast, because converting a double outside the target's range is
        // undefined: 245.5 seconds becomes 246, and a negative duration becomes 0.
        const double rounded = std::round(*duration);  // halves away from zero
        track.duration_secs = rounded <= 0 ? 0u
                              : rounded >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(rounded);
    }
    // From here on a value outside its field's range is left absent, so a track number of 70000 or
    // -1 shows as no number at all.
    track.track_number = within<std::uint16_t>(integer(row, kTrackNumber));
    track.bitrate = within<std::uint32_t>(integer(row, kTrackBitrate));
    track.sample_rate = within<std::uint32_t>(integer(row, kTrackSampleRate));
    track.bits_per_sample = within<std::uint32_t>(integer(row, kTrackBits));
    track.channels = within<std::uint8_t>(integer(row, kTrackChannels));
    track.size = within<std::uint64_t>(integer(row, kTrackSize));
    track.has_cover = is_usable_image(text(row, kTrackThumbnail));
    return track;
}

// Every track of `sql` (kTrackSelect and its condition) with `params`.
std::vector<DlnaTrack> read_tracks(db::Pool& pool, const std::string& sql, const std::vector<db::Value>& params) {
    // Rows are converted one at a time while the statement runs, without building a list of Row
    // objects first. The order of the result is that of the statement.
    std::vector<DlnaTrack> out;
    auto conn = pool.acquire();
    conn->for_each_view(sql, params, [&](const db::RowView& row) {
        out.push_back(track_from_view(row));
        return true;
    });
    return out;
}

// Goes through entity::LibraryAlbum so that the rules for empty artists, years, counts and covers
// stay in to_dlna_album_entries alone. That call may open one image file per row, so the number of
// rows passed in matters.
std::vector<DlnaAlbum> albums_from_rows(const std::vector<db::Row>& rows) {
    std::vector<entity::LibraryAlbum> albums;
    albums.reserve(rows.size());
    for (const auto& row : rows) {
        entity::LibraryAlbum album;
        album.id = text(row, "id").value_or("");
        album.title = text(row, "title").value_or("");
        album.artist = text(row, "artist").value_or("");
        // A year beyond 32 bits is replaced by -1, which to_dlna_album_entries drops as out of
        // range. A plain cast would turn 4294969295 into a believable 1999.
        if (auto year = integer(row, "year"))
            album.year = *year < std::numeric_limits<std::int32_t>::min() || *year > std::numeric_limits<std::int32_t>::max()
                             ? std::optional<std::int32_t>(-1)
                             : std::optional<std::int32_t>(static_cast<std::int32_t>(*year));
        album.cover_url = text(row, "cover_url");
        album.total_tracks = integer(row, "track_count").value_or(0);
        albums.push_back(std::move(album));
    }
    return to_dlna_album_entries(std::move(albums));
}

// Meant for catch blocks: it rethrows a database error as the server's own error type, with the
// name of the failed call in front. Being noreturn, it lets those blocks end without a return
// value.
[[noreturn]] void fail(std::string_view prefix, const std::exception& error) {
    throw DlnaServerError::library(std::string(prefix) + error.what());
}

// The last component of a stored folder path, as the folder list shows it:
// trailing separators do not count; "/" and ".." have none.
std::optional<std::string> last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // For "/music/Jazz/" the loop has left "/music/Jazz", and the part after the last slash is
    // "Jazz". "/" keeps its one character and yields an empty name, thus none. A name that is not
    // valid UTF-8 gives none as well, and the caller then uses the stored name.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == ".." || name == "." || !helper::string::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}


// Lower case and without the dot, because is_folder_audio compares lower-cased extensions with
// these texts exactly.
constexpr std::string_view kFolderAudio[] = {"mp3", "wav", "aif", "ogg", "m4a", "aac",
                                             "dsf", "dff", "flac", "aiff", "opus"};

// A cheap filter on the name that spares a catalogue query for pictures, cue sheets and the like.
// "Song.FLAC" passes, as the comparison ignores ASCII case.
bool is_folder_audio(std::string_view name) {
    const std::string extension = helper::string::ascii_lower(file_name_extension(name));
    for (std::string_view known : kFolderAudio)
        if (extension == known) return true;
    return false;
}

// Holds nothing but the pool and the look-up functions. Listing calls turn a db::DatabaseError
// into a DlnaServerError through `fail`; `language` and `catalogued_track` swallow errors instead
// and answer with a default or with none.
class SqliteProvider final : public LibraryProvider {
public:
    SqliteProvider(std::shared_ptr<db::Pool> pool, DlnaLibraryLookup lookup)
        : pool_(std::move(pool)), lookup_(std::move(lookup)) {}

    // Libraries with a server_id are left out. INTERSECT and UNION remove duplicates, so an artist
    // who has both an album and several tracks in the library is counted once.
    std::vector<DlnaLibrary> list_libraries() override {
        // The live artist count: linked artists that some track, credit or
        // album of the library still uses (the stored counter never shrinks).
        constexpr std::string_view sql =
            "SELECT l.id AS id, l.name AS name, l.total_tracks AS total_tracks, l.total_albums AS total_albums,\n"
            "  (SELECT COUNT(*) FROM (\n"
            "     SELECT lart.artist_id FROM library_artists lart WHERE lart.library_id = l.id\n"
            "     INTERSECT\n"
            "     SELECT * FROM (\n"
            "       SELECT lt.artist_id FROM library_tracks lt WHERE lt.library_id = l.id AND lt.artist_id IS NOT NULL\n"
            "       UNION SELECT lta.artist_id FROM library_track_artists lta WHERE lta.library_id = l.id\n"
            "       UNION SELECT la.artist_id FROM library_albums la\n"
            "             WHERE la.library_id = l.id AND la.artist_id IS NOT NULL))) AS artist_count\n"
            "FROM library l\n"
            "WHERE l.server_id IS NULL\n"
            "ORDER BY l.position ASC, l.id ASC";
        try {
            std::vector<DlnaLibrary> out;
            for (const auto& row : pool_->fetch_all(sql)) {
                out.push_back(DlnaLibrary{integer(row, "id").value_or(0), text(row, "name").value_or(""),
                                          count32(integer(row, "total_tracks")), count32(integer(row, "total_albums")),
                                          count32(integer(row, "artist_count"))});
            }
            return out;
        } catch (const db::DatabaseError& error) {
            fail("list_libraries: ", error);
        }
    }

    // Shares the paged statement, so the filter, the order and the album counts cannot drift apart
    // between the two calls; the total is dropped.
    std::vector<DlnaArtist> list_artists(std::int64_t library_id) override {
        return list_artists_page(library_id, DlnaWindow{}).entries;
    }

    DlnaPage<DlnaArtist> list_artists_page(std::int64_t library_id, DlnaWindow window) override {
        // The linked artists that an album, a track or a credit of the
        // library still names, each found by an index probe rather than by
        // counting every track; then only the page's albums are counted.
        // Equal names keep the order of their links.
        static const std::string listed_from =
            "FROM library_artists lart\n"
            "JOIN artists a ON a.id = lart.artist_id\n"
            "WHERE lart.library_id = ?1 AND (\n"
            "  EXISTS (SELECT 1 FROM library_albums la WHERE la.library_id = ?1 AND la.artist_id = a.id)\n"
            "  OR EXISTS (SELECT 1 FROM library_tracks lt WHERE lt.library_id = ?1 AND lt.artist_id = a.id)\n"
            "  OR EXISTS (SELECT 1 FROM library_track_artists lta WHERE lta.library_id = ?1 AND lta.artist_id = a.id))";
        // `listed` is used twice, for the page and for the total, and MATERIALIZED has it computed
        // once. The link's rowid breaks ties between equal names; without it, two pages could
        // repeat or miss an artist. The outer ORDER BY is needed because SQL does not promise that
        // a subquery's order survives.
        static const std::string sql =
            "WITH listed AS MATERIALIZED (SELECT lart.rowid AS link, a.id AS id, a.name AS name\n" + listed_from +
            ")\n"
            "SELECT page.id AS id, page.name AS name,\n"
            "  (SELECT COUNT(*) FROM library_albums la WHERE la.library_id = ?1 AND la.artist_id = page.id)\n"
            "    AS album_count,\n"
            "  (SELECT COUNT(*) FROM listed) AS total\n"
            "FROM (SELECT * FROM listed ORDER BY name COLLATE NOCASE, link LIMIT ?2 OFFSET ?3) page\n"
            "ORDER BY page.name COLLATE NOCASE, page.link";
        // Uses the same FROM and WHERE as the page, so both totals follow one rule. It names only
        // ?1 and is therefore run with the library id alone.
        static const std::string count_sql = "SELECT COUNT(*) AS total\n" + listed_from;
        // A count of 0 asks for all entries. SQLite reads a negative LIMIT as no limit, whereas
        // LIMIT 0 would return no rows; the offset applies in both cases.
        const std::int64_t limit = window.count == 0 ? -1 : std::int64_t{window.count};
        try {
            const std::vector<db::Row> rows =
                pool_->fetch_all(sql, db::params(library_id, limit, std::int64_t{window.start}));
            DlnaPage<DlnaArtist> page;
            // The total is repeated on every row of the page, so the first one is enough. With 45
            // artists and a start of 60 no row comes back, and the second query still reports 45.
            page.total = rows.empty() ? count32(integer(pool_->fetch_one(count_sql, db::params(library_id)), "total"))
                                      : count32(integer(rows.front(), "total"));
            for (const auto& row : rows)
                page.entries.push_back(DlnaArtist{text(row, "id").value_or(""), text(row, "name").value_or(""),
                                                  count32(integer(row, "album_count"))});
            return page;
        } catch (const db::DatabaseError& error) {
            fail("list_artists: ", error);
        }
    }

    // The same statement as for one page, with a default window, so a full list and a paged walk
    // agree on order and counts.
    std::vector<DlnaAlbum> list_albums(std::int64_t library_id) override {
        return list_albums_page(library_id, DlnaWindow{}).entries;
    }

    DlnaPage<DlnaAlbum> list_albums_page(std::int64_t library_id, DlnaWindow window) override {
        // The page's ids come off the (library, title, id) index alone, so a
        // page deep in the list skips index entries and nothing else; only
        // its own albums are joined and their tracks counted. Equal titles
        // follow their ids.
        constexpr std::string_view sql =
            "SELECT la.id AS id, la.title AS title, la.year AS year, la.cover_url AS cover_url,\n"
            "  COALESCE(a.name, '') AS artist,\n"
            "  (SELECT COUNT(*) FROM library_tracks lt WHERE lt.library_album_id = la.id) AS track_count,\n"
            "  (SELECT COUNT(*) FROM library_albums c WHERE c.library_id = ?1) AS total\n"
            "FROM (SELECT id FROM library_albums WHERE library_id = ?1\n"
            "      ORDER BY title_normalized, id LIMIT ?2 OFFSET ?3) page\n"
            "JOIN library_albums la ON la.id = page.id\n"
            "LEFT JOIN artists a ON a.id = la.artist_id\n"
            "ORDER BY la.title_normalized, la.id";
        // Needed only for an empty page. It counts the library's albums without the joins, under
        // the same condition as the `total` column of the main statement.
        constexpr std::string_view count_sql = "SELECT COUNT(*) AS total FROM library_albums WHERE library_id = ?";
        // As for the artists, 0 becomes -1 to lift the limit. A start of 20 with a count of 10
        // gives LIMIT 10 OFFSET 20, the 21st to the 30th album.
        const std::int64_t limit = window.count == 0 ? -1 : std::int64_t{window.count};
        try {
            const std::vector<db::Row> rows =
                pool_->fetch_all(sql, db::params(library_id, limit, std::int64_t{window.start}));
            DlnaPage<DlnaAlbum> page;
            // Past the end there is no row to carry the count.
            page.total = rows.empty() ? count32(integer(pool_->fetch_one(count_sql, db::params(library_id)), "total"))
                                      : count32(integer(rows.front(), "total"));
            // Cover files are opened for this page's albums only, which keeps the cost of a
            // request tied to the window rather than to the size of the library.
            page.entries = albums_from_rows(rows);
            return page;
        } catch (const db::DatabaseError& error) {
            fail("list_albums: ", error);
        }
    }

    // Matches the album's own artist, not the artists of its tracks. An artist who is listed only
    // through a track or a credit therefore gets an empty result here, in line with the
    // album_count of 0 in the artist page.
    std::vector<DlnaAlbum> list_albums_by_artist(std::int64_t library_id, std::string_view artist_id) override {
        // SQLite puts NULL last in a descending order: undated albums follow.
        const std::string sql = std::string(kAlbumSelect) +
                                "WHERE la.library_id = ? AND la.artist_id = ?\nGROUP BY la.id\n"
                                "ORDER BY la.year DESC, la.title_normalized ASC";
        // The condition and GROUP BY follow the two placeholders of the statement, so the
        // parameters have to be passed as library first, then artist.
        try {
            return albums_from_rows(pool_->fetch_all(sql, db::params(library_id, artist_id)));
        } catch (const db::DatabaseError& error) {
            fail("list_albums_by_artist: ", error);
        }
    }

    // In the ORDER BY, artist, album and track_number are the result columns, so track_number is
    // the merged value of track and cache. A track without a disc number in either place sorts
    // with disc 1, and one without a track number comes before the numbered tracks of its disc.
    std::vector<DlnaTrack> list_tracks_by_album(std::int64_t library_id, std::string_view album_id) override {
        static const std::string sql = std::string(kTrackSelect) +
                                       // "+": the album's index leads; without statistics SQLite
                                       // would walk the whole library's index instead.
                                       "WHERE +lt.library_id = ? AND lt.library_album_id = ?\n"
                                       "ORDER BY artist, album, COALESCE(lt.disc_number, lc.disc_number, 1), track_number";
        try {
            return read_tracks(*pool_, sql, db::params(library_id, album_id));
        } catch (const db::DatabaseError& error) {
            fail("list_tracks_by_album: ", error);
        }
    }

    // Resolves a track id to the file to serve, or throws when the file exists but lies in none of
    // its library's folders.
    fs::path track_path(std::string_view track_id) override {
        entity::TrackView view;
        std::vector<entity::LibraryDir> dirs;
        try {
            // The order matters: the track tells which library it belongs to, and only that
            // library's folders are then accepted.
            view = lookup_.track(track_id);
            dirs = lookup_.folders(view.library_id);
        } catch (const db::DatabaseError& error) {
            fail("track_path lookup: ", error);
        }
        fs::path file(view.path);
        // The import may follow a link out of a shared folder; the server
        // serves only what lies inside one once every link is resolved, as
        // minidlna does without wide links. A file that is gone is answered
        // as missing by the response itself.
        std::error_code ec;
        const fs::path real = fs::canonical(file, ec);
        if (ec) return file;
        // The shared folders are resolved as well, because a folder may itself be reached through
        // a link and would then never match the file's resolved path. If /music/a.flac links to
        // /data/a.flac, it is accepted when /data is also a folder of the library and refused when
        // /music is the only one. A folder that cannot be resolved is passed over.
        for (const auto& dir : dirs) {
            std::error_code dir_ec;
            const fs::path real_dir = fs::canonical(dir.path, dir_ec);
            if (!dir_ec && helper::files::path_lies_under(real.string(), real_dir.string())) return file;
        }
        // Also the answer for a library that has no folders.
        throw DlnaServerError::library("track " + std::string(track_id) + " lies outside the shared folders");
    }

    // Each kind looks for a candidate in its own way and leaves `found` empty when none names a
    // local image; the single check at the end turns that into the error. Whether the file still
    // exists is not tested here.
    fs::path cover_path(CoverKind kind, std::string_view id) override {
        std::optional<std::string> found;
        switch (kind) {
            case CoverKind::Album: {
                // MAX skips NULL and ranks an empty text below any path, so one track with a
                // cached thumbnail is enough to give the album a picture.
                constexpr std::string_view sql =
                    "SELECT la.cover_url AS cover_url, MAX(lc.thumbnail_path) AS thumbnail_path\n"
                    "FROM library_albums la\n"
                    "LEFT JOIN artists a ON a.id = la.artist_id\n"
                    "LEFT JOIN library_tracks lt ON lt.library_album_id = la.id\n"
                    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
                    "WHERE la.id = ?\nGROUP BY la.id";
                try {
                    const db::Row row = pool_->fetch_one(sql, db::params(id));
                    if (auto cover = text(row, "cover_url"); is_usable_image(cover)) found = cover;
                    else if (auto thumbnail = text(row, "thumbnail_path"); is_usable_image(thumbnail)) found = thumbnail;
                } catch (const db::DatabaseError& error) {
                    fail("cover_path album: ", error);
                }
                break;
            }
            case CoverKind::Artist: {
                // The id may be that of the library's link or of the artist, hence ?1 on both
                // sides of the OR with a single bound value. NULLIF turns an empty image_url into
                // NULL so that COALESCE goes on to a thumbnail, taken from a track by the artist
                // or one that credits the artist.
                constexpr std::string_view sql =
                    "SELECT COALESCE(NULLIF(a.image_url, ''),\n"
                    "  (SELECT lc.thumbnail_path FROM library_tracks lt\n"
                    "   JOIN library_cache lc ON lc.id = lt.cache_id\n"
                    "   WHERE (lt.artist_id = a.id OR lt.id IN\n"
                    "          (SELECT lta.library_track_id FROM library_track_artists lta WHERE lta.artist_id = a.id))\n"
                    "     AND lc.thumbnail_path IS NOT NULL AND lc.thumbnail_path <> ''\n"
                    "   LIMIT 1)) AS thumbnail\n"
                    "FROM library_artists lart\n"
                    "JOIN artists a ON a.id = lart.artist_id\n"
                    "WHERE lart.id = ?1 OR a.id = ?1\nLIMIT 1";
                try {
                    const db::Row row = pool_->fetch_one(sql, db::params(id));
                    if (auto thumbnail = text(row, "thumbnail"); is_usable_image(thumbnail)) found = thumbnail;
                } catch (const db::DatabaseError& error) {
                    fail("cover_path artist: ", error);
                }
                break;
            }
            // Uses the look-up functions instead of a statement of its own, as track_path does.
            case CoverKind::Track: {
                try {
                    auto view = lookup_.track(id);
                    if (is_usable_image(view.thumbnail_path)) found = view.thumbnail_path;
                } catch (const db::DatabaseError& error) {
                    fail("cover_path track: ", error);
                }
                break;
            }
        }
        // The message names the kind and the id, for example "no cover for Album 42".
        if (!found)
            throw DlnaServerError::library("no cover for " + std::string(cover_kind_name(kind)) + " " + std::string(id));
        return fs::path(*found);
    }

    // The path is handed out as stored, and list_folder_entries accepts it as its argument. The
    // name shown is the path's last component, or the stored name when there is none, as for "/".
    std::vector<DlnaFolder> list_root_folders(std::int64_t library_id) override {
        try {
            std::vector<DlnaFolder> out;
            for (auto& dir : lookup_.folders(library_id)) {
                auto name = last_component(dir.path);
                out.push_back(DlnaFolder{dir.path, name ? *name : dir.name});
            }
            return out;
        } catch (const db::DatabaseError& error) {
            fail("list_root_folders: ", error);
        }
    }

    // Lists one level of a folder: first the check that it belongs to the library, then the
    // directory itself, then the sorting. Subfolders are returned as paths for a further call, not
    // walked.
    DlnaFolderListing list_folder_entries(std::int64_t library_id, std::string_view folder_path) override {
        std::vector<entity::LibraryDir> dirs;
        try {
            dirs = lookup_.folders(library_id);
        } catch (const db::DatabaseError& error) {
            fail("list_folder_entries dirs: ", error);
        }
        const std::string requested(folder_path);
        std::error_code ec;
        const fs::path real = requested.empty() ? fs::path() : fs::canonical(requested, ec);
        // An empty path skips the resolution, which leaves `ec` clear, so the error is set by hand
        // to reach the same throw as a path that does not exist.
        if (requested.empty() && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec) throw DlnaServerError::library("invalid path " + requested + ": " + ec.message());
        bool inside = false;
        // Both sides are compared with links and ".." resolved, so "/music/../etc" is tested as
        // "/etc" and does not pass for a folder of "/music". One unreadable folder does not keep
        // the others from matching.
        for (const auto& dir : dirs) {
            std::error_code dir_ec;
            const fs::path real_dir = fs::canonical(dir.path, dir_ec);
            if (dir_ec) continue;
            if (helper::files::path_lies_under(real.string(), real_dir.string())) {
                inside = true;
                break;
            }
        }
        if (!inside)
            throw DlnaServerError::library("path " + requested + " not inside any imported library_dir of library " +
                                           std::to_string(library_id));

        DlnaFolderListing listing;
        // Opening can still fail after the path was resolved, for instance when it names a file or
        // a folder without read permission.
        fs::directory_iterator it(requested, ec);
        if (ec) throw DlnaServerError::library("read_dir " + requested + ": " + ec.message());
        // Adds a separator only when it is missing. The full path is later compared as text with
        // the catalogue's, and "/music//a.mp3" would not equal "/music/a.mp3".
        const std::string base = requested.ends_with('/') ? requested : requested + "/";
        // An error while moving on ends the walk without throwing; the entries read up to that
        // point are still returned.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string raw_name = it->path().filename().string();
            // Names with a leading dot are hidden files by Unix custom and stay out of the
            // listing.
            if (raw_name.empty() || raw_name.front() == '.') continue;
            std::error_code status_ec;
            // The status is that of the entry itself, not of a link's target. A symbolic link is
            // thus neither a directory nor a regular file here and is left out, which also keeps
            // links that form a loop from being offered as subfolders.
            const fs::file_status status = it->symlink_status(status_ec);
            if (status_ec) continue;
            const std::string full = base + raw_name;
            if (fs::is_directory(status)) {
                // The path keeps the raw bytes, which are needed to open the folder again; only
                // the shown name has invalid UTF-8 replaced.
                listing.folders.push_back(DlnaFolder{full, helper::string::utf8_lossy(raw_name)});
            } else if (fs::is_regular_file(status) && is_folder_audio(raw_name)) {
                // An audio file that the catalogue does not know is left out, since a track's id,
                // title and tags come from there. This costs up to two queries per file.
                if (auto track = catalogued_track(library_id, full)) listing.tracks.push_back(std::move(*track));
            }
        }
        // The file system returns entries in no useful order. Folders are sorted without regard to
        // case, so "abba" and "Beatles" do not end up split by capital letters.
        helper::sort::sort_by_cached_key(listing.folders, [](const DlnaFolder& folder) {
            return helper::string::to_lower_full(folder.name);
        });
        // Tracks are ordered by different keys from the folders: the track number, which may be
        // absent, and the title.
        helper::sort::order_dlna_folder_items(
            listing.tracks, [](const DlnaTrack& track) { return track.track_number; },
            [](const DlnaTrack& track) -> const std::string& { return track.title; });
        return listing;
    }

    std::string language() override {
        try {
            auto row = pool_->fetch_optional("SELECT value FROM settings WHERE key = ? LIMIT 1", db::params("language"));
            // "fr" is the answer for a missing row, a NULL value and a failed query alike, so this
            // call does not make a browse fail. An empty stored text is returned as it is.
            if (!row) return "fr";
            if (auto value = text(*row, "value")) return *value;
        } catch (const std::exception&) {
            // The settings unreadable: the browse tree keeps its French names.
        }
        return "fr";
    }

private:
    // The catalogue's track of a file of the folder, or none (not
    // catalogued, no track, or a failed look-up: left out silently).
    std::optional<DlnaTrack> catalogued_track(std::int64_t library_id, const std::string& path) {
        // Two steps: the path finds the file's id, then the id finds the track with all the
        // columns of kTrackSelect. The path must match the stored text exactly, and the library id
        // keeps out the same file catalogued under another library.
        try {
            auto file = pool_->fetch_optional("SELECT id FROM library_files WHERE library_id = ? AND path = ? LIMIT 1",
                                              db::params(library_id, path));
            if (!file) return std::nullopt;
            static const std::string sql = std::string(kTrackSelect) + "WHERE lt.file_id = ?\nLIMIT 1";
            auto tracks = read_tracks(*pool_, sql, db::params(text(*file, "id").value_or("")));
            // A file can be in the catalogue without a track, which gives none. If it has several,
            // LIMIT 1 takes one of them.
            if (tracks.empty()) return std::nullopt;
            return std::move(tracks.front());
        } catch (const std::exception&) {
            // no track found: the server answers the item as missing
            return std::nullopt;
        }
    }

    std::shared_ptr<db::Pool> pool_;
    DlnaLibraryLookup lookup_;
};

}  // namespace

// The class is local to this translation unit, so callers hold it only as a LibraryProvider. The
// pool is shared and stays alive at least as long as the provider.
std::shared_ptr<LibraryProvider> make_sqlite_provider(std::shared_ptr<db::Pool> pool, DlnaLibraryLookup lookup) {
    return std::make_shared<SqliteProvider>(std::move(pool), std::move(lookup));
}

}  // namespace tavrelo::core::dlna_server
