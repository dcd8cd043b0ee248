ALTER TABLE podcasts ADD COLUMN listen_hidden_at DATETIME NULL;
