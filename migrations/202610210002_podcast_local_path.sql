-- The readable cache path of an episode, fixed once: the player, the queue
-- and resuming identify the episode by it.
ALTER TABLE podcast_episodes ADD COLUMN local_path TEXT NULL;
CREATE INDEX idx_podcast_episodes_local_path ON podcast_episodes(local_path);
