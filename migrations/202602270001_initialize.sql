-- The schema of the first release: catalogue, profiles, playlists, queue,
-- history and likes, with the counting triggers and profile 1.

-- Re-created so that the table of applied migrations has exactly these
-- columns, whatever created it.
DROP TABLE IF EXISTS _sqlx_migrations;
CREATE TABLE _sqlx_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);

CREATE TABLE profil (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    avatar TEXT NULL,
    color TEXT NOT NULL DEFAULT '#22c55e',
    bio TEXT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    role TEXT NOT NULL DEFAULT 'user',
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME NULL
);
CREATE INDEX idx_profil_active ON profil(is_active);
CREATE INDEX idx_profil_name ON profil(name);

CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT
);

CREATE TABLE library (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profil_id INTEGER NOT NULL REFERENCES profil(id) ON DELETE CASCADE ON UPDATE CASCADE,
    name TEXT NOT NULL,
    description TEXT NULL,
    cover TEXT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    total_tracks INTEGER NOT NULL DEFAULT 0,
    total_albums INTEGER NOT NULL DEFAULT 0,
    total_artists INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME NULL
);
CREATE UNIQUE INDEX uniq_library_name_per_profil ON library(profil_id, name);
CREATE INDEX idx_library_profil_id ON library(profil_id);
CREATE INDEX idx_library_position ON library(position);

CREATE TABLE library_dirs (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    is_recursive BOOLEAN DEFAULT 1,
    is_active BOOLEAN DEFAULT 1,
    watch_enabled BOOLEAN DEFAULT 1,
    include_patterns TEXT,
    exclude_patterns TEXT,
    total_files INTEGER DEFAULT 0,
    total_size INTEGER DEFAULT 0,
    last_scan_at DATETIME,
    scan_status TEXT DEFAULT 'pending',
    scan_error TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (library_id, path)
);
CREATE INDEX idx_library_dirs_active ON library_dirs(library_id, is_active);
CREATE INDEX idx_library_dirs_library ON library_dirs(library_id);

