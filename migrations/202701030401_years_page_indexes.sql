-- The decade page reads its tracks a page at a time: the year filter goes
-- from the albums' year index to their tracks, and these two indexes hold
-- every value the page's sorts and totals read, so that sorting a decade's
-- tens of thousands of tracks never reads their wide rows.
CREATE INDEX idx_lt_album_years_page ON library_tracks(library_album_id, library_id, cache_id, disc_number,
    track_number, artist_id, created_at, duration);
CREATE INDEX idx_lc_years_page ON library_cache(id, year, disc_number, track_number, duration);
