/*
 * Defines the codecs of the catalogue records and the functions that turn a database row into one
 * of them. Each function only forwards to record::from_row for its type and keeps no state, so
 * null handling follows the options given with the record in the header. Callers of these
 * functions need not include the codec header.
 */
#include "entity/catalogue_row.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(Artist)
TAVRELO_RECORD_CODEC(LibraryArtist)
TAVRELO_RECORD_CODEC(LibraryTrack)
TAVRELO_RECORD_CODEC(LibraryTrackArtist)
TAVRELO_RECORD_CODEC(LibraryFile)
TAVRELO_RECORD_CODEC(LibraryAlbumRow)
TAVRELO_RECORD_CODEC(TrackDetails)
TAVRELO_RECORD_CODEC(TrackDetailsPage)
TAVRELO_RECORD_CODEC(YearsArtistCount)
TAVRELO_RECORD_CODEC(YearsTrackPage)

Artist decode_artist_row(const helper::database::Row& row) { return record::from_row<Artist>(row); }
LibraryArtist decode_library_artist_row(const helper::database::Row& row) {
    return record::from_row<LibraryArtist>(row);
}
LibraryTrack decode_library_track_row(const helper::database::Row& row) {
    return record::from_row<LibraryTrack>(row);
}
LibraryTrackArtist decode_library_track_artist_row(const helper::database::Row& row) {
    return record::from_row<LibraryTrackArtist>(row);
}
LibraryFile decode_library_file_row(const helper::database::Row& row) { return record::from_row<LibraryFile>(row); }

}  // namespace tavrelo::entity
