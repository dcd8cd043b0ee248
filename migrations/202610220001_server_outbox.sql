-- Actions that could not reach their server, replayed in id order at the
-- next synchronisation.
CREATE TABLE server_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_id INTEGER NOT NULL REFERENCES media_servers(id) ON DELETE CASCADE,
    action TEXT NOT NULL,
    song_id TEXT NOT NULL,
    value INTEGER NULL,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_server_outbox_server ON server_outbox(server_id, id);
