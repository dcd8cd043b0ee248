-- library_tracks is rebuilt so that rating is REAL (half stars).
--
-- Foreign keys stay enforced during migrations, so dropping the old table
-- deletes every row that references a track (playlist items, track-artist
-- links, lyrics) through ON DELETE CASCADE. Those rows are saved first and
-- put back once the new table holds the same ids.
--
-- The counting triggers are dropped first: two sit on this table and two
-- read it, and a trigger that names a missing table makes the rename fail.
-- They come back after the copy, so the copied rows are not counted twice.

DROP TRIGGER IF EXISTS trg_library_album_artists_insert;
DROP TRIGGER IF EXISTS trg_library_album_artists_delete;
DROP TRIGGER IF EXISTS trg_library_tracks_insert;
DROP TRIGGER IF EXISTS trg_library_tracks_delete;

CREATE TABLE _sauv_playlist_items AS
    SELECT id, playlist_id, library_track_id, sort_index, created_at FROM playlist_items;
CREATE TABLE _sauv_track_artists AS
    SELECT id, library_id, library_track_id, artist_id, created_at FROM library_track_artists;
CREATE TABLE _sauv_lyrics AS
    SELECT track_id, plain, synced, source, fetched_at, lrclib_id FROM lyrics;

CREATE TABLE library_tracks_new (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    file_id TEXT NOT NULL REFERENCES library_files(id) ON DELETE CASCADE,
    cache_id INTEGER REFERENCES library_cache(id) ON DELETE SET NULL,
    artist_id TEXT REFERENCES artists(id) ON DELETE SET NULL,
    library_album_id TEXT REFERENCES library_albums(id) ON DELETE SET NULL,
    title TEXT NOT NULL,
    title_normalized TEXT NOT NULL,
    track_number INTEGER,
    disc_number INTEGER DEFAULT 1,
    tags TEXT,
    duration REAL,
    bitrate INTEGER,
    sample_rate INTEGER,
    play_count INTEGER DEFAULT 0,
    last_played_at DATETIME,
    rating REAL,
    favorite BOOLEAN DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (library_id, file_id)
);

INSERT INTO library_tracks_new (
    id, library_id, file_id, cache_id, artist_id, library_album_id, title, title_normalized,
    track_number, disc_number, tags, duration, bitrate, sample_rate, play_count, last_played_at,
    rating, favorite, created_at, updated_at)
SELECT
    id, library_id, file_id, cache_id, artist_id, library_album_id, title, title_normalized,
    track_number, disc_number, tags, duration, bitrate, sample_rate, play_count, last_played_at,
    rating, favorite, created_at, updated_at
FROM library_tracks;

-- The drop cascades into playlist_items one track at a time, and nothing
-- indexes its track column: without this work index every track scans the
-- whole table (minutes on a large library).
CREATE INDEX _mig_playlist_items_track ON playlist_items(library_track_id);
DROP TABLE library_tracks;
DROP INDEX _mig_playlist_items_track;
ALTER TABLE library_tracks_new RENAME TO library_tracks;

-- Only the rows that the drop removed go back: a row whose track was already
-- missing was not touched by the cascade.
INSERT INTO playlist_items (id, playlist_id, library_track_id, sort_index, created_at)
SELECT s.id, s.playlist_id, s.library_track_id, s.sort_index, s.created_at
FROM _sauv_playlist_items s
WHERE NOT EXISTS (SELECT 1 FROM playlist_items p WHERE p.id = s.id);

INSERT INTO library_track_artists (id, library_id, library_track_id, artist_id, created_at)
SELECT s.id, s.library_id, s.library_track_id, s.artist_id, s.created_at
FROM _sauv_track_artists s
WHERE NOT EXISTS (SELECT 1 FROM library_track_artists a WHERE a.id = s.id);

INSERT INTO lyrics (track_id, plain, synced, source, fetched_at, lrclib_id)
SELECT s.track_id, s.plain, s.synced, s.source, s.fetched_at, s.lrclib_id
FROM _sauv_lyrics s
WHERE NOT EXISTS (SELECT 1 FROM lyrics l WHERE l.track_id = s.track_id);

DROP TABLE _sauv_playlist_items;
DROP TABLE _sauv_track_artists;
DROP TABLE _sauv_lyrics;

CREATE INDEX idx_library_tracks_album ON library_tracks(library_album_id);
CREATE INDEX idx_library_tracks_artist ON library_tracks(artist_id);
CREATE INDEX idx_library_tracks_library ON library_tracks(library_id);
CREATE INDEX idx_library_tracks_played ON library_tracks(last_played_at);
CREATE INDEX idx_library_tracks_title ON library_tracks(title_normalized);
CREATE INDEX IF NOT EXISTS idx_lt_library_id ON library_tracks(library_id);
CREATE INDEX IF NOT EXISTS idx_lt_file_id ON library_tracks(file_id);
CREATE INDEX IF NOT EXISTS idx_lt_cache_id ON library_tracks(cache_id);
CREATE INDEX IF NOT EXISTS idx_lt_play_count ON library_tracks(library_id, play_count DESC);
CREATE INDEX IF NOT EXISTS idx_lt_artist_id ON library_tracks(artist_id);
CREATE INDEX IF NOT EXISTS idx_lt_album_id ON library_tracks(library_album_id);

CREATE TRIGGER trg_library_tracks_insert
AFTER INSERT ON library_tracks
FOR EACH ROW
BEGIN
    UPDATE library SET total_tracks = total_tracks + 1 WHERE id = NEW.library_id;
    UPDATE library_artists SET total_tracks = total_tracks + 1
        WHERE library_id = NEW.library_id AND artist_id = NEW.artist_id;
    UPDATE library_albums SET total_tracks = total_tracks + 1 WHERE id = NEW.library_album_id;
END;

CREATE TRIGGER trg_library_tracks_delete
AFTER DELETE ON library_tracks
FOR EACH ROW
BEGIN
    UPDATE library SET total_tracks = total_tracks - 1 WHERE id = OLD.library_id;
    UPDATE library_artists SET total_tracks = total_tracks - 1
        WHERE library_id = OLD.library_id AND artist_id = OLD.artist_id;
    UPDATE library_albums SET total_tracks = total_tracks - 1 WHERE id = OLD.library_album_id;
END;

CREATE TRIGGER trg_library_album_artists_insert
AFTER INSERT ON library_album_artists
FOR EACH ROW
BEGIN
    UPDATE library_artists SET total_albums = total_albums + 1
        WHERE library_id = NEW.library_id AND artist_id = NEW.artist_id;
    UPDATE library_artists SET total_tracks = total_tracks
            + (SELECT COUNT(*) FROM library_tracks WHERE library_album_id = NEW.library_album_id)
        WHERE library_id = NEW.library_id AND artist_id = NEW.artist_id;
END;

-- Unlike the other counters, these two stop at zero.
CREATE TRIGGER trg_library_album_artists_delete
AFTER DELETE ON library_album_artists
FOR EACH ROW
BEGIN
    UPDATE library_artists SET total_albums = MAX(total_albums - 1, 0)
        WHERE library_id = OLD.library_id AND artist_id = OLD.artist_id;
    UPDATE library_artists SET total_tracks = MAX(total_tracks
            - (SELECT COUNT(*) FROM library_tracks
               WHERE library_id = OLD.library_id AND library_album_id = OLD.library_album_id), 0)
        WHERE library_id = OLD.library_id AND artist_id = OLD.artist_id;
END;
