/*
 * Answers ContentDirectory Browse requests by reading an object id as a place in a tree of
 * libraries, artists, albums and folders, asking the LibraryProvider for what lies there and
 * writing it with a DidlWriter. browse_content_directory sends a request to the metadata or the
 * children branch; both parse the id with parse_object_id and close the document through finished.
 * Ids are plain text paths that ObjectId::canonical builds and parse_object_id reads back, so the
 * two must change together. No state is kept here between requests: an id has to carry all that is
 * needed to find its object again.
 */
#include "core/dlna_server/browse_tree.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/dlna_server/dlna_server_error.hpp"
#include "helper/string/base64.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::dlna_server {

namespace {

using Kind = ObjectId::Kind;

// The slashes belong to these parts: parsing searches for them whole and cuts by their length, and
// building ids appends them as they are. "0/lib" without its last slash is therefore no library
// id.
constexpr std::string_view kLibraryPrefix = "0/lib/";
constexpr std::string_view kTracksPart = "/tracks/";
constexpr std::string_view kArtistAlbumsPart = "/albums/";
constexpr std::string_view kContainerClass = "object.container";
constexpr std::string_view kArtistClass = "object.container.person.musicArtist";

// Empty text is refused too, so neither a missing library number nor a lone sign passes as a
// number.
bool all_digits(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An optional single sign, then digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_library_number(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Checked before from_chars so that a second sign, as in "--5", is refused. The plus sign has
    // been dropped by now because from_chars does not accept one.
    if (!all_digits(digits)) return std::nullopt;
    // from_chars takes the minus sign itself, so the most negative value parses.
    const char* first = negative ? digits.data() - 1 : digits.data();
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(first, digits.data() + digits.size(), value);
    // Out-of-range values end here: 9223372036854775808 is refused, while the same digits after a
    // minus sign still fit.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

ObjectId invalid() { return ObjectId{}; }

std::string library_base(std::int64_t library_id) { return std::string(kLibraryPrefix) + std::to_string(library_id); }

// The text before the last "/" ("" when it is the first character), or "0".
std::string parent_of(std::string_view id) {
    // For example "0/lib/2/albums/9" gives "0/lib/2/albums", the view that lists the album.
    const std::size_t slash = id.rfind('/');
    if (slash == std::string_view::npos) return "0";
    return std::string(id.substr(0, slash));
}

// Entries [s, min(n, s + c)) of a list, c = 0 meaning to the end.
template <class T>
std::pair<std::size_t, std::size_t> page_of(const std::vector<T>& list, const BrowseRequest& request) {
    const std::size_t n = list.size();
    const std::size_t start = request.starting_index;
    // A start at or past the end gives an empty page rather than an error, and keeps the range
    // ordered for the loops of the callers. With 10 entries, start 8 and count 5 give [8, 10);
    // start 12 gives [10, 10).
    if (start >= n) return {n, n};
    const std::size_t count = request.requested_count;
    const std::size_t end = count == 0 ? n : std::min<std::size_t>(n, start + count);
    return {start, end};
}

std::uint32_t count32(std::size_t n) {
    // Larger sizes are held at the 32-bit maximum instead of wrapping round to a small number.
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Closes the document and uses up the writer, so it must be the last step of a branch. `returned`
// counts the entries written for this page, `total` those of the whole container; a client that
// pages compares the two to know whether to go on.
BrowseResult finished(DidlWriter&& writer, std::size_t returned, std::size_t total) {
    BrowseResult result;
    result.result = std::move(writer).finish();
    result.number_returned = count32(returned);
    result.total_matches = count32(total);
    return result;
}

// A library id of the tree that the provider does not serve names nothing.
void require_library(LibraryProvider& provider, std::int64_t library_id, const std::string& object_id) {
    // The provider is asked anew on each call, so a library that is no longer listed stops
    // resolving at once, even if a client still holds its id.
    const auto libraries = provider.list_libraries();
    if (std::none_of(libraries.begin(), libraries.end(), [&](const DlnaLibrary& l) { return l.id == library_id; }))
        throw NoSuchObject(object_id);
}

BrowseResult browse_children(LibraryProvider& provider, const std::string& base_url, const BrowseRequest& request) {
    const ObjectId id = parse_object_id(request.object_id);
    // Children name the canonical form as their parent, not the text of the request: both "" and
    // "0" give "0", and "0/lib/+5" gives "0/lib/5".
    const std::string parent = id.canonical();
    switch (id.kind) {
        case Kind::Invalid:
            throw NoSuchObject(request.object_id);
        case Kind::Root: {
            const std::string language = provider.language();
            const std::vector<DlnaLibrary> libraries = provider.list_libraries();
            DidlWriter writer(base_url);
            // With a single library its level is left out and its three views hang directly under
            // the root. Their ids still carry the library number, so they parse the same way in
            // both layouts.
            if (libraries.size() == 1) {
                write_library_containers(writer, libraries.front().id, "0", language);
                // The 3 must equal the number of containers write_library_containers writes; the
                // same holds for the Library case and for the child count given to each library
                // below.
                return finished(std::move(writer), 3, 3);
            }
            for (const auto& library : libraries)
                writer.write_container(library_base(library.id), "0", 3, library.name, kFolderClass);
            return finished(std::move(writer), libraries.size(), libraries.size());
        }
        case Kind::Library: {
            require_library(provider, id.library_id, request.object_id);
            const std::string language = provider.language();
            DidlWriter writer(base_url);
            write_library_containers(writer, id.library_id, parent, language);
            return finished(std::move(writer), 3, 3);
        }
        case Kind::Artists: {
            // The provider cuts the page itself for artists and albums, so the window is handed on
            // and `total` comes from its answer, not from the entries received.
            const DlnaPage<DlnaArtist> page = provider.list_artists_page(
                id.library_id, DlnaWindow{request.starting_index, request.requested_count});
            DidlWriter writer(base_url);
            for (const auto& artist : page.entries)
                writer.write_container(parent + "/" + artist.id, parent, artist.album_count, artist.name, kArtistClass);
            return finished(std::move(writer), page.entries.size(), page.total);
        }
        case Kind::Artist: {
            const std::vector<DlnaAlbum> albums = provider.list_albums_by_artist(id.library_id, id.key);
            // An artist without albums is taken as unknown. The test looks at the whole list
            // before it is cut, so a start beyond the end of a known artist's albums gives an
            // empty page and not this error.
            if (albums.empty()) throw NoSuchObject(request.object_id);
            const auto [from, to] = page_of(albums, request);
            DidlWriter writer(base_url);
            // The id passed last keeps the artist in the album's path, as in
            // "0/lib/1/artists/12/albums/40", so that browsing the album later leads back to this
            // artist.
            for (std::size_t i = from; i < to; ++i)
                writer.write_album_container(id.library_id, albums[i], parent,
                                             parent + std::string(kArtistAlbumsPart) + albums[i].id);
            return finished(std::move(writer), to - from, albums.size());
        }
        case Kind::Albums: {
            const DlnaPage<DlnaAlbum> page = provider.list_albums_page(
                id.library_id, DlnaWindow{request.starting_index, request.requested_count});
            DidlWriter writer(base_url);
            for (const auto& album : page.entries) writer.write_album_container(id.library_id, album, parent);
            return finished(std::move(writer), page.entries.size(), page.total);
        }
        case Kind::Album:
        case Kind::ArtistAlbum: {
            // Both album forms list tracks by the album key alone; the artist in an ArtistAlbum id
            // shows up just in `parent`, the id the tracks name as their container.
            const std::vector<DlnaTrack> tracks = provider.list_tracks_by_album(id.library_id, id.key);
            if (tracks.empty()) throw NoSuchObject(request.object_id);
            const auto [from, to] = page_of(tracks, request);
            DidlWriter writer(base_url);
            for (std::size_t i = from; i < to; ++i) writer.write_track_item(tracks[i], parent);
            return finished(std::move(writer), to - from, tracks.size());
        }
        case Kind::Folders: {
            const std::vector<DlnaFolder> folders = provider.list_root_folders(id.library_id);
            const auto [from, to] = page_of(folders, request);
            DidlWriter writer(base_url);
            for (std::size_t i = from; i < to; ++i)
                writer.write_folder_container(id.library_id, folders[i].name, folders[i].path, parent);
            return finished(std::move(writer), to - from, folders.size());
        }
        case Kind::Folder: {
            // Folders and tracks share one numbering, folders first, so a page may span both. With
            // 3 folders, 5 tracks, start 2 and count 3, the page holds the last folder and the
            // first two tracks, and the total is 8. Unlike an album, a folder with no entries is a
            // valid, empty container.
            const DlnaFolderListing listing = provider.list_folder_entries(id.library_id, id.key);
            const std::size_t total = listing.folders.size() + listing.tracks.size();
            const std::size_t start = request.starting_index;
            const std::size_t limit = request.requested_count == 0 ? total : request.requested_count;
            DidlWriter writer(base_url);
            std::size_t number = 0;
            std::size_t written = 0;
            for (const auto& folder : listing.folders) {
                // `number` must advance for every entry, written or not, because the track loop
                // goes on from where this one stops. For that reason the increment stands first in
                // the condition, where it is evaluated each time.
                if (number++ >= start && written < limit) {
                    writer.write_folder_container(id.library_id, folder.name, folder.path, parent);
                    ++written;
                }
            }
            for (const auto& track : listing.tracks) {
                if (number++ >= start && written < limit) {
                    writer.write_track_item(track, parent);
                    ++written;
                }
            }
            return finished(std::move(writer), written, total);
        }
    }
    // Each case above returns or throws, so this is reached just for a kind that has no case.
    return empty_browse_result(base_url);
}

// The one object of a metadata request that names a track item, or none.
std::optional<BrowseResult> track_metadata(LibraryProvider& provider, const std::string& base_url,
                                           std::string_view object_id) {
    // Splits "0/lib/1/albums/a7/tracks/t3" into the container "0/lib/1/albums/a7" and the track
    // "t3". The container is parsed on its own, since parse_object_id refuses an album or folder
    // id that still has a track part.
    const std::size_t at = object_id.rfind(kTracksPart);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view container = object_id.substr(0, at);
    const std::string_view track_id = object_id.substr(at + kTracksPart.size());
    const ObjectId id = parse_object_id(container);
    std::vector<DlnaTrack> tracks;
    try {
        if (id.kind == Kind::Album || id.kind == Kind::ArtistAlbum)
            tracks = provider.list_tracks_by_album(id.library_id, id.key);
        else if (id.kind == Kind::Folder) tracks = provider.list_folder_entries(id.library_id, id.key).tracks;
        else return std::nullopt;
    } catch (const DlnaServerError&) {
        return std::nullopt;  // the generic container answers instead
    }
    // The track is looked up in its container's full list, so an id pairing a track with an album
    // or folder that does not hold it finds nothing.
    const auto found = std::find_if(tracks.begin(), tracks.end(), [&](const DlnaTrack& t) { return t.id == track_id; });
    if (found == tracks.end()) return std::nullopt;
    DidlWriter writer(base_url);
    writer.write_track_item(*found, container);
    return finished(std::move(writer), 1, 1);
}

BrowseResult browse_metadata(LibraryProvider& provider, const std::string& base_url, const BrowseRequest& request) {
    const std::string_view object_id = request.object_id;
    // Tracks come first because ObjectId has no kind for them: past this line, an album or folder
    // id with a track part parses as Invalid and ends in NoSuchObject.
    if (auto track = track_metadata(provider, base_url, object_id)) return std::move(*track);
    const ObjectId id = parse_object_id(object_id);
    if (id.kind == Kind::Invalid) throw NoSuchObject(request.object_id);
    if (id.kind != Kind::Root) require_library(provider, id.library_id, request.object_id);

    const std::string language = provider.language();
    const ViewTitles titles = view_titles(language);
    // These defaults, taken from the text of the id, describe the object until the provider's data
    // replaces them below. The fixed views keep the title chosen here and a child count of 0.
    std::string title = "Container";
    std::string parent = parent_of(object_id);
    if (object_id.empty() || object_id == "0") {
        title = "Tavrelo";
        // "-1" is the parent ContentDirectory prescribes for the root object.
        parent = "-1";
    } else if (object_id.ends_with("/artists")) {
        title = titles.artists;
    } else if (object_id.ends_with("/albums")) {
        title = titles.albums;
    } else if (object_id.ends_with("/folders")) {
        title = titles.folders;
    }
    std::uint32_t child_count = 0;
    std::string_view upnp_class = kContainerClass;

    // A named artist, album or folder gets its own title and child count.
    try {
        if (id.kind == Kind::Artist) {
            const auto albums = provider.list_albums_by_artist(id.library_id, id.key);
            if (albums.empty()) throw NoSuchObject(request.object_id);
            // The artist's name is read from the albums, since the id holds just a key; the first
            // album that names one gives the title. Albums take theirs from their tracks in the
            // same way.
            const auto named = std::find_if(albums.begin(), albums.end(), [](const DlnaAlbum& a) { return a.artist.has_value(); });
            title = named != albums.end() ? *named->artist : "Artist";
            child_count = count32(albums.size());
            upnp_class = kFolderClass;
        } else if (id.kind == Kind::Album || id.kind == Kind::ArtistAlbum) {
            // Under its artist, the album's parent is the artist.
            if (id.kind == Kind::ArtistAlbum) parent = library_base(id.library_id) + "/artists/" + id.artist;
            // The parent has been set before this call, so it stays right even when the provider
            // fails and the generic title is used. parent_of alone would give
            // ".../artists/12/albums", which parses as an album with no key and is refused.
            const auto tracks = provider.list_tracks_by_album(id.library_id, id.key);
            if (tracks.empty()) throw NoSuchObject(request.object_id);
            const auto named = std::find_if(tracks.begin(), tracks.end(), [](const DlnaTrack& t) { return t.album.has_value(); });
            title = named != tracks.end() ? *named->album : "Album";
            child_count = count32(tracks.size());
            upnp_class = kFolderClass;
        } else if (id.kind == Kind::Folder) {
            const auto listing = provider.list_folder_entries(id.library_id, id.key);
            title = folder_display_name(id.key);
            child_count = count32(listing.folders.size() + listing.tracks.size());
            upnp_class = kFolderClass;
        }
    } catch (const DlnaServerError&) {
        // The generic container stays.
    }
    DidlWriter writer(base_url);
    // The answer repeats the id exactly as the client sent it, not its canonical form.
    writer.write_container(object_id, parent, child_count, title, upnp_class);
    return finished(std::move(writer), 1, 1);
}

}  // namespace

std::string_view browse_flag_name(BrowseFlag flag) noexcept {
    return flag == BrowseFlag::BrowseMetadata ? "BrowseMetadata" : "BrowseDirectChildren";
}

// Rebuilds the text that parse_object_id reads; an Invalid id gives an empty string. A folder's
// key is held as its decoded path and must be encoded again here, while the other keys are written
// as they are.
std::string ObjectId::canonical() const {
    switch (kind) {
        case Kind::Root: return "0";
        case Kind::Library: return library_base(library_id);
        case Kind::Artists: return library_base(library_id) + "/artists";
        case Kind::Artist: return library_base(library_id) + "/artists/" + key;
        case Kind::Albums: return library_base(library_id) + "/albums";
        case Kind::Album: return library_base(library_id) + "/albums/" + key;
        case Kind::ArtistAlbum: return library_base(library_id) + "/artists/" + artist + std::string(kArtistAlbumsPart) + key;
        case Kind::Folders: return library_base(library_id) + "/folders";
        case Kind::Folder: return library_base(library_id) + "/folders/" + helper::string::base64url_encode(key);
        case Kind::Invalid: break;
    }
    return {};
}

ObjectId parse_object_id(std::string_view text) {
    if (text.empty() || text == "0") return ObjectId{Kind::Root, 0, {}};
    if (!text.starts_with(kLibraryPrefix)) return invalid();
    const std::string_view rest = text.substr(kLibraryPrefix.size());
    const std::size_t slash = rest.find('/');
    // When there is no slash, `slash` is npos and substr takes all the rest, so "0/lib/3" and
    // "0/lib/3/albums" both give library 3. An empty or malformed number makes the whole id
    // invalid.
    const auto library = parse_library_number(rest.substr(0, slash));
    if (!library) return invalid();
    if (slash == std::string_view::npos) return ObjectId{Kind::Library, *library, {}};

    const std::string_view tail = rest.substr(slash + 1);
    if (tail == "artists") return ObjectId{Kind::Artists, *library, {}};
    if (tail == "albums") return ObjectId{Kind::Albums, *library, {}};
    if (tail == "folders") return ObjectId{Kind::Folders, *library, {}};
    if (tail.starts_with("artists/")) {
        const std::string_view artist = tail.substr(8);
        // The split is at the first "/albums/": "artists/12/albums/40" gives key "40" and artist
        // "12". The album goes into the third member and the artist into the fourth, so that `key`
        // names the album as it does for Kind::Album.
        if (const auto at = artist.find(kArtistAlbumsPart); at != std::string_view::npos) {
            const std::string_view album = artist.substr(at + kArtistAlbumsPart.size());
            // A track part must not become part of an album key, or a track's id would be browsed
            // as a container.
            if (album.empty() || album.find(kTracksPart) != std::string_view::npos) return invalid();
            return ObjectId{Kind::ArtistAlbum, *library, std::string(album), std::string(artist.substr(0, at))};
        }
        return ObjectId{Kind::Artist, *library, std::string(artist)};
    }
    if (tail.starts_with("albums/")) {
        const std::string_view album = tail.substr(7);
        if (album.find(kTracksPart) != std::string_view::npos) return invalid();
        return ObjectId{Kind::Album, *library, std::string(album)};
    }
    if (tail.starts_with("folders/")) {
        const std::string_view encoded = tail.substr(8);
        if (encoded.find(kTracksPart) != std::string_view::npos) return invalid();
        // The path is encoded so that its own slashes cannot be mistaken for those of the id.
        auto path = decode_folder_path(encoded);
        if (!path) return invalid();
        return ObjectId{Kind::Folder, *library, std::move(*path)};
    }
    return invalid();
}

std::optional<std::string> decode_folder_path(std::string_view text) {
    auto bytes = helper::string::base64url_decode(text);
    // The decoded bytes are handed to the provider as a path, and their last part becomes a title
    // in the XML answer, so bytes that are not UTF-8 make the id invalid.
    if (!bytes || !helper::string::is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

ViewTitles view_titles(std::string_view language) noexcept {
    // Codes are compared exactly: "fr-CA" or "FR" gets the English titles, like any language not
    // listed.
    if (language == "fr") return {"Artistes", "Albums", "Dossiers"};
    if (language == "de") return {"Künstler", "Alben", "Ordner"};
    if (language == "es") return {"Artistas", "Álbumes", "Carpetas"};
    if (language == "it") return {"Artisti", "Album", "Cartelle"};
    return {"Artists", "Albums", "Folders"};
}

void write_library_containers(DidlWriter& writer, std::int64_t library_id, std::string_view parent_id,
                              std::string_view language) {
    const ViewTitles titles = view_titles(language);
    const std::string base = library_base(library_id);
    // The child counts are passed as 0 without asking the provider, so listing the views costs no
    // query.
    writer.write_container(base + "/artists", parent_id, 0, titles.artists, kContainerClass);
    writer.write_container(base + "/albums", parent_id, 0, titles.albums, kContainerClass);
    writer.write_container(base + "/folders", parent_id, 0, titles.folders, kFolderClass);
}

BrowseResult empty_browse_result(std::string base_url) {
    return finished(DidlWriter(std::move(base_url)), 0, 0);
}

std::string_view folder_display_name(std::string_view path) noexcept {
    // Separators at the end are dropped first, else "/music/Jazz/" would give an empty name
    // instead of "Jazz". Both slash kinds count on every platform, and a path made of separators
    // alone gives an empty name. The result is a view into `path` and must not outlive it.
    const std::size_t last = path.find_last_not_of("/\\");
    if (last == std::string_view::npos) return {};
    const std::string_view trimmed = path.substr(0, last + 1);
    const std::size_t separator = trimmed.find_last_of("/\\");
    return separator == std::string_view::npos ? trimmed : trimmed.substr(separator + 1);
}

BrowseResult browse_content_directory(LibraryProvider& provider, const std::string& base_url,
                                      const BrowseRequest& request) {
    if (request.flag == BrowseFlag::BrowseMetadata) return browse_metadata(provider, base_url, request);
    return browse_children(provider, base_url, request);
}

}  // namespace tavrelo::core::dlna_server
