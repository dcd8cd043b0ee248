-- The kept lists in an ordinary table. Keyed without a rowid, each look-up
-- by (name, library_id) also read the whole answer of the row beside it
-- when that answer spilled onto overflow pages: the albums list, several
-- megabytes on a large collection, sorts just before the genres, so every
-- read of the genres went through all of it. With a rowid the answers lie
-- in the table's own tree and the key in a small index of its own. The
-- kept answers come across as they were: each still carries the
-- generation it was made at.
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
