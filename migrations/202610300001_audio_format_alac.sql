-- Earlier scans labelled these containers "Unknown". In an MP4 container a
-- known bit depth means ALAC; AAC has none.
UPDATE library_cache
SET audio_format = CASE
        WHEN lower(path) LIKE '%.aif' OR lower(path) LIKE '%.aiff' OR lower(path) LIKE '%.aifc' THEN 'AIFF'
        WHEN lower(path) LIKE '%.wav' THEN 'WAV'
        WHEN bits_per_sample > 0 THEN 'ALAC'
        ELSE 'AAC'
    END
WHERE audio_format = 'Unknown'
  AND (lower(path) LIKE '%.m4a' OR lower(path) LIKE '%.m4b' OR lower(path) LIKE '%.mp4'
       OR lower(path) LIKE '%.aac' OR lower(path) LIKE '%.aif' OR lower(path) LIKE '%.aiff'
       OR lower(path) LIKE '%.aifc' OR lower(path) LIKE '%.wav');
