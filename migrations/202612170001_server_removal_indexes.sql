-- Removing a media server deletes its rows by source and its libraries by
-- server. The source indexes above lead with profil_id, so without these
-- each of those deletes read its whole table.
CREATE INDEX idx_track_liked_source_id ON track_liked(source_id);
CREATE INDEX idx_recent_files_source_id ON recent_files(source_id);
CREATE INDEX idx_playlists_source_id ON playlists(source_id);
CREATE INDEX idx_library_server ON library(server_id);
-- Foreign keys the same removal follows row by row: a deleted library sets
-- its playlists' library_id to NULL, and each deleted cache row sets the
-- files and likes that still point at it to NULL.
CREATE INDEX idx_playlists_library ON playlists(library_id);
CREATE INDEX idx_library_files_cache ON library_files(cache_id);
CREATE INDEX idx_track_liked_cache ON track_liked(library_cache_id);
