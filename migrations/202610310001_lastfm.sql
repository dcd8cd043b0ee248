-- The user's own Last.fm key pair; NULL means the application's default pair.
ALTER TABLE scrobble_accounts ADD COLUMN api_key TEXT NULL;
ALTER TABLE scrobble_accounts ADD COLUMN api_secret TEXT NULL;
