-- A plain playlist's stored duration is the sum of its tracks' durations,
-- recounted when items are added or removed. A track measured again, or one
-- that leaves the library (its items go with it), marks the playlists that
-- hold it here instead, one look-up of the track's items each; the
-- playlists' reads recount the marked ones before answering. Every plain
-- playlist is marked once now, for the durations left behind before.
CREATE TABLE playlist_durations_stale (
    playlist_id INTEGER PRIMARY KEY REFERENCES playlists(id) ON DELETE CASCADE
);

CREATE TRIGGER trg_playlist_durations_track_measured AFTER UPDATE OF duration ON library_tracks
WHEN OLD.duration IS NOT NEW.duration
BEGIN
    INSERT OR IGNORE INTO playlist_durations_stale (playlist_id)
    SELECT playlist_id FROM playlist_items WHERE library_track_id = NEW.id;
END;

CREATE TRIGGER trg_playlist_durations_track_gone BEFORE DELETE ON library_tracks
BEGIN
    INSERT OR IGNORE INTO playlist_durations_stale (playlist_id)
    SELECT playlist_id FROM playlist_items WHERE library_track_id = OLD.id;
END;

INSERT INTO playlist_durations_stale (playlist_id) SELECT id FROM playlists WHERE is_smart = 0;
