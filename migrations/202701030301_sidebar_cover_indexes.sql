-- The sidebar's mosaics of the liked tracks and of the play history read the
-- newest rows of a profile over every source shown, equal times in path
-- order: these indexes give them in that order, so the read stops after
-- the few rows it shows instead of joining and sorting every like or play.
CREATE INDEX IF NOT EXISTS idx_track_liked_newest ON track_liked(profil_id, created_at DESC, path);
CREATE INDEX IF NOT EXISTS idx_recent_files_newest ON recent_files(profil_id, last_played_at DESC, path);
