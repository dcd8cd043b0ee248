-- A queue entry keeps a copy of its track's title and artist, so that the
-- queue reads without the catalogue. A track whose title or main artist
-- changes (tags written, a batch, an undo, a rescan that read new tags)
-- gives its new texts to the entries of its file in every profile's queue:
-- one look-up of the file's entries by path, and only when a text changed.
CREATE TRIGGER trg_queue_tracks_follow_track AFTER UPDATE OF title, artist_id ON library_tracks
WHEN OLD.title IS NOT NEW.title OR OLD.artist_id IS NOT NEW.artist_id
BEGIN
    UPDATE queue_tracks
    SET title = COALESCE(NULLIF(NEW.title, ''), title),
        artist = COALESCE((SELECT name FROM artists WHERE id = NEW.artist_id), artist)
    WHERE path = (SELECT path FROM library_files WHERE id = NEW.file_id);
END;

-- The entries left behind by the edits made before take their track's texts
-- now: the tracks by path are read once, not once an entry.
UPDATE queue_tracks
SET title = COALESCE(NULLIF(t.title, ''), queue_tracks.title),
    artist = COALESCE(t.artist, queue_tracks.artist)
FROM (SELECT f.path AS path, MIN(lt.title) AS title, MIN(a.name) AS artist
      FROM library_files f
      JOIN library_tracks lt ON lt.file_id = f.id
      LEFT JOIN artists a ON a.id = lt.artist_id
      GROUP BY f.path) AS t
WHERE t.path = queue_tracks.path;
