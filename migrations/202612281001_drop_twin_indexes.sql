-- Each of these has a twin on the same columns (made again at every start)
-- or is the leading part of a unique index of its table: every catalogue
-- write updated both for nothing, and the track-artist one, keyed by random
-- track ids, dirtied one more page of the write-ahead log per track.
DROP INDEX IF EXISTS idx_library_tracks_album;
DROP INDEX IF EXISTS idx_library_tracks_artist;
DROP INDEX IF EXISTS idx_library_tracks_library;
DROP INDEX IF EXISTS idx_library_albums_artist;
DROP INDEX IF EXISTS idx_library_albums_library;
DROP INDEX IF EXISTS idx_library_artists_artist;
DROP INDEX IF EXISTS idx_library_artists_library;
DROP INDEX IF EXISTS idx_lta_artist_id;
DROP INDEX IF EXISTS idx_lta_library_id;
DROP INDEX IF EXISTS idx_lta_track_id;
