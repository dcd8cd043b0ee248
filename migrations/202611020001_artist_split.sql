-- finished_at stays NULL while a run goes on or when it was interrupted; the
-- next run checks the rest.
CREATE TABLE artist_check_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    finished_at DATETIME NULL,
    checked INTEGER NOT NULL DEFAULT 0,
    error TEXT NULL
);

-- One rule per combined artist credit: one artist ("whole") or several
-- ("split"), or still to check ("unknown").
CREATE TABLE artist_split_rules (
    name_key TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    decision TEXT NOT NULL,
    parts TEXT NULL,
    source TEXT NOT NULL,
    run_id INTEGER NULL REFERENCES artist_check_runs(id) ON DELETE SET NULL,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_artist_split_rules_run ON artist_split_rules(run_id);
