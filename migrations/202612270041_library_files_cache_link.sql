-- Every indexed file points at the file cache row of its path: the tag
-- audit joins through this column, which earlier versions left empty.
UPDATE library_files
SET cache_id = (SELECT lc.id FROM library_cache lc WHERE lc.path = library_files.path)
WHERE cache_id IS NULL;
