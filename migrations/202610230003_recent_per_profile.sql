-- recent_files is rebuilt: the history now belongs to a profile, and the
-- old library_id (which held a file-cache id) becomes library_cache_id,
-- found again by path. Nothing references this table, so dropping it
-- touches no other row.
CREATE TABLE recent_files_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profil_id INTEGER NOT NULL REFERENCES profil(id) ON DELETE CASCADE,
    library_cache_id INTEGER NULL REFERENCES library_cache(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    last_played_at DATETIME NOT NULL,
    last_position REAL DEFAULT 0,
    play_count INTEGER DEFAULT 1,
    source_id INTEGER NOT NULL DEFAULT 0,
    UNIQUE (profil_id, path)
);

-- A row goes to the profile owning a library that holds a file of that
-- path, else to the smallest profile id.
INSERT INTO recent_files_new (
    id, profil_id, library_cache_id, path, last_played_at, last_position, play_count, source_id)
SELECT
    r.id,
    COALESCE((SELECT l.profil_id
              FROM library_files f JOIN library l ON l.id = f.library_id
              WHERE f.path = r.path
              ORDER BY f.rowid
              LIMIT 1),
             (SELECT MIN(id) FROM profil)),
    (SELECT c.id FROM library_cache c WHERE c.path = r.path),
    r.path, r.last_played_at, r.last_position, r.play_count, r.source_id
FROM recent_files r
WHERE EXISTS (SELECT 1 FROM profil);

-- Ids are never reused: the new table continues the old one's sequence.
DELETE FROM sqlite_sequence WHERE name = 'recent_files_new';
INSERT INTO sqlite_sequence (name, seq)
SELECT 'recent_files_new',
       MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'recent_files'), 0),
           COALESCE((SELECT MAX(id) FROM recent_files_new), 0));

DROP TABLE recent_files;
ALTER TABLE recent_files_new RENAME TO recent_files;

CREATE INDEX idx_recent_files_profile ON recent_files(profil_id, source_id, last_played_at DESC);
CREATE INDEX idx_recent_files_cache ON recent_files(library_cache_id);
