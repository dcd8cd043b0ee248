-- A smart playlist computes its tracks from its rule tree at each opening;
-- it never has rows in playlist_items.
ALTER TABLE playlists ADD COLUMN is_smart INTEGER NOT NULL DEFAULT 0;
ALTER TABLE playlists ADD COLUMN rules TEXT;
