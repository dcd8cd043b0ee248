-- The track table pages a library by title and counts its titles' first
-- letters; with the track id and file beside the key, both walk this index
-- alone instead of every track's whole row.
CREATE INDEX idx_lt_library_title ON library_tracks(library_id, title_normalized, id, file_id);
-- The library-wide totals (genres, artists, statistics, empty albums) read
-- only these columns of each track; several of them are stored behind the
-- tag text, which a read of the row itself has to walk through.
CREATE INDEX idx_lt_library_facts ON library_tracks(library_id, artist_id, library_album_id, cache_id, file_id, id,
                                                    duration, bitrate, play_count, last_played_at);
