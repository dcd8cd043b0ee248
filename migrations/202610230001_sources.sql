-- source_id: 0 for this computer, otherwise the id of the media server the
-- track comes from.
ALTER TABLE track_liked ADD COLUMN source_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE recent_files ADD COLUMN source_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE playlists ADD COLUMN source_id INTEGER NOT NULL DEFAULT 0;

-- A remote path reads "remote://<server id>/<item id>"; without the second
-- "/" the source stays 0.
UPDATE track_liked
SET source_id = CASE WHEN instr(substr(path, 10), '/') > 0
                     THEN CAST(substr(path, 10, instr(substr(path, 10), '/') - 1) AS INTEGER)
                     ELSE 0 END
WHERE path LIKE 'remote://%';
UPDATE recent_files
SET source_id = CASE WHEN instr(substr(path, 10), '/') > 0
                     THEN CAST(substr(path, 10, instr(substr(path, 10), '/') - 1) AS INTEGER)
                     ELSE 0 END
WHERE path LIKE 'remote://%';

-- A playlist takes its own server, else the server of the library of its
-- first track. Only playlists whose source changes are updated: the update
-- trigger stamps updated_at on every row it touches.
UPDATE playlists
SET source_id = s.source_id
FROM (SELECT p.id,
             COALESCE(p.server_id,
                      (SELECT l.server_id
                       FROM playlist_items i
                       JOIN library_tracks t ON t.id = i.library_track_id
                       JOIN library l ON l.id = t.library_id
                       WHERE i.playlist_id = p.id
                       ORDER BY i.sort_index, i.id
                       LIMIT 1),
                      0) AS source_id
      FROM playlists p) AS s
WHERE s.id = playlists.id AND s.source_id <> 0;

CREATE INDEX IF NOT EXISTS idx_track_liked_source ON track_liked(profil_id, source_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_recent_files_source ON recent_files(source_id, last_played_at DESC);
CREATE INDEX IF NOT EXISTS idx_playlists_source ON playlists(profil_id, source_id);
