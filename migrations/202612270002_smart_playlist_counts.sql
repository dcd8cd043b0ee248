-- The number of tracks of each smart playlist, kept until the catalogue
-- changes: its rules read only the tables below, and every change to them
-- moves catalogue_generation on, so a kept count whose generation, rules
-- and source are still those of the playlist is still its count. An update
-- that leaves a row as it was (an upsert's "DO UPDATE SET id = id", a
-- stamp of updated_at alone) changes nothing.
CREATE TABLE catalogue_generation (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    n INTEGER NOT NULL
);
INSERT INTO catalogue_generation (id, n) VALUES (1, 0);

CREATE TABLE smart_playlist_counts (
    playlist_id INTEGER PRIMARY KEY REFERENCES playlists(id) ON DELETE CASCADE,
    rules TEXT NOT NULL,
    source_id INTEGER,
    generation INTEGER NOT NULL,
    counted_at INTEGER NOT NULL,  -- Unix seconds
    track_count INTEGER NOT NULL
);
CREATE TRIGGER trg_generation_library_tracks_insert AFTER INSERT ON library_tracks
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_tracks_update AFTER UPDATE ON library_tracks
WHEN (old.id, old.library_id, old.file_id, old.cache_id, old.artist_id, old.library_album_id, old.title, old.title_normalized, old.track_number, old.disc_number, old.tags, old.duration, old.bitrate, old.sample_rate, old.play_count, old.last_played_at, old.rating, old.favorite, old.created_at)
    IS NOT (new.id, new.library_id, new.file_id, new.cache_id, new.artist_id, new.library_album_id, new.title, new.title_normalized, new.track_number, new.disc_number, new.tags, new.duration, new.bitrate, new.sample_rate, new.play_count, new.last_played_at, new.rating, new.favorite, new.created_at)
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_tracks_delete AFTER DELETE ON library_tracks
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_files_insert AFTER INSERT ON library_files
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_files_update AFTER UPDATE ON library_files
WHEN (old.id, old.library_id, old.library_dir_id, old.cache_id, old.path, old.filename, old.extension, old.size, old.file_hash, old.modified_at, old.status, old.is_available, old.error_message, old.created_at)
    IS NOT (new.id, new.library_id, new.library_dir_id, new.cache_id, new.path, new.filename, new.extension, new.size, new.file_hash, new.modified_at, new.status, new.is_available, new.error_message, new.created_at)
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_files_delete AFTER DELETE ON library_files
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_cache_insert AFTER INSERT ON library_cache
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_cache_update AFTER UPDATE ON library_cache
WHEN (old.id, old.path, old.title, old.artist, old.album, old.album_artist, old.year, old.genre, old.track_number, old.disc_number, old.duration, old.bitrate, old.bits_per_sample, old.sample_rate, old.channels, old.audio_format, old.mime_type, old.file_size, old.extra_tags, old.thumbnail_path)
    IS NOT (new.id, new.path, new.title, new.artist, new.album, new.album_artist, new.year, new.genre, new.track_number, new.disc_number, new.duration, new.bitrate, new.bits_per_sample, new.sample_rate, new.channels, new.audio_format, new.mime_type, new.file_size, new.extra_tags, new.thumbnail_path)
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_cache_delete AFTER DELETE ON library_cache
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_albums_insert AFTER INSERT ON library_albums
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_albums_update AFTER UPDATE ON library_albums
WHEN (old.id, old.library_id, old.artist_id, old.title, old.title_normalized, old.album_dir, old.year, old.genre, old.cover_url, old.musicbrainz_id, old.album_type, old.total_tracks, old.total_duration, old.notes, old.created_at)
    IS NOT (new.id, new.library_id, new.artist_id, new.title, new.title_normalized, new.album_dir, new.year, new.genre, new.cover_url, new.musicbrainz_id, new.album_type, new.total_tracks, new.total_duration, new.notes, new.created_at)
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_albums_delete AFTER DELETE ON library_albums
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_artists_insert AFTER INSERT ON artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_artists_update AFTER UPDATE ON artists
WHEN (old.id, old.name, old.name_normalized, old.sort_name, old.bio, old.image_url, old.musicbrainz_id, old.country, old.created_at)
    IS NOT (new.id, new.name, new.name_normalized, new.sort_name, new.bio, new.image_url, new.musicbrainz_id, new.country, new.created_at)
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_artists_delete AFTER DELETE ON artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_insert AFTER INSERT ON library
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_update AFTER UPDATE ON library
WHEN (old.id, old.profil_id, old.name, old.description, old.cover, old.position, old.total_tracks, old.total_albums, old.total_artists, old.created_at, old.is_default, old.server_id, old.remote_folder_id)
    IS NOT (new.id, new.profil_id, new.name, new.description, new.cover, new.position, new.total_tracks, new.total_albums, new.total_artists, new.created_at, new.is_default, new.server_id, new.remote_folder_id)
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_delete AFTER DELETE ON library
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
