-- The whole lists of a library's pages (statistics, genres, mixes, albums,
-- tag keys), kept as the answer's JSON text until the catalogue changes: each
-- list reads only tables whose every change moves catalogue_generation on
-- (n, or shape below for a list that reads no listening fact), so a kept
-- answer whose generation is still the current one is still the answer.
-- The statistics also read the track credits and the library's artist
-- links, which now move it too (their counters alone do not).
CREATE TABLE kept_library_lists (
    name TEXT NOT NULL,
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    generation INTEGER NOT NULL,
    answer TEXT NOT NULL,
    PRIMARY KEY (name, library_id)
) WITHOUT ROWID;

-- Changes of the catalogue's shape (anything but how tracks are listened
-- to: their play counts, last plays, ratings and likes) also move
-- catalogue_generation.shape on, so that what reads no listening fact (the
-- albums, the tag keys, the mixes, the track table's orders but by plays,
-- last play and rating) stays kept while music plays.
ALTER TABLE catalogue_generation ADD COLUMN shape INTEGER NOT NULL DEFAULT 0;

DROP TRIGGER trg_generation_library_tracks_insert;
CREATE TRIGGER trg_generation_library_tracks_insert AFTER INSERT ON library_tracks
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_tracks_update;
CREATE TRIGGER trg_generation_library_tracks_update AFTER UPDATE ON library_tracks
WHEN (old.id, old.library_id, old.file_id, old.cache_id, old.artist_id, old.library_album_id, old.title, old.title_normalized, old.track_number, old.disc_number, old.tags, old.duration, old.bitrate, old.sample_rate, old.play_count, old.last_played_at, old.rating, old.favorite, old.created_at)
    IS NOT (new.id, new.library_id, new.file_id, new.cache_id, new.artist_id, new.library_album_id, new.title, new.title_normalized, new.track_number, new.disc_number, new.tags, new.duration, new.bitrate, new.sample_rate, new.play_count, new.last_played_at, new.rating, new.favorite, new.created_at)
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_shape_library_tracks_update AFTER UPDATE ON library_tracks
WHEN (old.id, old.library_id, old.file_id, old.cache_id, old.artist_id, old.library_album_id, old.title, old.title_normalized, old.track_number, old.disc_number, old.tags, old.duration, old.bitrate, old.sample_rate, old.created_at)
    IS NOT (new.id, new.library_id, new.file_id, new.cache_id, new.artist_id, new.library_album_id, new.title, new.title_normalized, new.track_number, new.disc_number, new.tags, new.duration, new.bitrate, new.sample_rate, new.created_at)
BEGIN
    UPDATE catalogue_generation SET shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_tracks_delete;
