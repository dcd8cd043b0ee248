-- Snapshot of the editable tags before a tag rewrite, so that the batch can
-- be undone.
ALTER TABLE batch_journal_items ADD COLUMN tags_before TEXT;
