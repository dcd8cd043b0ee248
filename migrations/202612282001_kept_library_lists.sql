-- The whole lists of a library's pages (statistics, genres, mixes, albums,
-- tag keys), kept as the answer's JSON text until the catalogue changes: each
-- list reads only tables whose every change moves catalogue_generation on,
-- so a kept answer whose generation is still the current one is still the
-- answer. The statistics also read the track credits and the library's
-- artist links, which now move it too (their counters alone do not).
CREATE TABLE kept_library_lists (
    name TEXT NOT NULL,
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    generation INTEGER NOT NULL,
    answer TEXT NOT NULL,
    PRIMARY KEY (name, library_id)
) WITHOUT ROWID;

CREATE TRIGGER trg_generation_library_track_artists_insert AFTER INSERT ON library_track_artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_track_artists_update AFTER UPDATE ON library_track_artists
WHEN (old.library_id, old.library_track_id, old.artist_id) IS NOT (new.library_id, new.library_track_id, new.artist_id)
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_track_artists_delete AFTER DELETE ON library_track_artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_artists_insert AFTER INSERT ON library_artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_artists_update AFTER UPDATE ON library_artists
WHEN (old.library_id, old.artist_id) IS NOT (new.library_id, new.artist_id)
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER trg_generation_library_artists_delete AFTER DELETE ON library_artists
BEGIN
    UPDATE catalogue_generation SET n = n + 1 WHERE id = 1;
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
