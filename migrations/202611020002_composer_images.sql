-- Composers have no row in artists. An empty image_url means searched
-- without result.
CREATE TABLE composer_images (
    name_key TEXT PRIMARY KEY,
    image_url TEXT NOT NULL,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
