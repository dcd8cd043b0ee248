/*
 * Serves a music library to the DLNA server as libraries, artists, albums, tracks, covers and
 * folders. Catalogue rows are read through the pool and turned into the server's types by lenient
 * converters, which replace or drop values that do not fit instead of failing the listing. Folder
 * browsing reads the disk and then looks each audio file up in the catalogue. Wherever file paths
 * are handed out for tracks or folders are opened, links are resolved and the result compared with
 * the library's folders. Database errors of the listing and path calls are rethrown as
 * DlnaServerError with the name of the step in front.
 */
#include "service/dlna/library_provider.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "core/dlna_server/audio_mime.hpp"
#include "core/dlna_server/dlna_server_error.hpp"
#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/reader.hpp"
#include "helper/sort/list_orders.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"
#include "repository/dlna/dlna_catalogue_repository.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "repository/library/library_track_repository.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::service::dlna {

namespace db = helper::database;
namespace fs = std::filesystem;
namespace catalogue = repository::dlna;
using namespace core::dlna_server;
using enum catalogue::DlnaTrackColumn;

namespace {

// Reads a column as a whole number. A real is accepted and cut toward zero, so 3.9 gives 3; a
// missing column, a text or a non-finite real gives none.
std::optional<std::int64_t> integer(const db::Row& row, std::string_view name) {
    const db::Column* column = row.find(name);
    if (column == nullptr) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&column->value)) return *i;
    if (const auto* d = std::get_if<double>(&column->value)) {
        // The cast to std::int64_t is undefined outside its range, about ±9.223e18, so the limit
        // is set slightly inside it.
        if (!std::isfinite(*d) || *d < -9.2e18 || *d > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

// An integer is written out in decimal, so a title stored as the number 1999 still reads as
// "1999". A real is not converted and gives none.
std::optional<std::string> text(const db::Row& row, std::string_view name) {
    const db::Column* column = row.find(name);
    if (column == nullptr) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&column->value)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&column->value)) return std::to_string(*i);
    return std::nullopt;
}

// Narrows to an unsigned field and gives none instead of wrapping: for std::uint8_t, 255 is kept,
// while 256 and -1 give none.
template <class T>
std::optional<T> within(std::optional<std::int64_t> value) {
    if (!value || *value < 0) return std::nullopt;
    // The upper check is compiled only for types narrower than 64 bits. For std::uint64_t the cast
    // of its maximum to std::int64_t would be -1, and every value would be refused.
    if constexpr (sizeof(T) < sizeof(std::int64_t))
        if (*value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(*value);
}

// Clamps where within() drops, because a count must always have a value: none and -5 give 0, and
// 5000000000 gives 4294967295.
std::uint32_t count32(std::optional<std::int64_t> value) {
    if (!value || *value <= 0) return 0;
    return *value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                              : static_cast<std::uint32_t>(*value);
}

// The same readings as those of a Row above, by column index; a number
// is a value stored as an integer or a real.
std::optional<double> number(const db::RowView& row, int column) { return row.real(column); }

std::optional<std::int64_t> integer(const db::RowView& row, int column) {
    // The integer reading is tried first because a double cannot hold every 64-bit integer
    // exactly; above 2^53 neighbouring values would merge.
    if (auto i = row.integer(column)) return i;
    if (row.storage(column) != db::StorageClass::Real) return std::nullopt;
    const double d = *row.real(column);
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<std::string> text(const db::RowView& row, int column) {
    switch (row.storage(column)) {
        case db::StorageClass::Text: return std::string(row.text(column));
        case db::StorageClass::Integer: return std::to_string(*row.integer(column));
        default: return std::nullopt;
    }
}

// Whether files lie inside one of a library's folders once every link is
// resolved (the rule of the media route), each folder's answer kept for the
// rest of one listing: an album's tracks mostly share one.
class SharedFolders {
public:
    // The folders are resolved once, here, so that both sides of the later comparison are
    // link-free. A folder that cannot be resolved, such as an unmounted one, is left out and
    // matches nothing.
    explicit SharedFolders(const std::vector<entity::LibraryDir>& dirs) {
        for (const auto& dir : dirs) {
            std::error_code ec;
            fs::path real = fs::canonical(dir.path, ec);
            if (!ec) roots_.push_back(real.string());
        }
    }

    // A file that is gone (or a dangling link) counts as served: the route
    // answers it as missing, as before.
    bool serves(const std::string& file) {
        std::error_code ec;
        const fs::path path(file);
        // symlink_status looks at the entry itself. A plain status call would follow the link and
        // hide that the file needs its own check.
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status)) return true;
        // A link is resolved for each file and its answer is not kept: two links in the same
        // folder may lead to different places.
        if (fs::is_symlink(status)) {
            const fs::path real = fs::canonical(path, ec);
            return ec || inside(real.string());
        }
        // A file that is not itself a link lies wherever its folder really lies, so the folder's
        // answer holds for its neighbours too. For an album of 12 plain files in one folder, the
        // folder is resolved once and found in the map 11 times.
        const std::string folder = path.parent_path().string();
        if (const auto it = folders_.find(folder); it != folders_.end()) return it->second;
        const fs::path real = fs::canonical(folder, ec);
        const bool answer = ec || inside(real.string());
        folders_.emplace(folder, answer);
        return answer;
    }

private:
    bool inside(const std::string& real) const {
        return std::any_of(roots_.begin(), roots_.end(),
                           [&](const std::string& root) { return helper::files::path_lies_under(real, root); });
    }

    // Both members live only as long as one listing, so a folder or link changed on disk is seen
    // by the next one.
    std::vector<std::string> roots_;
    std::unordered_map<std::string, bool> folders_;
};

