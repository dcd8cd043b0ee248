-- Servers of every kind now share the "remote://" scheme; stored
-- "subsonic://" paths are rewritten in place (LIKE ignores the letter case,
-- and the eleven characters of the old prefix are replaced).
ALTER TABLE media_servers ADD COLUMN kind TEXT NOT NULL DEFAULT 'subsonic';
ALTER TABLE media_servers ADD COLUMN user_id TEXT NULL;

UPDATE library_files SET path = 'remote://' || substr(path, 12) WHERE path LIKE 'subsonic://%';
UPDATE library_cache SET path = 'remote://' || substr(path, 12) WHERE path LIKE 'subsonic://%';
UPDATE track_liked SET path = 'remote://' || substr(path, 12) WHERE path LIKE 'subsonic://%';
UPDATE queue_tracks SET path = 'remote://' || substr(path, 12) WHERE path LIKE 'subsonic://%';
UPDATE recent_files SET path = 'remote://' || substr(path, 12) WHERE path LIKE 'subsonic://%';
UPDATE offline_tracks SET path = 'remote://' || substr(path, 12) WHERE path LIKE 'subsonic://%';

UPDATE settings SET value = replace(value, 'subsonic://', 'remote://') WHERE instr(value, 'subsonic://') > 0;
