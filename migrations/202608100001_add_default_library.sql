ALTER TABLE library ADD COLUMN is_default INTEGER NOT NULL DEFAULT 0;

-- The library that earlier builds opened first becomes the default of its
-- profile: the first by position, then by id.
UPDATE library SET is_default = 1
WHERE id IN (
    SELECT (SELECT l.id FROM library l
            WHERE l.profil_id = owners.profil_id
            ORDER BY l.position, l.id
            LIMIT 1)
    FROM (SELECT DISTINCT profil_id FROM library) AS owners
);

CREATE UNIQUE INDEX uniq_library_default_per_profil ON library(profil_id) WHERE is_default = 1;