CREATE TRIGGER trg_generation_library_tracks_delete AFTER DELETE ON library_tracks
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_files_insert;
CREATE TRIGGER trg_generation_library_files_insert AFTER INSERT ON library_files
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_files_update;
CREATE TRIGGER trg_generation_library_files_update AFTER UPDATE ON library_files
WHEN (old.id, old.library_id, old.library_dir_id, old.cache_id, old.path, old.filename, old.extension, old.size, old.file_hash, old.modified_at, old.status, old.is_available, old.error_message, old.created_at)
    IS NOT (new.id, new.library_id, new.library_dir_id, new.cache_id, new.path, new.filename, new.extension, new.size, new.file_hash, new.modified_at, new.status, new.is_available, new.error_message, new.created_at)
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_files_delete;
CREATE TRIGGER trg_generation_library_files_delete AFTER DELETE ON library_files
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_cache_insert;
CREATE TRIGGER trg_generation_library_cache_insert AFTER INSERT ON library_cache
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_cache_update;
CREATE TRIGGER trg_generation_library_cache_update AFTER UPDATE ON library_cache
WHEN (old.id, old.path, old.title, old.artist, old.album, old.album_artist, old.year, old.genre, old.track_number, old.disc_number, old.duration, old.bitrate, old.bits_per_sample, old.sample_rate, old.channels, old.audio_format, old.mime_type, old.file_size, old.extra_tags, old.thumbnail_path)
    IS NOT (new.id, new.path, new.title, new.artist, new.album, new.album_artist, new.year, new.genre, new.track_number, new.disc_number, new.duration, new.bitrate, new.bits_per_sample, new.sample_rate, new.channels, new.audio_format, new.mime_type, new.file_size, new.extra_tags, new.thumbnail_path)
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_cache_delete;
CREATE TRIGGER trg_generation_library_cache_delete AFTER DELETE ON library_cache
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_albums_insert;
CREATE TRIGGER trg_generation_library_albums_insert AFTER INSERT ON library_albums
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_albums_update;
CREATE TRIGGER trg_generation_library_albums_update AFTER UPDATE ON library_albums
WHEN (old.id, old.library_id, old.artist_id, old.title, old.title_normalized, old.album_dir, old.year, old.genre, old.cover_url, old.musicbrainz_id, old.album_type, old.total_tracks, old.total_duration, old.notes, old.created_at)
    IS NOT (new.id, new.library_id, new.artist_id, new.title, new.title_normalized, new.album_dir, new.year, new.genre, new.cover_url, new.musicbrainz_id, new.album_type, new.total_tracks, new.total_duration, new.notes, new.created_at)
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_albums_delete;
CREATE TRIGGER trg_generation_library_albums_delete AFTER DELETE ON library_albums
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_artists_insert;
CREATE TRIGGER trg_generation_artists_insert AFTER INSERT ON artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_artists_update;
CREATE TRIGGER trg_generation_artists_update AFTER UPDATE ON artists
WHEN (old.id, old.name, old.name_normalized, old.sort_name, old.bio, old.image_url, old.musicbrainz_id, old.country, old.created_at)
    IS NOT (new.id, new.name, new.name_normalized, new.sort_name, new.bio, new.image_url, new.musicbrainz_id, new.country, new.created_at)
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_artists_delete;
CREATE TRIGGER trg_generation_artists_delete AFTER DELETE ON artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_insert;
CREATE TRIGGER trg_generation_library_insert AFTER INSERT ON library
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_update;
CREATE TRIGGER trg_generation_library_update AFTER UPDATE ON library
WHEN (old.id, old.profil_id, old.name, old.description, old.cover, old.position, old.total_tracks, old.total_albums, old.total_artists, old.created_at, old.is_default, old.server_id, old.remote_folder_id)
    IS NOT (new.id, new.profil_id, new.name, new.description, new.cover, new.position, new.total_tracks, new.total_albums, new.total_artists, new.created_at, new.is_default, new.server_id, new.remote_folder_id)
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
DROP TRIGGER trg_generation_library_delete;
CREATE TRIGGER trg_generation_library_delete AFTER DELETE ON library
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;

-- The albums list shows each album's stamp, which alone moves no count.
CREATE TRIGGER trg_shape_library_albums_stamp AFTER UPDATE OF updated_at ON library_albums
WHEN old.updated_at IS NOT new.updated_at
BEGIN
    UPDATE catalogue_generation SET shape = shape + 1 WHERE id = 1;
END;

CREATE TRIGGER trg_generation_library_track_artists_insert AFTER INSERT ON library_track_artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_track_artists_update AFTER UPDATE ON library_track_artists
WHEN (old.library_id, old.library_track_id, old.artist_id) IS NOT (new.library_id, new.library_track_id, new.artist_id)
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_track_artists_delete AFTER DELETE ON library_track_artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_artists_insert AFTER INSERT ON library_artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_artists_update AFTER UPDATE ON library_artists
WHEN (old.library_id, old.artist_id) IS NOT (new.library_id, new.artist_id)
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_artists_delete AFTER DELETE ON library_artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1;
END;

-- The order of a library's tracks under one sort of the track table (its
-- ORDER BY text and bound value), kept as the tracks' rowids, eight bytes
-- each in little-endian order, until the catalogue changes: a page is a
-- slice of it instead of a sort of the whole library. Only pages without a
-- filter use it.
CREATE TABLE kept_track_orders (
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    sort_key TEXT NOT NULL,
    generation INTEGER NOT NULL,
    rowids BLOB NOT NULL,
    PRIMARY KEY (library_id, sort_key)
) WITHOUT ROWID;
