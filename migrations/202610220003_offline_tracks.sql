CREATE TABLE offline_tracks (
    path TEXT PRIMARY KEY,
    server_id INTEGER NOT NULL REFERENCES media_servers(id) ON DELETE CASCADE,
    file TEXT NULL,
    size INTEGER NULL,
    added_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_offline_tracks_server ON offline_tracks(server_id);
