-- Lyrics live apart from library_tracks, which is read on every list and
-- must stay small.
CREATE TABLE lyrics (
    track_id TEXT PRIMARY KEY REFERENCES library_tracks(id) ON DELETE CASCADE,
    plain TEXT,
    synced TEXT,
    source TEXT NOT NULL,
    fetched_at INTEGER NOT NULL,
    lrclib_id INTEGER
);
CREATE INDEX idx_lyrics_source ON lyrics(source);
CREATE INDEX idx_lyrics_fetched_at ON lyrics(fetched_at);
