-- The kept lists and the kept track orders in ordinary tables. Keyed
-- without a rowid, each look-up by key also read the whole value of the
-- rows it passed on its way down when those spilled onto overflow pages:
-- the albums list, several megabytes on a large collection, sorts just
-- before the genres, so every read of the genres went through all of it,
-- and each page of the track table read the orders of the other sorts kept
-- beside its own. With a rowid the values lie in the table's own tree and
-- the key in a small index of its own. What was kept comes across as it
-- was: each row still carries the generation it was made at.
CREATE TABLE kept_library_lists_rowid (
    name TEXT NOT NULL,
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    generation INTEGER NOT NULL,
    answer TEXT NOT NULL,
    UNIQUE (name, library_id)
);
INSERT INTO kept_library_lists_rowid (name, library_id, generation, answer)
SELECT name, library_id, generation, answer FROM kept_library_lists ORDER BY name, library_id;
DROP TABLE kept_library_lists;
ALTER TABLE kept_library_lists_rowid RENAME TO kept_library_lists;

CREATE TABLE kept_track_orders_rowid (
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    sort_key TEXT NOT NULL,
    generation INTEGER NOT NULL,
    rowids BLOB NOT NULL,
    UNIQUE (library_id, sort_key)
);
INSERT INTO kept_track_orders_rowid (library_id, sort_key, generation, rowids)
SELECT library_id, sort_key, generation, rowids FROM kept_track_orders ORDER BY library_id, sort_key;
DROP TABLE kept_track_orders;
ALTER TABLE kept_track_orders_rowid RENAME TO kept_track_orders;
