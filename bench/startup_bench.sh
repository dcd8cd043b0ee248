#!/usr/bin/env bash
# Start-up benchmarks of tavrelo_invoke against plain sqlite3 doing the same
# work, on a catalogue made by gen_catalogue.py (50,000 tracks). Builds
# nothing: pass the build folder (default build/ of this tree).
#
#   bench/startup_bench.sh [BUILD_DIR]      RUNS=N to change the run count
#
# Prints one line per figure: "<name>: <ours> s, reference <ref> s, ratio <r>"
# followed by its target; each figure is the median of RUNS runs.
set -euo pipefail

BUILD=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
BIN="$BUILD/tavrelo_invoke"
HERE=$(cd "$(dirname "$0")" && pwd)
GEN="$HERE/gen_catalogue.py"
PY=/usr/bin/python3
RUNS=${RUNS:-7}
APP=io.tavrelo.desktop-player
PENDING_FROM=202611020001   # the one but last migration
UPGRADE_FROM=202608170002   # an older catalogue, many migrations pending

[[ -x "$BIN" ]] || { echo "no tavrelo_invoke in $BUILD" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }

WORK=$(mktemp -d /tmp/tavrelo-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# The work sqlite3 is given as the reference of a start on an up-to-date
# database: the connection pragmas, the start-up index statements (all of
# them, as src/state/migrations.cpp lists them) and the read of the
# migration table.
cat > "$WORK/startup.sql" <<'SQL'
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA cache_size=-64000;
PRAGMA temp_store=MEMORY;
PRAGMA foreign_keys=ON;
CREATE INDEX IF NOT EXISTS idx_lt_library_id ON library_tracks(library_id);
CREATE INDEX IF NOT EXISTS idx_lt_file_id ON library_tracks(file_id);
CREATE INDEX IF NOT EXISTS idx_lt_cache_id ON library_tracks(cache_id);
CREATE INDEX IF NOT EXISTS idx_lt_play_count ON library_tracks(library_id, play_count DESC);
CREATE INDEX IF NOT EXISTS idx_la_library_id ON library_albums(library_id);
CREATE INDEX IF NOT EXISTS idx_la_artist_id ON library_albums(artist_id);
CREATE INDEX IF NOT EXISTS idx_la_genre ON library_albums(library_id, genre);
CREATE UNIQUE INDEX IF NOT EXISTS idx_la_compat_0_2_4
     ON library_albums(library_id, artist_id, title_normalized);
CREATE INDEX IF NOT EXISTS idx_lt_artist_id ON library_tracks(artist_id);
CREATE INDEX IF NOT EXISTS idx_lt_library_artist ON library_tracks(library_id, artist_id);
CREATE INDEX IF NOT EXISTS idx_lt_album_id ON library_tracks(library_album_id);
CREATE INDEX IF NOT EXISTS idx_lart_library_id ON library_artists(library_id);
CREATE INDEX IF NOT EXISTS idx_lart_artist_id ON library_artists(artist_id);
CREATE INDEX IF NOT EXISTS idx_lta_library_track ON library_track_artists(library_track_id);
CREATE INDEX IF NOT EXISTS idx_lta_artist ON library_track_artists(artist_id);
CREATE INDEX IF NOT EXISTS idx_lta_library ON library_track_artists(library_id);
CREATE INDEX IF NOT EXISTS idx_lf_path ON library_files(path);
CREATE INDEX IF NOT EXISTS idx_lc_genre ON library_cache(genre);
CREATE INDEX IF NOT EXISTS idx_playlist_items_track ON playlist_items(library_track_id);
CREATE INDEX IF NOT EXISTS idx_recent_files_path ON recent_files(path);
CREATE INDEX IF NOT EXISTS idx_track_liked_path ON track_liked(path);
CREATE INDEX IF NOT EXISTS idx_queue_tracks_path ON queue_tracks(path);
CREATE INDEX IF NOT EXISTS idx_lt_rated ON library_tracks(file_id, rating) WHERE rating IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_lt_library_cache ON library_tracks(library_id, cache_id, library_album_id,
     artist_id, file_id, id, duration, bitrate, sample_rate, play_count, last_played_at);
CREATE INDEX IF NOT EXISTS idx_lf_sizes ON library_files(id, size, extension);
CREATE INDEX IF NOT EXISTS idx_la_without_dir ON library_albums(id) WHERE album_dir IS NULL;
SELECT * FROM _sqlx_migrations;
SQL

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# time_pair PREPARE_OURS OURS PREPARE_REF REF: the median wall times in
# seconds of OURS and of REF ("ours ref"), over RUNS runs of each, the
# PREPARE commands (untimed) running before each run. The two take turns:
# what else the machine does drifts over seconds, and runs taken in one
# block each would put that drift into the ratio.
time_pair() {
    local i t0 t1
    : >"$WORK/times-ours"
    : >"$WORK/times-ref"
    for ((i = 0; i < RUNS; i++)); do
        bash -c "$1"
        t0=$(date +%s.%N)
        bash -c "$2" >/dev/null 2>&1
        t1=$(date +%s.%N)
        awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$WORK/times-ours"
        bash -c "$3"
        t0=$(date +%s.%N)
        bash -c "$4" >/dev/null 2>&1
        t1=$(date +%s.%N)
        awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$WORK/times-ref"
    done
    echo "$(median <"$WORK/times-ours") $(median <"$WORK/times-ref")"
}

report() {  # name ours ref target
    awk -v n="$1" -v o="$2" -v r="$3" -v t="$4" 'BEGIN {
        ratio = o / r
        printf "%s: %.4f s, reference %.4f s, ratio %.2f (target <= %s: %s)\n",
               n, o, r, ratio, t, (ratio <= t ? "met" : "MISSED") }'
}

