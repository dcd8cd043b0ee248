-- The counts the libraries' and folders' lists show, kept with the
-- catalogue's writes instead of counted over every track at each call.
--
-- How many tracks, credits and albums of each library name each artist: a
-- library's artists are those of its artist links still named by one of
-- them (what the count of the artists' page shows), counted over the
-- library's links alone.
CREATE TABLE library_artist_uses (
    library_id INTEGER NOT NULL,
    artist_id TEXT NOT NULL,
    uses INTEGER NOT NULL,
    PRIMARY KEY (library_id, artist_id)
) WITHOUT ROWID;

INSERT INTO library_artist_uses (library_id, artist_id, uses)
SELECT library_id, artist_id, COUNT(*) FROM (
    SELECT library_id, artist_id FROM library_tracks WHERE artist_id IS NOT NULL
    UNION ALL SELECT library_id, artist_id FROM library_track_artists
    UNION ALL SELECT library_id, artist_id FROM library_albums WHERE artist_id IS NOT NULL)
GROUP BY library_id, artist_id;

CREATE TRIGGER trg_artist_uses_tracks_insert AFTER INSERT ON library_tracks
WHEN new.artist_id IS NOT NULL
BEGIN
    INSERT INTO library_artist_uses (library_id, artist_id, uses) VALUES (new.library_id, new.artist_id, 1)
    ON CONFLICT (library_id, artist_id) DO UPDATE SET uses = uses + 1;
END;
CREATE TRIGGER trg_artist_uses_tracks_delete AFTER DELETE ON library_tracks
WHEN old.artist_id IS NOT NULL
BEGIN
    UPDATE library_artist_uses SET uses = uses - 1 WHERE library_id = old.library_id AND artist_id = old.artist_id;
    DELETE FROM library_artist_uses WHERE library_id = old.library_id AND artist_id = old.artist_id AND uses <= 0;
END;
CREATE TRIGGER trg_artist_uses_tracks_update AFTER UPDATE OF library_id, artist_id ON library_tracks
WHEN (old.library_id, old.artist_id) IS NOT (new.library_id, new.artist_id)
BEGIN
    UPDATE library_artist_uses SET uses = uses - 1 WHERE library_id = old.library_id AND artist_id = old.artist_id;
    DELETE FROM library_artist_uses WHERE library_id = old.library_id AND artist_id = old.artist_id AND uses <= 0;
    INSERT INTO library_artist_uses (library_id, artist_id, uses)
    SELECT new.library_id, new.artist_id, 1 WHERE new.artist_id IS NOT NULL
    ON CONFLICT (library_id, artist_id) DO UPDATE SET uses = uses + 1;
END;

CREATE TRIGGER trg_artist_uses_credits_insert AFTER INSERT ON library_track_artists
BEGIN
    INSERT INTO library_artist_uses (library_id, artist_id, uses) VALUES (new.library_id, new.artist_id, 1)
    ON CONFLICT (library_id, artist_id) DO UPDATE SET uses = uses + 1;
END;
CREATE TRIGGER trg_artist_uses_credits_delete AFTER DELETE ON library_track_artists
BEGIN
    UPDATE library_artist_uses SET uses = uses - 1 WHERE library_id = old.library_id AND artist_id = old.artist_id;
    DELETE FROM library_artist_uses WHERE library_id = old.library_id AND artist_id = old.artist_id AND uses <= 0;
END;
CREATE TRIGGER trg_artist_uses_credits_update AFTER UPDATE OF library_id, artist_id ON library_track_artists
WHEN (old.library_id, old.artist_id) IS NOT (new.library_id, new.artist_id)
BEGIN
    UPDATE library_artist_uses SET uses = uses - 1 WHERE library_id = old.library_id AND artist_id = old.artist_id;
    DELETE FROM library_artist_uses WHERE library_id = old.library_id AND artist_id = old.artist_id AND uses <= 0;
    INSERT INTO library_artist_uses (library_id, artist_id, uses) VALUES (new.library_id, new.artist_id, 1)
    ON CONFLICT (library_id, artist_id) DO UPDATE SET uses = uses + 1;
END;

CREATE TRIGGER trg_artist_uses_albums_insert AFTER INSERT ON library_albums
WHEN new.artist_id IS NOT NULL
BEGIN
    INSERT INTO library_artist_uses (library_id, artist_id, uses) VALUES (new.library_id, new.artist_id, 1)
    ON CONFLICT (library_id, artist_id) DO UPDATE SET uses = uses + 1;
END;
CREATE TRIGGER trg_artist_uses_albums_delete AFTER DELETE ON library_albums
WHEN old.artist_id IS NOT NULL
BEGIN
    UPDATE library_artist_uses SET uses = uses - 1 WHERE library_id = old.library_id AND artist_id = old.artist_id;
    DELETE FROM library_artist_uses WHERE library_id = old.library_id AND artist_id = old.artist_id AND uses <= 0;
END;
CREATE TRIGGER trg_artist_uses_albums_update AFTER UPDATE OF library_id, artist_id ON library_albums
WHEN (old.library_id, old.artist_id) IS NOT (new.library_id, new.artist_id)
BEGIN
    UPDATE library_artist_uses SET uses = uses - 1 WHERE library_id = old.library_id AND artist_id = old.artist_id;
    DELETE FROM library_artist_uses WHERE library_id = old.library_id AND artist_id = old.artist_id AND uses <= 0;
    INSERT INTO library_artist_uses (library_id, artist_id, uses)
    SELECT new.library_id, new.artist_id, 1 WHERE new.artist_id IS NOT NULL
    ON CONFLICT (library_id, artist_id) DO UPDATE SET uses = uses + 1;
END;

-- The files and bytes under each folder of a library (a file's NULL size
-- counts nothing, as SUM leaves it out).
CREATE TABLE library_dir_file_totals (
    library_dir_id TEXT PRIMARY KEY NOT NULL,
    files INTEGER NOT NULL,
    size INTEGER NOT NULL
) WITHOUT ROWID;

INSERT INTO library_dir_file_totals (library_dir_id, files, size)
SELECT library_dir_id, COUNT(*), COALESCE(SUM(size), 0) FROM library_files
WHERE library_dir_id IS NOT NULL GROUP BY library_dir_id;

CREATE TRIGGER trg_dir_totals_files_insert AFTER INSERT ON library_files
WHEN new.library_dir_id IS NOT NULL
BEGIN
    INSERT INTO library_dir_file_totals (library_dir_id, files, size) VALUES (new.library_dir_id, 1, COALESCE(new.size, 0))
    ON CONFLICT (library_dir_id) DO UPDATE SET files = files + 1, size = size + excluded.size;
END;
CREATE TRIGGER trg_dir_totals_files_delete AFTER DELETE ON library_files
WHEN old.library_dir_id IS NOT NULL
BEGIN
    UPDATE library_dir_file_totals SET files = files - 1, size = size - COALESCE(old.size, 0)
    WHERE library_dir_id = old.library_dir_id;
    DELETE FROM library_dir_file_totals WHERE library_dir_id = old.library_dir_id AND files <= 0;
END;
CREATE TRIGGER trg_dir_totals_files_update AFTER UPDATE OF library_dir_id, size ON library_files
WHEN (old.library_dir_id, old.size) IS NOT (new.library_dir_id, new.size)
BEGIN
    UPDATE library_dir_file_totals SET files = files - 1, size = size - COALESCE(old.size, 0)
    WHERE library_dir_id = old.library_dir_id;
    DELETE FROM library_dir_file_totals WHERE library_dir_id = old.library_dir_id AND files <= 0;
    INSERT INTO library_dir_file_totals (library_dir_id, files, size)
    SELECT new.library_dir_id, 1, COALESCE(new.size, 0) WHERE new.library_dir_id IS NOT NULL
    ON CONFLICT (library_dir_id) DO UPDATE SET files = files + 1, size = size + excluded.size;
END;
