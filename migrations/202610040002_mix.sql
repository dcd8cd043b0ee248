-- A mix is a smart playlist from which a random selection is drawn each day.
ALTER TABLE playlists ADD COLUMN is_mix INTEGER NOT NULL DEFAULT 0;
