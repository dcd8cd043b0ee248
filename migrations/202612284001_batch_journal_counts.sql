-- A batch's counters are final once the batch has finished; one stopped
-- before that (a kill) gets them counted from its items when its moves are
-- settled. The files moved along with a track (lyrics, cue sheets, covers)
-- are journalled to be undone with it but are no part of the counts.
ALTER TABLE batch_journal ADD COLUMN finished INTEGER NOT NULL DEFAULT 1;
ALTER TABLE batch_journal_items ADD COLUMN companion INTEGER NOT NULL DEFAULT 0;
