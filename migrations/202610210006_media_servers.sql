-- The password of an account is never stored, only the token derived from it.
CREATE TABLE media_servers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profil_id INTEGER NOT NULL REFERENCES profil(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    url TEXT NOT NULL,
    username TEXT NOT NULL,
    token TEXT NULL,
    salt TEXT NULL,
    api_key TEXT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    server_type TEXT NULL,
    server_version TEXT NULL,
    open_subsonic INTEGER NOT NULL DEFAULT 0,
    extensions TEXT NOT NULL DEFAULT '',
    transcode_format TEXT NULL,
    transcode_bitrate INTEGER NULL,
    last_sync_at DATETIME NULL,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (profil_id, url, username)
);

-- A music folder of a server is mirrored as a library of its own.
ALTER TABLE library ADD COLUMN server_id INTEGER NULL REFERENCES media_servers(id) ON DELETE CASCADE;
ALTER TABLE library ADD COLUMN remote_folder_id TEXT NULL;