echo "preparing catalogues in $WORK (RUNS=$RUNS)" >&2

# Up-to-date database.
CUR="$WORK/current"
mkdir -p "$CUR"
XDG_DATA_HOME="$CUR" "$BIN" take_launch_commands '{}' >/dev/null 2>&1
"$PY" "$GEN" "$CUR/$APP/tavrelo.db"
XDG_DATA_HOME="$CUR" "$BIN" take_launch_commands '{}' >/dev/null 2>&1   # warm, indexes made
cp "$CUR/$APP/tavrelo.db" "$WORK/sqlite-current.db"
sqlite3 "$WORK/sqlite-current.db" < "$WORK/startup.sql" >/dev/null

# Database with one migration pending, kept pristine and copied in before
# each timed start (the start upgrades it).
OLD="$WORK/pending"
mkdir -p "$OLD"
XDG_DATA_HOME="$OLD" "$BIN" --migrate-to "$PENDING_FROM" take_launch_commands '{}' >/dev/null 2>&1
"$PY" "$GEN" "$OLD/$APP/tavrelo.db"
rm -f "$OLD/$APP"/tavrelo.db-wal "$OLD/$APP"/tavrelo.db-shm
cp "$OLD/$APP/tavrelo.db" "$WORK/pending-pristine.db"
DB_MB=$(du -m "$WORK/pending-pristine.db" | cut -f1)
echo "catalogue database: ${DB_MB} MB" >&2

# Database stopped at an older version, with the catalogue written into its
# older schema, and the reference script: what the program does to it fed to
# sqlite3 (connection pragmas, the safety copy, each pending migration in its
# own transaction, the start-up indexes).
UPG="$WORK/upgrade"
mkdir -p "$UPG"
XDG_DATA_HOME="$UPG" "$BIN" --migrate-to "$UPGRADE_FROM" take_launch_commands '{}' >/dev/null 2>&1
"$PY" "$GEN" "$UPG/$APP/tavrelo.db"
rm -f "$UPG/$APP"/tavrelo.db-wal "$UPG/$APP"/tavrelo.db-shm
cp "$UPG/$APP/tavrelo.db" "$WORK/upgrade-pristine.db"
{
    sed -n '1,5p' "$WORK/startup.sql"
    echo "VACUUM INTO '$WORK/upgrade-copy.db';"
    for f in "$HERE"/../migrations/*.sql; do
        v=$(basename "$f" | cut -d_ -f1)
        (( v > UPGRADE_FROM )) || continue
        echo "BEGIN;"; cat "$f"; echo ";"; echo "COMMIT;"
    done
    sed -n '6,$p' "$WORK/startup.sql"
} > "$WORK/upgrade.sql"

# 1. Start-up on an up-to-date database.
read -r ours ref < <(time_pair true "XDG_DATA_HOME='$CUR' '$BIN' take_launch_commands '{}'" \
    true "sqlite3 '$WORK/sqlite-current.db' < '$WORK/startup.sql'")
report "start-up, up-to-date catalogue" "$ours" "$ref" 1.5

# 2. The safety copy. The program's figure is its whole start on a database
# with one migration pending: it writes the VACUUM INTO copy and then applies
# that migration, so it includes the migration as well as the copy.
restore="rm -f '$OLD/$APP'/tavrelo.db* && cp '$WORK/pending-pristine.db' '$OLD/$APP/tavrelo.db'"
# The reference gets the same preparation (a fresh copy of the catalogue,
# whose pages the kernel is still writing back) so that both pay for it alike.
read -r ours ref < <(time_pair "$restore" "XDG_DATA_HOME='$OLD' '$BIN' take_launch_commands '{}'" \
    "rm -f '$WORK/copy.db' '$WORK/pending-ref.db' && cp '$WORK/pending-pristine.db' '$WORK/pending-ref.db'" \
    "sqlite3 '$WORK/pending-ref.db' \"VACUUM INTO '$WORK/copy.db'\"")
ls "$OLD/$APP"/*.avant-*.bak >/dev/null 2>&1 || echo "warning: the start wrote no safety copy" >&2
report "safety copy (start with 1 pending migration, includes the migration) vs VACUUM INTO, ${DB_MB} MB" "$ours" "$ref" 1.1

# 3. Upgrade of the older catalogue against the same work in sqlite3.
restore="rm -f '$UPG/$APP'/tavrelo.db* && cp '$WORK/upgrade-pristine.db' '$UPG/$APP/tavrelo.db'"
read -r ours ref < <(time_pair "$restore" "XDG_DATA_HOME='$UPG' '$BIN' take_launch_commands '{}'" \
    "rm -f '$WORK/upgrade-copy.db' '$WORK/upgrade-ref.db'* && cp '$WORK/upgrade-pristine.db' '$WORK/upgrade-ref.db'" \
    "sqlite3 '$WORK/upgrade-ref.db' < '$WORK/upgrade.sql'")
report "upgrade from $UPGRADE_FROM (safety copy, migrations, indexes) vs the same scripts in sqlite3" "$ours" "$ref" 1.2

# 4. Peak RSS of a start on the up-to-date database, median in MB.
rss_kb=$(for ((i = 0; i < RUNS; i++)); do
    XDG_DATA_HOME="$CUR" /usr/bin/time -f %M -o "$WORK/rss" "$BIN" take_launch_commands '{}' >/dev/null 2>&1
    cat "$WORK/rss"
done | median)
awk -v k="$rss_kb" 'BEGIN { mb = k / 1024
    printf "rss after start-up: %.1f MB (target <= 80 MB: %s)\n", mb, (mb <= 80 ? "met" : "MISSED") }'
