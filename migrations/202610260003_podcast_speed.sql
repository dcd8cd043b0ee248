-- NULL: the default speed of the settings.
ALTER TABLE podcasts ADD COLUMN playback_speed REAL NULL;
