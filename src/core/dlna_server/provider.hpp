#pragma once
// The data side of the DLNA media server: what it serves of the catalogue
// (every local library of every profile), the files behind its tracks and
// covers, and the folder view of a library. The routes and the control
// endpoint see only this interface.
//
// The operations block (database and file system): they run where the
// server runs its handlers, on the blocking pool. They may be called
// concurrently. A failure throws DlnaServerError of the library kind.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dlna_server/server_info.hpp"
#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::core::dlna_server {

struct DlnaLibrary {
    std::int64_t id = 0;
    std::string name;
    std::uint32_t track_count = 0;   // the stored counter
    std::uint32_t album_count = 0;   // the stored counter
    std::uint32_t artist_count = 0;  // counted live
};

struct DlnaArtist {
    std::string id;  // the catalogue artist
    std::string name;
    std::uint32_t album_count = 0;
};

struct DlnaTrack {
    std::string id;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::string mime_type;
    std::string format;
    std::optional<std::uint32_t> duration_secs;
    std::optional<std::uint16_t> track_number;
    std::optional<std::uint32_t> bitrate;  // kbit/s
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint32_t> bits_per_sample;
    std::optional<std::uint8_t> channels;
    std::optional<std::uint64_t> size;
    bool has_cover = false;
    std::string_view cover_profile = "JPEG_TN";  // its DLNA profile (cover_profile_of)
};

struct DlnaFolder {
    std::string path;
    std::string name;
};

struct DlnaFolderListing {
    std::vector<DlnaFolder> folders;
    std::vector<DlnaTrack> tracks;
};

// A window of a listing: `count` entries from `start`, 0 meaning to the end.
struct DlnaWindow {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

// The entries of a window and the size of the whole listing.
template <class T>
struct DlnaPage {
    std::vector<T> entries;
    std::size_t total = 0;
};

// The window of a whole list, for providers that have no cheaper way.
template <class T>
DlnaPage<T> dlna_window_of(std::vector<T> list, DlnaWindow window) {
    DlnaPage<T> page;
    page.total = list.size();
    const std::size_t from = std::min<std::size_t>(window.start, list.size());
    const std::size_t to = window.count == 0 ? list.size() : std::min<std::size_t>(list.size(), from + window.count);
    page.entries.assign(std::make_move_iterator(list.begin() + from), std::make_move_iterator(list.begin() + to));
    return page;
}

enum class CoverKind { Album, Artist, Track };

// "Album", "Artist", "Track".
std::string_view cover_kind_name(CoverKind kind) noexcept;

class LibraryProvider {
public:
    virtual ~LibraryProvider() = default;
    virtual std::vector<DlnaLibrary> list_libraries() = 0;
    virtual std::vector<DlnaArtist> list_artists(std::int64_t library_id) = 0;
    // One page of the artists view.
    virtual DlnaPage<DlnaArtist> list_artists_page(std::int64_t library_id, DlnaWindow window) {
        return dlna_window_of(list_artists(library_id), window);
    }
    virtual std::vector<DlnaAlbum> list_albums(std::int64_t library_id) = 0;
    // One page of the albums view: the browse reads no more than it answers.
    virtual DlnaPage<DlnaAlbum> list_albums_page(std::int64_t library_id, DlnaWindow window) {
        return dlna_window_of(list_albums(library_id), window);
    }
    virtual std::vector<DlnaAlbum> list_albums_by_artist(std::int64_t library_id, std::string_view artist_id) = 0;
    virtual std::vector<DlnaTrack> list_tracks_by_album(std::int64_t library_id, std::string_view album_id) = 0;
    virtual std::filesystem::path track_path(std::string_view track_id) = 0;
    virtual std::filesystem::path cover_path(CoverKind kind, std::string_view id) = 0;
    virtual std::vector<DlnaFolder> list_root_folders(std::int64_t library_id) = 0;
    virtual DlnaFolderListing list_folder_entries(std::int64_t library_id, std::string_view folder_path) = 0;
    // The stored "language" setting, "fr" when there is none; never throws.
    virtual std::string language() = 0;
};

}  // namespace tavrelo::core::dlna_server
