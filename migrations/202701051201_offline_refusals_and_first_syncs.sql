-- A copy that failed keeps its reason, shown in the page. One the server
-- refused for good (the file is gone, or access is denied) is `refused`: it
-- is not asked for again until the listener retries it.
ALTER TABLE offline_tracks ADD COLUMN failure TEXT NULL;
ALTER TABLE offline_tracks ADD COLUMN refused INTEGER NOT NULL DEFAULT 0;

-- A media-server library remembers whether a synchronisation ever completed
-- and why its last one failed: one never synchronised is synchronised again
-- at the next start. Libraries whose server was already stamped count as
-- synchronised.
ALTER TABLE library ADD COLUMN sync_error TEXT NULL;
ALTER TABLE library ADD COLUMN synced_at DATETIME NULL;
UPDATE library SET synced_at = (SELECT m.last_sync_at FROM media_servers m WHERE m.id = library.server_id)
WHERE server_id IS NOT NULL;
