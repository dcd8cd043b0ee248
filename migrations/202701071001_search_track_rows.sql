-- The track row and library of each track document of the search index,
-- written by the program when it folds a track (as search_composer_tracks
-- is): the track table's filter turns a word's hits into track rows by
-- integer keys, where looking up each hit's text id in the tracks' index
-- cost ten times more for a word found in a quarter of the titles.
CREATE TABLE search_track_rows (
    doc INTEGER PRIMARY KEY,  -- the track's search_docs number
    track_rowid INTEGER NOT NULL,
    library_id INTEGER NOT NULL
);

INSERT INTO search_track_rows (doc, track_rowid, library_id)
SELECT d.doc, lt.rowid, lt.library_id FROM search_docs d JOIN library_tracks lt ON lt.id = d.ref WHERE d.kind = 1;
