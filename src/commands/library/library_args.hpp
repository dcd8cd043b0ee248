/*
 * Plain records that carry a command's arguments from the page's call to the command function,
 * which takes its record by value. A BOOST_DESCRIBE_STRUCT line after a record publishes its
 * member names, so generic code can walk and fill the fields without a hand-written reader per
 * command. The C++ names are snake_case where the page's are camelCase, as album_id for `albumId`.
 * An optional member keeps "not given" apart from false, zero or empty text, and the command picks
 * the default. ImageBytes and FileList are not described: they are field types that bring their
 * own read_argument.
 */
#pragma once
// The argument records of these commands (see commands/typed_args.hpp).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "entity/library.hpp"
#include "commands/common_args.hpp"

namespace tavrelo::commands::library {

using commands::ProfilIdArgs;
using commands::ProfilIdSourceIdArgs;
using commands::LibraryIdArgs;
using commands::PathArgs;

struct NameArgs {
    std::string name;
};
// Boost.Describe knows only the members listed here: a field added to the struct but not to this
// list still compiles, yet stays invisible to code that walks the description. The empty
// parentheses are the list of base classes. The line has to stand in the struct's own namespace,
// after its definition, because the description is found through the type.
BOOST_DESCRIBE_STRUCT(NameArgs, (), (name))

struct RunIdArgs {
    std::optional<std::int64_t> run_id;
};
BOOST_DESCRIBE_STRUCT(RunIdArgs, (), (run_id))

struct LibraryIdNameArgs {
    // The initialiser matters: without it a default-made record would hold an indeterminate
    // integer until the field is filled.
    std::int64_t library_id = 0;
    std::string name;
};
BOOST_DESCRIBE_STRUCT(LibraryIdNameArgs, (), (library_id, name))

struct ResolveBlurredCoverArgs {
    std::string path;
    double saturation = 0;
    double flou = 0;
};
BOOST_DESCRIBE_STRUCT(ResolveBlurredCoverArgs, (), (path, saturation, flou))

struct FetchAlbumCoverArgs {
    std::string album_id;
    std::string album_title;
    std::optional<std::string> artist_name;
};
BOOST_DESCRIBE_STRUCT(FetchAlbumCoverArgs, (), (album_id, album_title, artist_name))

struct AlbumIdCoverUrlArgs {
    std::string album_id;
    std::string cover_url;
};
BOOST_DESCRIBE_STRUCT(AlbumIdCoverUrlArgs, (), (album_id, cover_url))

struct AlbumIdImagePathArgs {
    std::string album_id;
    std::string image_path;
};
BOOST_DESCRIBE_STRUCT(AlbumIdImagePathArgs, (), (album_id, image_path))

struct ArtistIdArtistNameArgs {
    std::string artist_id;
    std::string artist_name;
};
BOOST_DESCRIBE_STRUCT(ArtistIdArtistNameArgs, (), (artist_id, artist_name))

struct ForceArgs {
    bool force = false;
};
BOOST_DESCRIBE_STRUCT(ForceArgs, (), (force))

struct LibraryArtistIdArgs {
    std::string library_artist_id;
};
BOOST_DESCRIBE_STRUCT(LibraryArtistIdArgs, (), (library_artist_id))

struct LibraryIdMissingCoverArgs {
    std::int64_t library_id = 0;
    // Left out, it counts as false. True makes get_albums read a list kept under a separate name,
    // so the two answers never replace each other.
    std::optional<bool> missing_cover;
};
BOOST_DESCRIBE_STRUCT(LibraryIdMissingCoverArgs, (), (library_id, missing_cover))

struct GetAlbumGridPageArgs {
    std::int64_t library_id = 0;
    // get_album_grid_page raises a negative offset to 0 and holds the limit between 0 and 2000: a
    // limit of 5000 answers at most 2000 albums, and -3 answers none.
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    // An unknown sort is refused with a CommandError before the grid is read; left out, the query
    // keeps its own default sort.
    std::optional<std::string> sort;
    std::optional<std::string> filter;
    std::optional<bool> hires;
    std::optional<bool> compilations;
    std::optional<bool> missing_cover;
    std::optional<std::string> genre;
    // Handed to the filter still optional, so 0 asks for the year 0 and is not the same as leaving
    // the year out. The filters act on one window form kept per library, so they add no kept list
    // of their own.
    std::optional<std::int64_t> year;
    std::optional<bool> with_lists;
};
BOOST_DESCRIBE_STRUCT(GetAlbumGridPageArgs, (), (library_id, offset, limit, sort, filter, hires, compilations, missing_cover, genre, year, with_lists))

struct LibraryAlbumIdArgs {
    std::string library_album_id;
};
BOOST_DESCRIBE_STRUCT(LibraryAlbumIdArgs, (), (library_album_id))

struct LibraryIdLibraryAlbumIdArgs {
    std::int64_t library_id = 0;
    std::string library_album_id;
};
BOOST_DESCRIBE_STRUCT(LibraryIdLibraryAlbumIdArgs, (), (library_id, library_album_id))

struct GetTracksPaginatedArgs {
    std::int64_t library_id = 0;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    // Checked against the known sort keys before any read. Together with sort_dir it names the
    // kept order, of which the four asked for last per library are made again after a change of
    // shape.
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;
    // Its presence alone, even as empty text, makes get_tracks_paginated bring the search index up
    // to date before it reads the page.
    std::optional<std::string> filter;
    std::optional<bool> missing_cover;
    std::optional<std::string> quality;
    std::optional<bool> favorites;
    std::optional<std::string> genre;
    // Turned round on its way into the query: left out or false, the rows carry their tags; only
    // true drops them.
    std::optional<bool> without_tags;
};
BOOST_DESCRIBE_STRUCT(GetTracksPaginatedArgs, (), (library_id, offset, limit, sort_by, sort_dir, filter, missing_cover, quality, favorites, genre, without_tags))

struct LibraryTrackIdArgs {
    std::string library_track_id;
};
BOOST_DESCRIBE_STRUCT(LibraryTrackIdArgs, (), (library_track_id))

struct LibraryIdGenreArgs {
    std::int64_t library_id = 0;
    // get_tracks_by_genre is no coroutine itself, so its record is gone before the returned
    // awaitable runs. The text is therefore moved into library_text_list's by-value parameter; a
    // reference to this field would dangle there.
    std::string genre;
};
BOOST_DESCRIBE_STRUCT(LibraryIdGenreArgs, (), (library_id, genre))

struct LibraryIdPathArgs {
    std::int64_t library_id = 0;
    std::string path;
};
BOOST_DESCRIBE_STRUCT(LibraryIdPathArgs, (), (library_id, path))

struct RepairArtistLinksArgs {
    std::optional<std::int64_t> library_id;
};
BOOST_DESCRIBE_STRUCT(RepairArtistLinksArgs, (), (library_id))

struct TrackIdArgs {
    std::string track_id;
};
BOOST_DESCRIBE_STRUCT(TrackIdArgs, (), (track_id))

struct CreateLibraryCacheArgs {
    // The whole record sits under the single key `payload`, so its fields are nested one level
    // deeper than those of the other arguments.
    entity::LibraryCacheCreate payload;
};
BOOST_DESCRIBE_STRUCT(CreateLibraryCacheArgs, (), (payload))

struct TrackIdRatingArgs {
    std::string track_id;
    // normalize_rating rounds to the nearest half star: 3.3 doubles to 6.6, rounds to 7 and is
    // stored as 3.5. No value, or one whose doubled rounding falls outside 1 to 10, clears the
    // rating: 0.2 gives 0 and 5.3 gives 11, so both clear it. The remote report then sends whole
    // stars, 4 for 3.5 and 0 for a cleared rating.
    std::optional<double> rating;
};
BOOST_DESCRIBE_STRUCT(TrackIdRatingArgs, (), (track_id, rating))

// `countsOnly` true: the import answers its counts instead of its tracks.
struct LibraryIdDirectoryArgs {
    std::int64_t library_id = 0;
    std::string directory;
    std::optional<bool> counts_only;
};
BOOST_DESCRIBE_STRUCT(LibraryIdDirectoryArgs, (), (library_id, directory, counts_only))

struct RescanLibraryArgs {
    std::int64_t library_id = 0;
    std::optional<bool> counts_only;
};
BOOST_DESCRIBE_STRUCT(RescanLibraryArgs, (), (library_id, counts_only))

struct RescanLibraryDirArgs {
    std::int64_t library_id = 0;
    std::string dir_id;
    std::optional<bool> counts_only;
};
BOOST_DESCRIBE_STRUCT(RescanLibraryDirArgs, (), (library_id, dir_id, counts_only))

struct OldRootNewRootArgs {
    std::string old_root;
    std::string new_root;
};
BOOST_DESCRIBE_STRUCT(OldRootNewRootArgs, (), (old_root, new_root))

struct LibraryIdDirIdArgs {
    std::int64_t library_id = 0;
    std::string dir_id;
};
BOOST_DESCRIBE_STRUCT(LibraryIdDirIdArgs, (), (library_id, dir_id))

struct TaskIdArgs {
    std::string task_id;
};
BOOST_DESCRIBE_STRUCT(TaskIdArgs, (), (task_id))

struct CreateLibraryArgs {
    entity::LibraryCreate payload;
};
BOOST_DESCRIBE_STRUCT(CreateLibraryArgs, (), (payload))

struct DirIdArgs {
    std::string dir_id;
};
BOOST_DESCRIBE_STRUCT(DirIdArgs, (), (dir_id))

struct GetSimilarArtistsArgs {
    std::int64_t library_id = 0;
    std::string artist_id;
    std::optional<std::int64_t> limit;
};
BOOST_DESCRIBE_STRUCT(GetSimilarArtistsArgs, (), (library_id, artist_id, limit))

struct LibraryIdArtistIdArgs {
    std::int64_t library_id = 0;
    std::string artist_id;
};
BOOST_DESCRIBE_STRUCT(LibraryIdArtistIdArgs, (), (library_id, artist_id))

struct GetTracksByArtistPaginatedArgs {
    std::int64_t library_id = 0;
    std::string artist_id;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};
BOOST_DESCRIBE_STRUCT(GetTracksByArtistPaginatedArgs, (), (library_id, artist_id, limit, offset))

struct GetTracksByYearsArgs {
    std::int64_t library_id = 0;
    std::int64_t debut = 0;
    std::int64_t fin = 0;
};
BOOST_DESCRIBE_STRUCT(GetTracksByYearsArgs, (), (library_id, debut, fin))

struct GetTracksByYearsPageArgs {
    std::int64_t library_id = 0;
    std::int64_t debut = 0;
    std::int64_t fin = 0;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
};
BOOST_DESCRIBE_STRUCT(GetTracksByYearsPageArgs, (), (library_id, debut, fin, sort_by, sort_dir, offset, limit))

struct GetTrackLetterOffsetsArgs {
    std::int64_t library_id = 0;
    std::optional<std::string> sort_dir;
    std::optional<std::string> filter;
    std::optional<bool> missing_cover;
    std::optional<std::string> quality;
    std::optional<bool> favorites;
    std::optional<std::string> genre;
};
BOOST_DESCRIBE_STRUCT(GetTrackLetterOffsetsArgs, (), (library_id, sort_dir, filter, missing_cover, quality, favorites, genre))

struct SearchArgs {
    std::string query;
    std::optional<std::int64_t> limit;
    std::int64_t profil_id = 0;
    std::optional<std::int64_t> source_id;
};
BOOST_DESCRIBE_STRUCT(SearchArgs, (), (query, limit, profil_id, source_id))

struct GetTrackLocationsArgs {
    // An empty list is answered with an empty array without asking the database.
    std::vector<std::string> paths;
};
BOOST_DESCRIBE_STRUCT(GetTrackLocationsArgs, (), (paths))

struct ArtistRuleSetArgs {
    std::string name;
    std::string decision;
    std::vector<std::string> parts;
};
BOOST_DESCRIBE_STRUCT(ArtistRuleSetArgs, (), (name, decision, parts))

// Image bytes sent as an array of numbers 0–255.
struct ImageBytes {
    // One element per byte of the picture; the element type can hold nothing outside 0 to 255.
    std::vector<std::uint8_t> bytes;
    static constexpr std::string_view kPageType = "number[]";
    // Receives all the arguments and the key, not a value already picked out, so this type decides
    // itself how its argument is read.
    static ImageBytes read_argument(const CommandArgs& in, std::string_view key);
};

struct SaveThumbnailArgs {
    ImageBytes image_data;
};
BOOST_DESCRIBE_STRUCT(SaveThumbnailArgs, (), (image_data))

struct QueryLimitArgs {
    std::string query;
    // Left out, search_deezer_covers uses 12.
    std::optional<std::int64_t> limit;
};
BOOST_DESCRIBE_STRUCT(QueryLimitArgs, (), (query, limit))

struct GetMixTracksArgs {
    std::int64_t library_id = 0;
    std::string kind;
    std::optional<std::string> genre;
    std::optional<std::int64_t> decennie;
    std::optional<std::int64_t> annee;
    std::int64_t limit = 0;
};
BOOST_DESCRIBE_STRUCT(GetMixTracksArgs, (), (library_id, kind, genre, decennie, annee, limit))

struct LibraryIdAlbumIdArgs {
    std::int64_t library_id = 0;
    std::string album_id;
};
BOOST_DESCRIBE_STRUCT(LibraryIdAlbumIdArgs, (), (library_id, album_id))

// Paths of files, refused with the texts of a sequence of strings.
struct FileList {
    std::vector<std::string> paths;
    static constexpr std::string_view kPageType = "string[]";
    static FileList read_argument(const CommandArgs& in, std::string_view key);
};

struct AddFilesArgs {
    std::int64_t library_id = 0;
    // Wrapped in FileList where GetTrackLocationsArgs uses a bare vector of strings: the wrapper
    // is what brings in its own reading and refusal texts.
    FileList files;
};
BOOST_DESCRIBE_STRUCT(AddFilesArgs, (), (library_id, files))

}  // namespace tavrelo::commands::library
