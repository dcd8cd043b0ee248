-- A DLNA server keeps its unique device name when its address changes.
ALTER TABLE media_servers ADD COLUMN device_id TEXT NULL;
