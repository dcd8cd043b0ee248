/*
 * Gathers the codecs of the catalogue records and has no logic of its own: the forms, null
 * handling and optional columns are set where the header declares each record.
 */
#include "entity/library.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

// LetterOffset, a field type of AlbumGridPage, is not declared in library.hpp and has no line
// here.
TAVRELO_RECORD_CODEC(Library)
TAVRELO_RECORD_CODEC(LibraryCreate)
TAVRELO_RECORD_CODEC(LibraryDir)
TAVRELO_RECORD_CODEC(LibraryCacheEntry)
TAVRELO_RECORD_CODEC(LibraryCacheCreate)
TAVRELO_RECORD_CODEC(TrackListView)
TAVRELO_RECORD_CODEC(TrackView)
TAVRELO_RECORD_CODEC(LibraryAlbum)
TAVRELO_RECORD_CODEC(LibraryAlbumDetail)
TAVRELO_RECORD_CODEC(ArtistSummary)
TAVRELO_RECORD_CODEC(LibraryAlbumArtist)
TAVRELO_RECORD_CODEC(TrackPage)
TAVRELO_RECORD_CODEC(AlbumGridGenre)
TAVRELO_RECORD_CODEC(AlbumGridYear)
TAVRELO_RECORD_CODEC(AlbumGridPage)
TAVRELO_RECORD_CODEC(HomeYearTracks)
TAVRELO_RECORD_CODEC(HomeAlbums)

}  // namespace tavrelo::entity
