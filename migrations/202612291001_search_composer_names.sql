-- The composer search reads each distinct composer text of a library once:
-- a catalogue has about a third as many texts as tracks with a composer
-- tag, and a search for a common piece of a name otherwise walks every
-- track that holds it. The per-track rows stay (a plain table now, written
-- by the program when it folds a track, as before) and the triggers below
-- keep one row per (library, text) beside them, with the document number of
-- its first track: a search answers the texts in that order, which is the
-- order the walk over the tracks met them in.

CREATE TABLE search_composer_tracks (
    doc INTEGER PRIMARY KEY,  -- the track's search_docs number
    library_id INTEGER NOT NULL,
    composer TEXT NOT NULL,  -- the tag as written, trimmed
    folded TEXT NOT NULL
);
CREATE INDEX idx_search_composer_tracks_text ON search_composer_tracks (library_id, composer, doc);

CREATE TABLE search_composer_names (
    id INTEGER PRIMARY KEY,
    library_id INTEGER NOT NULL,
    composer TEXT NOT NULL,
    folded TEXT NOT NULL,
    first_doc INTEGER NOT NULL,
    UNIQUE (library_id, composer)
);

-- The folded texts, one row per search_composer_names row (same rowid).
CREATE VIRTUAL TABLE search_composer_name_text USING fts5(folded, tokenize = 'trigram');

-- Plain statements rather than conflict clauses: the statement that fires a
-- trigger may override those (INSERT OR REPLACE). The per-track rows are
-- written and removed, never updated.
CREATE TRIGGER trg_search_composer_track_insert AFTER INSERT ON search_composer_tracks
BEGIN
    UPDATE search_composer_names SET first_doc = new.doc
        WHERE library_id = new.library_id AND composer = new.composer AND first_doc > new.doc;
    INSERT INTO search_composer_names (library_id, composer, folded, first_doc)
        SELECT new.library_id, new.composer, new.folded, new.doc
        WHERE NOT EXISTS (SELECT 1 FROM search_composer_names
                          WHERE library_id = new.library_id AND composer = new.composer);
END;
CREATE TRIGGER trg_search_composer_track_delete AFTER DELETE ON search_composer_tracks
BEGIN
    DELETE FROM search_composer_names
        WHERE library_id = old.library_id AND composer = old.composer
          AND NOT EXISTS (SELECT 1 FROM search_composer_tracks
                          WHERE library_id = old.library_id AND composer = old.composer);
    UPDATE search_composer_names
        SET first_doc = (SELECT MIN(doc) FROM search_composer_tracks
                         WHERE library_id = old.library_id AND composer = old.composer)
        WHERE library_id = old.library_id AND composer = old.composer AND first_doc = old.doc;
END;
CREATE TRIGGER trg_search_composer_track_update BEFORE UPDATE ON search_composer_tracks
BEGIN
    SELECT RAISE(ABORT, 'search_composer_tracks: supprimer puis insérer');
END;
CREATE TRIGGER trg_search_composer_name_insert AFTER INSERT ON search_composer_names
BEGIN
    INSERT INTO search_composer_name_text (rowid, folded) VALUES (new.id, new.folded);
END;
CREATE TRIGGER trg_search_composer_name_delete AFTER DELETE ON search_composer_names
BEGIN
    DELETE FROM search_composer_name_text WHERE rowid = old.id;
END;

-- What the index already holds, in its own order.
INSERT INTO search_composer_tracks (doc, library_id, composer, folded)
    SELECT rowid, library_id, composer, folded FROM search_composer_text ORDER BY rowid;
DROP TABLE search_composer_text;
