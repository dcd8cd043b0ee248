-- AAC does not exceed 320 kbit/s: a local MP4 file labelled AAC at 400 kbit/s
-- or more is ALAC whose bit depth was not read.
UPDATE library_cache
SET audio_format = 'ALAC'
WHERE audio_format = 'AAC'
  AND (bits_per_sample IS NULL OR bits_per_sample = 0)
  AND bitrate >= 400
  AND path NOT LIKE '%://%'
  AND (lower(path) LIKE '%.m4a' OR lower(path) LIKE '%.m4b' OR lower(path) LIKE '%.mp4');

-- Without a modification time the next rescan reads these files again and
-- stores their exact format and depth.
UPDATE library_files
SET modified_at = NULL
WHERE path IN (SELECT c.path FROM library_cache c
               WHERE c.audio_format IN ('ALAC', 'AAC', 'AIFF')
                 AND (c.bits_per_sample IS NULL OR c.bits_per_sample = 0)
                 AND c.path NOT LIKE '%://%');
