#pragma once
// The ContentDirectory browse tree: the answer to one Browse request,
// computed from the object id alone over the library provider. The tree is
// root → libraries → three views (artists, albums, folders) → artists,
// albums and folders → their albums, tracks and subfolders. Nothing is kept
// between requests.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/dlna_server/didl.hpp"
#include "core/dlna_server/provider.hpp"

namespace tavrelo::core::dlna_server {

enum class BrowseFlag { BrowseMetadata, BrowseDirectChildren };

// "BrowseMetadata" or "BrowseDirectChildren".
std::string_view browse_flag_name(BrowseFlag flag) noexcept;

struct BrowseRequest {
    std::string object_id;  // as received ("0" when the argument was absent)
    BrowseFlag flag = BrowseFlag::BrowseDirectChildren;
    std::uint32_t starting_index = 0;
    std::uint32_t requested_count = 0;  // 0: no limit
};

struct BrowseResult {
    std::string result;  // the DIDL-Lite document
    std::uint32_t number_returned = 0;
    std::uint32_t total_matches = 0;
    std::uint32_t update_id = 1;
};

// What an object id names.
struct ObjectId {
    // ArtistAlbum: an album as a child of its artist,
    // "0/lib/<library>/artists/<artist>/albums/<album>", so that every
    // container has one parent (the albums view has its own id for it).
    enum class Kind { Root, Library, Artists, Artist, Albums, Album, ArtistAlbum, Folders, Folder, Invalid };
    Kind kind = Kind::Invalid;
    std::int64_t library_id = 0;
    std::string key;     // the artist or album id, or the decoded folder path
    std::string artist;  // ArtistAlbum: the artist id

    // The id of this container with the library number in canonical
    // decimal and the folder path encoded again; its children's parentID.
    std::string canonical() const;
};

// Never fails: anything it does not accept is Kind::Invalid.
ObjectId parse_object_id(std::string_view text);

// The folder path of the encoded part of a folder id: strict URL-safe
// base64 without padding, then UTF-8. None otherwise.
std::optional<std::string> decode_folder_path(std::string_view text);

// The three view titles for the stored "language" value: French, German,
// Spanish and Italian for "fr", "de", "es" and "it" exactly, else English.
struct ViewTitles {
    std::string_view artists;
    std::string_view albums;
    std::string_view folders;
};
ViewTitles view_titles(std::string_view language) noexcept;

// The artists, albums and folders views of library `library_id`.
void write_library_containers(DidlWriter& writer, std::int64_t library_id, std::string_view parent_id,
                              std::string_view language);

// The answer for an id that names nothing: no object, 0 of 0.
BrowseResult empty_browse_result(std::string base_url);

// The last path component of a folder, trailing "/" and "\" ignored.
std::string_view folder_display_name(std::string_view path) noexcept;

// An object id that names nothing this server holds: the control point
// gets UPnP error 701 "No such object", not an empty listing.
class NoSuchObject : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The answer to `request`. Blocks on the provider (call it on the blocking
// pool). Throws NoSuchObject for an id that names nothing (unreadable, an
// unknown library, an artist or album without entries, an unknown track),
// and the provider's DlnaServerError when a listing of children fails.
BrowseResult browse_content_directory(LibraryProvider& provider, const std::string& base_url,
                                      const BrowseRequest& request);

}  // namespace tavrelo::core::dlna_server
