-- The number of tracks of each smart playlist, kept until the catalogue
-- changes: its rules read only the tables below, and every write to them
-- moves catalogue_generation on, so a kept count whose generation, rules
-- and source are still those of the playlist is still its count.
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
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_delete AFTER DELETE ON library
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
