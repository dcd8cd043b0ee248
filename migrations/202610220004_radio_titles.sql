CREATE TABLE radio_titles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profil_id INTEGER NOT NULL REFERENCES profil(id) ON DELETE CASCADE,
    station TEXT NOT NULL,
    stream_url TEXT NOT NULL,
    title TEXT NOT NULL,
    played_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_radio_titles_profil ON radio_titles(profil_id, id DESC);
