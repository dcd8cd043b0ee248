-- Some servers make one playlist per album: their playlists leave the
-- sidebar unless the user asks for them.
ALTER TABLE media_servers ADD COLUMN pin_playlists INTEGER NOT NULL DEFAULT 0;
UPDATE playlists SET pinned = 0 WHERE server_id IS NOT NULL;
