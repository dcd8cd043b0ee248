-- Existing and new playlists start pinned to the sidebar.
ALTER TABLE playlists ADD COLUMN pinned INTEGER NOT NULL DEFAULT 1;
