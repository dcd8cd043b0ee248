-- library_albums is rebuilt: an album is now identified by its library, its
-- title key and its folder (album_dir) instead of its library, its artist
-- and its title key, so that one compilation is one album.
--
-- Foreign keys stay enforced during migrations, so dropping the old table
-- sets the album of every track to NULL and deletes every album-artist link.
-- Both are saved first and restored once the new table holds the same ids.
-- The folders stay NULL here; the album consolidation at start-up fills
-- them and merges the duplicates.

-- Without the unique index the restore reads the whole work table once per
-- track.
CREATE TABLE _sauv_piste_album AS
    SELECT t.id AS track_id, t.library_album_id AS album_id
    FROM library_tracks t
    WHERE t.library_album_id IN (SELECT id FROM library_albums);
CREATE UNIQUE INDEX _sauv_piste_album_id ON _sauv_piste_album(track_id);

CREATE TABLE _sauv_album_artiste AS
    SELECT id, library_id, library_album_id, artist_id, role FROM library_album_artists;

-- Every trigger that sits on or reads the rebuilt table goes, or the rename
-- fails; they come back after the restore so that nothing is counted twice.
DROP TRIGGER IF EXISTS trg_library_albums_insert;
DROP TRIGGER IF EXISTS trg_library_albums_delete;
DROP TRIGGER IF EXISTS trg_library_tracks_insert;
DROP TRIGGER IF EXISTS trg_library_tracks_delete;
DROP TRIGGER IF EXISTS trg_library_album_artists_insert;
DROP TRIGGER IF EXISTS trg_library_album_artists_delete;

CREATE TABLE library_albums_new (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE SET NULL,
    title TEXT NOT NULL,
    title_normalized TEXT NOT NULL,
    album_dir TEXT,
    year INTEGER,
    genre TEXT,
    cover_url TEXT,
    musicbrainz_id TEXT UNIQUE,
    album_type TEXT DEFAULT 'album',
    total_tracks INTEGER DEFAULT 0,
    total_duration REAL DEFAULT 0,
    notes TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (library_id, title_normalized, album_dir)
);

-- album_dir stays NULL, and NULLs never clash under the new unique
-- constraint, so every row is copied.
INSERT INTO library_albums_new (
    id, library_id, artist_id, title, title_normalized, album_dir, year, genre, cover_url,
    musicbrainz_id, album_type, total_tracks, total_duration, notes, created_at, updated_at)
SELECT
    id, library_id, artist_id, title, title_normalized, NULL, year, genre, cover_url,
    musicbrainz_id, album_type, total_tracks, total_duration, notes, created_at, updated_at
FROM library_albums;

DROP TABLE library_albums;
ALTER TABLE library_albums_new RENAME TO library_albums;

UPDATE library_tracks
SET library_album_id = (SELECT s.album_id FROM _sauv_piste_album s WHERE s.track_id = library_tracks.id)
WHERE id IN (SELECT track_id FROM _sauv_piste_album);

-- A link whose album was already missing was not removed by the drop.
INSERT INTO library_album_artists (id, library_id, library_album_id, artist_id, role)
SELECT s.id, s.library_id, s.library_album_id, s.artist_id, s.role
FROM _sauv_album_artiste s
WHERE NOT EXISTS (SELECT 1 FROM library_album_artists a WHERE a.id = s.id);

DROP TABLE _sauv_piste_album;
DROP TABLE _sauv_album_artiste;

CREATE INDEX idx_library_albums_artist ON library_albums(artist_id);
CREATE INDEX idx_library_albums_library ON library_albums(library_id);
CREATE INDEX idx_library_albums_year ON library_albums(year);
CREATE INDEX idx_library_albums_library_title ON library_albums(library_id, title_normalized);

CREATE TRIGGER trg_library_albums_insert
AFTER INSERT ON library_albums
FOR EACH ROW
BEGIN
    UPDATE library SET total_albums = total_albums + 1 WHERE id = NEW.library_id;
    UPDATE library_artists SET total_albums = total_albums + 1
        WHERE library_id = NEW.library_id AND artist_id = NEW.artist_id;
END;

CREATE TRIGGER trg_library_albums_delete
AFTER DELETE ON library_albums
FOR EACH ROW
BEGIN
    UPDATE library SET total_albums = total_albums - 1 WHERE id = OLD.library_id;
    UPDATE library_artists SET total_albums = total_albums - 1
        WHERE library_id = OLD.library_id AND artist_id = OLD.artist_id;
END;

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