// Builds a track from one row of the catalogue's track queries; album listings and folder listings
// share it, so a file looks the same in both. Missing id and title become empty texts, while
// missing artist and album stay unset.
DlnaTrack track_from_view(const db::RowView& row) {
    DlnaTrack track;
    track.id = text(row, kTrackId).value_or("");
    track.title = text(row, kTrackTitle).value_or("");
    track.artist = text(row, kTrackArtist);
    track.album = text(row, kTrackAlbum);
    const std::optional<std::string> extension = text(row, kTrackExtension);
    const std::optional<std::string> mime = text(row, kTrackMime);
    // A stored MIME type wins; the extension is only the fallback, as it is for the format below.
    // With neither stored, the lookup gets an empty extension.
    track.mime_type = mime ? *mime : audio_mime_for_extension(extension.value_or(""));
    const std::optional<std::string> format = text(row, kTrackFormat);
    track.format = format ? *format : extension.value_or("");
    if (auto duration = number(row, kTrackDuration)) {
        const double rounded = std::round(*duration);  // halves away from zero
        // The bounds are tested before the cast, which is undefined for a double beyond the
        // target's range. 215.5 becomes 216, -3 becomes 0 and 5e9 becomes 4294967295.
        track.duration_secs = rounded <= 0 ? 0u
                              : rounded >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(rounded);
    }
    // A value that does not fit its field is left unset, not clamped: a track number of 70000 is
    // treated as unknown and not shown as 65535.
    track.track_number = within<std::uint16_t>(integer(row, kTrackNumber));
    track.bitrate = within<std::uint32_t>(integer(row, kTrackBitrate));
    track.sample_rate = within<std::uint32_t>(integer(row, kTrackSampleRate));
    track.bits_per_sample = within<std::uint32_t>(integer(row, kTrackBits));
    track.channels = within<std::uint8_t>(integer(row, kTrackChannels));
    track.size = within<std::uint64_t>(integer(row, kTrackSize));
    const auto thumbnail = text(row, kTrackThumbnail);
    track.has_cover = is_usable_image(thumbnail);
    // The thumbnail is dereferenced only once is_usable_image has accepted it, so the order of
    // these two lines matters.
    if (track.has_cover) track.cover_profile = cover_profile_of(*thumbnail);
    return track;
}