CREATE TABLE library_cache (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL UNIQUE,
    title TEXT,
    artist TEXT,
    album TEXT,
    album_artist TEXT,
    year TEXT,
    genre TEXT,
    track_number INTEGER,
    disc_number INTEGER,
    duration REAL,
    bitrate INTEGER,
    bits_per_sample INTEGER,
    sample_rate INTEGER,
    channels INTEGER,
    audio_format TEXT,
    mime_type TEXT,
    file_size INTEGER,
    extra_tags TEXT,
    thumbnail_path TEXT,
    last_scanned_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_library_title ON library_cache(title);
CREATE INDEX idx_library_artist ON library_cache(artist);
CREATE INDEX idx_library_album ON library_cache(album);

CREATE TABLE library_files (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    library_dir_id TEXT REFERENCES library_dirs(id) ON DELETE CASCADE,
    cache_id INTEGER REFERENCES library_cache(id) ON DELETE SET NULL,
    path TEXT NOT NULL,
    filename TEXT NOT NULL,
    extension TEXT,
    size INTEGER,
    file_hash TEXT,
    modified_at DATETIME,
    status TEXT DEFAULT 'pending',
    is_available BOOLEAN DEFAULT 1,
    error_message TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    last_verified_at DATETIME,
    UNIQUE (library_id, path)
);
CREATE INDEX idx_library_files_hash ON library_files(file_hash);
CREATE INDEX idx_library_files_library ON library_files(library_id);
CREATE INDEX idx_library_files_parent ON library_files(library_dir_id);
CREATE INDEX idx_library_files_status ON library_files(library_id, status);

CREATE TABLE artists (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    name TEXT NOT NULL,
    name_normalized TEXT NOT NULL,
    sort_name TEXT NOT NULL,
    bio TEXT,
    image_url TEXT,
    musicbrainz_id TEXT UNIQUE,
    country TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX idx_artists_name_normalized ON artists(name_normalized);
CREATE INDEX idx_artists_musicbrainz ON artists(musicbrainz_id);

CREATE TABLE library_albums (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE SET NULL,
    title TEXT NOT NULL,
    title_normalized TEXT NOT NULL,
    year INTEGER,
    genre TEXT,
    cover_url TEXT,
    musicbrainz_id TEXT UNIQUE,
    album_type TEXT DEFAULT 'album',
    total_tracks INTEGER DEFAULT 0,
    total_duration REAL DEFAULT 0,
    notes TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (library_id, artist_id, title_normalized)
);
CREATE INDEX idx_library_albums_artist ON library_albums(artist_id);
CREATE INDEX idx_library_albums_library ON library_albums(library_id);
CREATE INDEX idx_library_albums_year ON library_albums(year);
CREATE INDEX idx_library_albums_library_title ON library_albums(library_id, title_normalized);

CREATE TABLE library_tracks (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    file_id TEXT NOT NULL REFERENCES library_files(id) ON DELETE CASCADE,
    cache_id INTEGER REFERENCES library_cache(id) ON DELETE SET NULL,
    artist_id TEXT REFERENCES artists(id) ON DELETE SET NULL,
    library_album_id TEXT REFERENCES library_albums(id) ON DELETE SET NULL,
    title TEXT NOT NULL,
    title_normalized TEXT NOT NULL,
    track_number INTEGER,
    disc_number INTEGER DEFAULT 1,
    tags TEXT,
    duration REAL,
    bitrate INTEGER,
    sample_rate INTEGER,
    play_count INTEGER DEFAULT 0,
    last_played_at DATETIME,
    rating INTEGER,
    favorite BOOLEAN DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (library_id, file_id)
);
CREATE INDEX idx_library_tracks_album ON library_tracks(library_album_id);
CREATE INDEX idx_library_tracks_artist ON library_tracks(artist_id);
CREATE INDEX idx_library_tracks_library ON library_tracks(library_id);
CREATE INDEX idx_library_tracks_played ON library_tracks(last_played_at);
CREATE INDEX idx_library_tracks_title ON library_tracks(title_normalized);

-- The declared type of artist_id is INTEGER although it holds the text ids of
-- artists; databases in use have it so, and changing it needs a rebuild.
CREATE TABLE library_artists (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    artist_id INTEGER NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    total_albums INTEGER DEFAULT 0,
    total_tracks INTEGER DEFAULT 0,
    total_duration REAL DEFAULT 0,
    custom_image_url TEXT,
    notes TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (library_id, artist_id)
);
CREATE INDEX idx_library_artists_artist ON library_artists(artist_id);
CREATE INDEX idx_library_artists_created_at ON library_artists(created_at);
CREATE INDEX idx_library_artists_library ON library_artists(library_id);

CREATE TABLE library_track_artists (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    library_id INTEGER NOT NULL REFERENCES library(id) ON DELETE CASCADE,
    library_track_id TEXT NOT NULL REFERENCES library_tracks(id) ON DELETE CASCADE,
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (library_track_id, artist_id)
);
CREATE INDEX idx_lta_track_id ON library_track_artists(library_track_id);
CREATE INDEX idx_lta_artist_id ON library_track_artists(artist_id);
CREATE INDEX idx_lta_library_id ON library_track_artists(library_id);
CREATE INDEX idx_lta_library_track ON library_track_artists(library_id, library_track_id);

CREATE TABLE library_album_artists (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    library_id INTEGER NOT NULL,
    library_album_id TEXT NOT NULL REFERENCES library_albums(id) ON DELETE CASCADE,
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    role TEXT DEFAULT 'primary',
    UNIQUE (library_album_id, artist_id)
);
CREATE INDEX idx_laa_library_artist_album ON library_album_artists(library_id, artist_id, library_album_id);
CREATE INDEX idx_laa_album_id ON library_album_artists(library_album_id);

CREATE TABLE playlists (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profil_id INTEGER NOT NULL REFERENCES profil(id) ON DELETE CASCADE ON UPDATE CASCADE,
    library_id INTEGER NULL REFERENCES library(id) ON DELETE SET NULL ON UPDATE CASCADE,
    name TEXT NOT NULL,
    description TEXT NULL,
    color TEXT NOT NULL DEFAULT '#8b5cf6',
    icon TEXT NOT NULL DEFAULT 'mynaui:music',
    cover TEXT NULL,
    track_count INTEGER NOT NULL DEFAULT 0,
    duration INTEGER NOT NULL DEFAULT 0,
    position INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME NULL
);

CREATE TABLE playlist_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    library_track_id TEXT NOT NULL REFERENCES library_tracks(id) ON DELETE CASCADE,
    sort_index INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (playlist_id, library_track_id)
);
CREATE INDEX idx_playlist_items_playlist ON playlist_items(playlist_id);
CREATE INDEX idx_playlist_items_sort ON playlist_items(playlist_id, sort_index);

CREATE TABLE queue_state (
    profil_id INTEGER PRIMARY KEY REFERENCES profil(id) ON DELETE CASCADE,
    current_index INTEGER NOT NULL DEFAULT -1,
    is_shuffled BOOLEAN NOT NULL DEFAULT 0,
    repeat_mode TEXT NOT NULL DEFAULT 'off'
);

-- Entries point at the queue state, not at the profile: a queue exists only
-- once its state row does.
CREATE TABLE queue_tracks (
    queue_id TEXT PRIMARY KEY,
    profil_id INTEGER NOT NULL DEFAULT 1 REFERENCES queue_state(profil_id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    path TEXT NOT NULL,
    title TEXT NOT NULL,
    artist TEXT,
    duration REAL,
    cover TEXT
);
CREATE INDEX idx_queue_tracks_profil_position ON queue_tracks(profil_id, position);

-- library_id holds the id of the file's cache row.
CREATE TABLE recent_files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    library_id INTEGER,
    path TEXT NOT NULL UNIQUE,
    last_played_at DATETIME NOT NULL,
    last_position REAL DEFAULT 0,
    play_count INTEGER DEFAULT 1
);
CREATE INDEX idx_rf_last_played ON recent_files(last_played_at DESC);

CREATE TABLE track_liked (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profil_id INTEGER NOT NULL REFERENCES profil(id) ON DELETE CASCADE,
    library_cache_id INTEGER REFERENCES library_cache(id) ON DELETE SET NULL,
    path TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (profil_id, path)
);

-- Counters of libraries, library artists and albums follow inserts and deletes
-- of the rows they count; updates of existing rows change no counter.
CREATE TRIGGER trg_library_tracks_insert
AFTER INSERT ON library_tracks
FOR EACH ROW
BEGIN
    UPDATE library SET total_tracks = total_tracks + 1 WHERE id = NEW.library_id;
    UPDATE library_artists SET total_tracks = total_tracks + 1
        WHERE library_id = NEW.library_id AND artist_id = NEW.artist_id;
    UPDATE library_albums SET total_tracks = total_tracks + 1 WHERE id = NEW.library_album_id;
END;

CREATE TRIGGER trg_library_tracks_delete
AFTER DELETE ON library_tracks
FOR EACH ROW
BEGIN
    UPDATE library SET total_tracks = total_tracks - 1 WHERE id = OLD.library_id;
    UPDATE library_artists SET total_tracks = total_tracks - 1
        WHERE library_id = OLD.library_id AND artist_id = OLD.artist_id;
    UPDATE library_albums SET total_tracks = total_tracks - 1 WHERE id = OLD.library_album_id;
END;

CREATE TRIGGER trg_library_albums_insert
AFTER INSERT ON library_albums
FOR EACH ROW
BEGIN
    UPDATE library SET total_albums = total_albums + 1 WHERE id = NEW.library_id;
    UPDATE library_artists SET total_albums = total_albums + 1
        WHERE library_id = NEW.library_id AND artist_id = NEW.artist_id;
END;

CREATE TRIGGER trg_library_albums_delete
AFTER DELETE ON library_albums
FOR EACH ROW
BEGIN
    UPDATE library SET total_albums = total_albums - 1 WHERE id = OLD.library_id;
    UPDATE library_artists SET total_albums = total_albums - 1
        WHERE library_id = OLD.library_id AND artist_id = OLD.artist_id;
END;

CREATE TRIGGER trg_library_artists_insert
AFTER INSERT ON library_artists
FOR EACH ROW
BEGIN
    UPDATE library SET total_artists = total_artists + 1 WHERE id = NEW.library_id;
END;

CREATE TRIGGER trg_library_artists_delete
AFTER DELETE ON library_artists
FOR EACH ROW
BEGIN
    UPDATE library SET total_artists = total_artists - 1 WHERE id = OLD.library_id;
END;

CREATE TRIGGER trg_library_album_artists_insert
AFTER INSERT ON library_album_artists
FOR EACH ROW
BEGIN
    UPDATE library_artists SET total_albums = total_albums + 1
        WHERE library_id = NEW.library_id AND artist_id = NEW.artist_id;
    UPDATE library_artists SET total_tracks = total_tracks
            + (SELECT COUNT(*) FROM library_tracks WHERE library_album_id = NEW.library_album_id)
        WHERE library_id = NEW.library_id AND artist_id = NEW.artist_id;
END;

-- Unlike the other counters, these two stop at zero.
CREATE TRIGGER trg_library_album_artists_delete
AFTER DELETE ON library_album_artists
FOR EACH ROW
BEGIN
    UPDATE library_artists SET total_albums = MAX(total_albums - 1, 0)
        WHERE library_id = OLD.library_id AND artist_id = OLD.artist_id;
    UPDATE library_artists SET total_tracks = MAX(total_tracks
            - (SELECT COUNT(*) FROM library_tracks
               WHERE library_id = OLD.library_id AND library_album_id = OLD.library_album_id), 0)
        WHERE library_id = OLD.library_id AND artist_id = OLD.artist_id;
END;

CREATE TRIGGER prevent_delete_admin_profil
BEFORE DELETE ON profil
FOR EACH ROW
WHEN OLD.id = 1
BEGIN
    SELECT RAISE(ABORT, 'Impossible de supprimer le profil administrateur par défaut');
END;

CREATE TRIGGER prevent_delete_default_queue_state
BEFORE DELETE ON queue_state
FOR EACH ROW
WHEN OLD.profil_id = 1
BEGIN
    SELECT RAISE(ABORT, 'Action interdite : Impossible de supprimer la config du profil par défaut');
END;

-- Recursive triggers are off on every connection, so this update does not
-- fire the trigger again.
CREATE TRIGGER trg_playlists_update
AFTER UPDATE ON playlists
FOR EACH ROW
BEGIN
    UPDATE playlists SET updated_at = CURRENT_TIMESTAMP WHERE id = NEW.id;
END;

INSERT INTO profil (id, name, role, is_active) VALUES (1, 'Default', 'admin', 1);
INSERT OR IGNORE INTO queue_state (profil_id, current_index, is_shuffled, repeat_mode) VALUES (1, -1, 0, 'off');
