-- The media server's albums view reads one page at a time in title order,
-- equal titles by id: this index gives a page's ids without a sort.
CREATE INDEX IF NOT EXISTS idx_la_library_title_id ON library_albums(library_id, title_normalized, id);
