-- The catalogue indexes that a first import into an empty catalogue drops
-- while it writes and builds again at its end, each with the statement that
-- makes it. A row left here by a run that never ended is built again at the
-- next start.
CREATE TABLE set_aside_indexes (
    name TEXT NOT NULL PRIMARY KEY,
    sql TEXT NOT NULL
) WITHOUT ROWID;