// Goes through entity::LibraryAlbum so that to_dlna_album_entries does the final conversion for
// the full, paged and per-artist lists alike.
std::vector<DlnaAlbum> albums_from_rows(const std::vector<db::Row>& rows) {
    std::vector<entity::LibraryAlbum> albums;
    albums.reserve(rows.size());
    for (const auto& row : rows) {
        entity::LibraryAlbum album;
        album.id = text(row, "id").value_or("");
        album.title = text(row, "title").value_or("");
        album.artist = text(row, "artist").value_or("");
        // Three cases: no year stays unset, a year within 32 bits is kept, and one beyond them,
        // such as 3000000000, becomes -1. Unlike within(), negative years are kept.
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

// Marked noreturn because the callers use it as the last statement of a catch block in functions
// that return a value.
[[noreturn]] void fail(std::string_view prefix, const std::exception& error) {
    throw DlnaServerError::library(std::string(prefix) + error.what());
}

// The last component of a stored folder path, as the folder list shows it:
// trailing separators do not count; "/" and ".." have none.
std::optional<std::string> last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // "/srv/Rock//" is first trimmed to "/srv/Rock" and gives "Rock". "/" keeps its only
    // character, so the part after the slash is empty and gives none. A path without a slash is
    // taken whole.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == ".." || name == "." || !helper::string::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}


// Entries must be lower case, since is_folder_audio lowers the file's extension before comparing:
// "Song.FLAC" matches "flac". Files with other extensions do not appear in folder listings, even
// when catalogued.
constexpr std::string_view kFolderAudio[] = {"mp3", "wav", "aif", "ogg", "m4a", "aac",
                                             "dsf", "dff", "flac", "aiff", "opus"};

bool is_folder_audio(std::string_view name) {
    const std::string extension = helper::string::ascii_lower(file_name_extension(name));
    for (std::string_view known : kFolderAudio)
        if (extension == known) return true;
    return false;
}

// Holds only the pool between calls, so each call reads the catalogue afresh and nothing needs
// refreshing after an import. The public calls catch DatabaseError only; other exceptions pass
// through unchanged.
class CatalogueProvider final : public LibraryProvider {
public:
    explicit CatalogueProvider(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

    std::vector<DlnaLibrary> list_libraries() override {
        try {
            std::vector<DlnaLibrary> out;
            // Only the libraries chosen by list_served_libraries are offered. A null column does
            // not drop a library: its counts read as 0 and its name as empty.
            for (const auto& row : catalogue::list_served_libraries(*pool_)) {
                out.push_back(DlnaLibrary{integer(row, "id").value_or(0), text(row, "name").value_or(""),
                                          count32(integer(row, "total_tracks")), count32(integer(row, "total_albums")),
                                          count32(integer(row, "artist_count"))});
            }
            return out;
        } catch (const db::DatabaseError& error) {
            fail("list_libraries: ", error);
        }
    }

    // The full list is the page of a default window, so both forms share one query and one order.
    std::vector<DlnaArtist> list_artists(std::int64_t library_id) override {
        return list_artists_page(library_id, DlnaWindow{}).entries;
    }

    DlnaPage<DlnaArtist> list_artists_page(std::int64_t library_id, DlnaWindow window) override {
        // Equal names keep the order of their links.
        const std::int64_t limit = window.count == 0 ? -1 : std::int64_t{window.count};
        try {
            const std::vector<db::Row> rows =
                catalogue::list_artists_page(*pool_, library_id, limit, std::int64_t{window.start});
            DlnaPage<DlnaArtist> page;
            // The total is the size of the whole list, not of the page, and is read from the first
            // row. A window starting at 200 in a list of 150 yields no rows, so a separate count
            // supplies the 150.
            page.total = rows.empty() ? count32(catalogue::count_listed_artists(*pool_, library_id))
                                      : count32(integer(rows.front(), "total"));
            for (const auto& row : rows)
                page.entries.push_back(DlnaArtist{text(row, "id").value_or(""), text(row, "name").value_or(""),
                                                  count32(integer(row, "album_count"))});
            return page;
        } catch (const db::DatabaseError& error) {
            fail("list_artists: ", error);
        }
    }

    std::vector<DlnaAlbum> list_albums(std::int64_t library_id) override {
        return list_albums_page(library_id, DlnaWindow{}).entries;
    }

    DlnaPage<DlnaAlbum> list_albums_page(std::int64_t library_id, DlnaWindow window) override {
        // Equal titles follow their ids.
        const std::int64_t limit = window.count == 0 ? -1 : std::int64_t{window.count};
        try {
            const std::vector<db::Row> rows =
                catalogue::list_albums_page(*pool_, library_id, limit, std::int64_t{window.start});
            DlnaPage<DlnaAlbum> page;
            // Past the end there is no row to carry the count.
            page.total = rows.empty() ? count32(catalogue::count_albums(*pool_, library_id))
                                      : count32(integer(rows.front(), "total"));
            page.entries = albums_from_rows(rows);
            return page;
        } catch (const db::DatabaseError& error) {
            fail("list_albums: ", error);
        }
    }

    // Takes no window: the artist's albums come back whole and in the order of the query.
    std::vector<DlnaAlbum> list_albums_by_artist(std::int64_t library_id, std::string_view artist_id) override {
        try {
            return albums_from_rows(catalogue::list_artist_albums(*pool_, library_id, artist_id));
        } catch (const db::DatabaseError& error) {
            fail("list_albums_by_artist: ", error);
        }
    }

    std::vector<DlnaTrack> list_tracks_by_album(std::int64_t library_id, std::string_view album_id) override {
        try {
            std::vector<DlnaTrack> out;
            // What the media route would refuse (a file that links out of
            // every shared folder) is not listed either.
            std::optional<SharedFolders> shared;
            catalogue::for_each_album_track(*pool_, library_id, album_id, [&](const db::RowView& row) {
                if (const auto file = text(row, kTrackPath)) {
                    // The folders are read and resolved at the first track that has a path, then
                    // reused for the rest, so an album without such a track costs no disk access.
                    // A row without a path skips the check and is still listed.
                    if (!shared) shared.emplace(repository::library::list_library_dirs(*pool_, library_id));
                    if (!shared->serves(*file)) return;
                }
                out.push_back(track_from_view(row));
            });
            return out;
        } catch (const db::DatabaseError& error) {
            fail("list_tracks_by_album: ", error);
        }
    }

    // Gives the file to stream for a track, checked against the folders of the track's own
    // library. The path returned is the stored one, not the resolved one; resolving serves only
    // the comparison.
    fs::path track_path(std::string_view track_id) override {
        entity::TrackView view;
        std::vector<entity::LibraryDir> dirs;
        try {
            view = repository::library::get_library_track_view(*pool_, track_id);
            dirs = repository::library::list_library_dirs(*pool_, view.library_id);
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
        // One matching folder is enough. A folder that cannot be resolved is passed over, so one
        // missing drive does not block tracks under the others.
        for (const auto& dir : dirs) {
            std::error_code dir_ec;
            const fs::path real_dir = fs::canonical(dir.path, dir_ec);
            if (!dir_ec && helper::files::path_lies_under(real.string(), real_dir.string())) return file;
        }
        throw DlnaServerError::library("track " + std::string(track_id) + " lies outside the shared folders");
    }

    // Returns a path only when a usable image was found and throws otherwise, so callers need not
    // test for an empty path. The cases keep separate try blocks so that the error text names the
    // kind of cover that failed.
    fs::path cover_path(CoverKind kind, std::string_view id) override {
        std::optional<std::string> found;
        switch (kind) {
            case CoverKind::Album: {
                try {
                    const db::Row row = catalogue::get_album_cover_row(*pool_, id);
                    // The album's own cover comes first, and the thumbnail is tried only when that
                    // cover is absent or not usable.
                    if (auto cover = text(row, "cover_url"); is_usable_image(cover)) found = cover;
                    else if (auto thumbnail = text(row, "thumbnail_path"); is_usable_image(thumbnail)) found = thumbnail;
                } catch (const db::DatabaseError& error) {
                    fail("cover_path album: ", error);
                }
                break;
            }
            case CoverKind::Artist: {
                try {
                    const db::Row row = catalogue::get_artist_cover_row(*pool_, id);
                    if (auto thumbnail = text(row, "thumbnail"); is_usable_image(thumbnail)) found = thumbnail;
                } catch (const db::DatabaseError& error) {
                    fail("cover_path artist: ", error);
                }
                break;
            }
            case CoverKind::Track: {
                try {
                    auto view = repository::library::get_library_track_view(*pool_, id);
                    if (is_usable_image(view.thumbnail_path)) found = view.thumbnail_path;
                } catch (const db::DatabaseError& error) {
                    fail("cover_path track: ", error);
                }
                break;
            }
        }
        if (!found)
            throw DlnaServerError::library("no cover for " + std::string(cover_kind_name(kind)) + " " + std::string(id));
        return fs::path(*found);
    }

    // Gives the starting points of folder browsing. The stored path is kept unchanged as the
    // folder's identifier, and list_folder_entries accepts it back as folder_path.
    std::vector<DlnaFolder> list_root_folders(std::int64_t library_id) override {
        try {
            std::vector<DlnaFolder> out;
            for (auto& dir : repository::library::list_library_dirs(*pool_, library_id)) {
                auto name = last_component(dir.path);
                // The name shown is the last part of the path; the stored name steps in when there
                // is none, as for "/" or a part that is not valid UTF-8.
                out.push_back(DlnaFolder{dir.path, name ? *name : dir.name});
            }
            return out;
        } catch (const db::DatabaseError& error) {
            fail("list_root_folders: ", error);
        }
    }

    // Lists one folder level: subfolders from the disk, and files only when the catalogue knows
    // them. The requested path must resolve to a place inside one of this library's folders before
    // the directory is opened.
    DlnaFolderListing list_folder_entries(std::int64_t library_id, std::string_view folder_path) override {
        std::vector<entity::LibraryDir> dirs;
        try {
            dirs = repository::library::list_library_dirs(*pool_, library_id);
        } catch (const db::DatabaseError& error) {
            fail("list_folder_entries dirs: ", error);
        }
        const std::string requested(folder_path);
        std::error_code ec;
        const fs::path real = requested.empty() ? fs::path() : fs::canonical(requested, ec);
        // An empty path never reaches canonical, which leaves ec clear; setting an error here
        // sends it through the same "invalid path" answer as a folder that does not exist.
        if (requested.empty() && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec) throw DlnaServerError::library("invalid path " + requested + ": " + ec.message());
        bool inside = false;
        for (const auto& dir : dirs) {
            std::error_code dir_ec;
            const fs::path real_dir = fs::canonical(dir.path, dir_ec);
            if (dir_ec) continue;
            // Both sides are resolved before comparing, so a request such as "/music/../etc" is
            // judged as "/etc" and not by its leading text.
            if (helper::files::path_lies_under(real.string(), real_dir.string())) {
                inside = true;
                break;
            }
        }
        if (!inside)
            throw DlnaServerError::library("path " + requested + " not inside any imported library_dir of library " +
                                           std::to_string(library_id));

        DlnaFolderListing listing;
        // Opens the path as requested, not the resolved one: the full paths built below are looked
        // up in the catalogue, and the resolved spelling could differ from the one stored there.
        fs::directory_iterator it(requested, ec);
        if (ec) throw DlnaServerError::library("read_dir " + requested + ": " + ec.message());
        // Adds the separator only when it is missing: "/music" and "/music/" both give
        // "/music/a.mp3", while a doubled slash would be a different text for the catalogue
        // lookup.
        const std::string base = requested.ends_with('/') ? requested : requested + "/";
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            // A read error partway ends the loop and keeps what was gathered; only a failure to
            // open the folder is reported to the caller.
            if (ec) break;
            const std::string raw_name = it->path().filename().string();
            if (raw_name.empty() || raw_name.front() == '.') continue;
            std::error_code status_ec;
            // The entry's own type is read without following links, so a link counts neither as a
            // folder nor as a regular file and is left out of the listing.
            const fs::file_status status = it->symlink_status(status_ec);
            if (status_ec) continue;
            const std::string full = base + raw_name;
            if (fs::is_directory(status)) {
                // The path keeps the raw bytes so that the folder can be opened again; only the
                // name for display is made valid UTF-8.
                listing.folders.push_back(DlnaFolder{full, helper::string::utf8_lossy(raw_name)});
            } else if (fs::is_regular_file(status) && is_folder_audio(raw_name)) {
                if (auto track = catalogued_track(library_id, full)) listing.tracks.push_back(std::move(*track));
            }
        }
        // directory_iterator gives entries in no particular order, so both lists are sorted here.
        // Folders compare by lower-cased name, which puts "abba" before "Beatles".
        helper::sort::sort_by_cached_key(listing.folders, [](const DlnaFolder& folder) {
            return helper::string::to_lower_full(folder.name);
        });
        helper::sort::order_dlna_folder_items(
            listing.tracks, [](const DlnaTrack& track) { return track.track_number; },
            [](const DlnaTrack& track) -> const std::string& { return track.title; });
        return listing;
    }

    std::string language() override {
        // Unreadable settings leave the browse tree its French names.
        return repository::setting_value_or_none(*pool_, "language").value_or("fr");
    }

private:
    // The catalogue's track of a file of the folder, or none (not
    // catalogued, no track, or a failed look-up: left out silently).
    std::optional<DlnaTrack> catalogued_track(std::int64_t library_id, const std::string& path) {
        // Catches every std::exception, wider than the DatabaseError caught elsewhere, so that one
        // file's failed lookup drops that file and not the whole folder listing.
        try {
            std::optional<DlnaTrack> track;
            // The callback runs only for a row that is found, so the track stays unset otherwise;
            // if several rows were visited, the last would remain.
            catalogue::visit_file_track(*pool_, library_id, path,
                                        [&](const db::RowView& row) { track = track_from_view(row); });
            return track;
        } catch (const std::exception&) {
            // no track found: the server answers the item as missing
            return std::nullopt;
        }
    }

    // Shared ownership keeps the pool open for as long as the provider exists.
    std::shared_ptr<db::Pool> pool_;
};

}  // namespace

// Callers get only the LibraryProvider interface, as the class is private to this unit. The pool
// must not be null: the methods dereference it without a check.
std::shared_ptr<LibraryProvider> make_library_provider(std::shared_ptr<db::Pool> pool) {
    return std::make_shared<CatalogueProvider>(std::move(pool));
}

}  // namespace tavrelo::service::dlna
