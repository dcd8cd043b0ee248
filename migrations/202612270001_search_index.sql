-- The search index: the names of tracks, albums, artists and the composer
-- tags, folded as the name keys are (case, accents, transliteration), in
-- trigram full-text tables, so that a substring is found without reading
-- every row. The folding is the program's, so the triggers below only note
-- which rows changed in search_stale; the program folds those rows into
-- the tables before it searches (and at start-up). Tools that write the
-- database without the program keep the queue right all the same. The
-- triggers look for a queued row rather than lean on a conflict clause,
-- which the statement that fires them may override (an upsert, INSERT OR
-- ABORT), and an update that leaves the names as they were queues nothing.

-- One document number per indexed row, so that a row keeps its place in
-- the answers' order when it is folded again.
CREATE TABLE search_docs (
    doc INTEGER PRIMARY KEY,
    kind INTEGER NOT NULL,  -- 1 track, 2 album, 3 artist
    ref TEXT NOT NULL,
    UNIQUE (kind, ref)
);

-- Rows whose folded text is to be written again (or removed), in the order
-- they changed.
CREATE TABLE search_stale (
    seq INTEGER PRIMARY KEY,
    kind INTEGER NOT NULL,
    ref TEXT NOT NULL,
    UNIQUE (kind, ref)
);

CREATE VIRTUAL TABLE search_track_text USING fts5(ref UNINDEXED, library_id UNINDEXED, title, artist,
                                                  tokenize = 'trigram');
CREATE VIRTUAL TABLE search_album_text USING fts5(ref UNINDEXED, library_id UNINDEXED, title,
                                                  tokenize = 'trigram');
CREATE VIRTUAL TABLE search_artist_text USING fts5(ref UNINDEXED, name, tokenize = 'trigram');
-- One row per track with a composer tag: the tag as written (trimmed) and
-- its folded form.
CREATE VIRTUAL TABLE search_composer_text USING fts5(ref UNINDEXED, library_id UNINDEXED, composer UNINDEXED,
                                                     folded, tokenize = 'trigram');

CREATE TRIGGER trg_search_track_insert AFTER INSERT ON library_tracks
BEGIN
    INSERT INTO search_stale (kind, ref) SELECT 1, new.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 1 AND ref = new.id);
END;
CREATE TRIGGER trg_search_track_update AFTER UPDATE OF id, library_id, cache_id, title, tags ON library_tracks
WHEN (old.id, old.library_id, old.cache_id, old.title, old.tags) IS NOT (new.id, new.library_id, new.cache_id, new.title, new.tags)
BEGIN
    INSERT INTO search_stale (kind, ref) SELECT 1, old.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 1 AND ref = old.id);
    INSERT INTO search_stale (kind, ref) SELECT 1, new.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 1 AND ref = new.id);
END;
CREATE TRIGGER trg_search_track_delete AFTER DELETE ON library_tracks
BEGIN
    INSERT INTO search_stale (kind, ref) SELECT 1, old.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 1 AND ref = old.id);
END;
-- The artist of a track hit is its file-cache row's.
CREATE TRIGGER trg_search_cache_update AFTER UPDATE OF artist ON library_cache
WHEN old.artist IS NOT new.artist
BEGIN
    INSERT INTO search_stale (kind, ref) SELECT 1, lt.id FROM library_tracks lt
        WHERE lt.cache_id = new.id AND NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 1 AND ref = lt.id);
END;
CREATE TRIGGER trg_search_album_insert AFTER INSERT ON library_albums
BEGIN
    INSERT INTO search_stale (kind, ref) SELECT 2, new.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 2 AND ref = new.id);
END;
CREATE TRIGGER trg_search_album_update AFTER UPDATE OF id, library_id, title ON library_albums
WHEN (old.id, old.library_id, old.title) IS NOT (new.id, new.library_id, new.title)
BEGIN
    INSERT INTO search_stale (kind, ref) SELECT 2, old.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 2 AND ref = old.id);
    INSERT INTO search_stale (kind, ref) SELECT 2, new.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 2 AND ref = new.id);
END;
CREATE TRIGGER trg_search_album_delete AFTER DELETE ON library_albums
BEGIN
    INSERT INTO search_stale (kind, ref) SELECT 2, old.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 2 AND ref = old.id);
END;
CREATE TRIGGER trg_search_artist_insert AFTER INSERT ON artists
BEGIN
    INSERT INTO search_stale (kind, ref) SELECT 3, new.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 3 AND ref = new.id);
END;
CREATE TRIGGER trg_search_artist_update AFTER UPDATE OF id, name ON artists
WHEN (old.id, old.name) IS NOT (new.id, new.name)
BEGIN
    INSERT INTO search_stale (kind, ref) SELECT 3, old.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 3 AND ref = old.id);
    INSERT INTO search_stale (kind, ref) SELECT 3, new.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 3 AND ref = new.id);
END;
CREATE TRIGGER trg_search_artist_delete AFTER DELETE ON artists
BEGIN
    INSERT INTO search_stale (kind, ref) SELECT 3, old.id
        WHERE NOT EXISTS (SELECT 1 FROM search_stale WHERE kind = 3 AND ref = old.id);
END;

-- Everything already there, in the tables' own order.
INSERT INTO search_stale (kind, ref) SELECT 1, id FROM library_tracks ORDER BY rowid;
INSERT INTO search_stale (kind, ref) SELECT 2, id FROM library_albums ORDER BY rowid;
INSERT INTO search_stale (kind, ref) SELECT 3, id FROM artists ORDER BY rowid;
