#!/usr/bin/env bash
# The store commands at scale: a database of ITEMS items (1,000,000 by default) and
# IOCS_PER_ITEM IOC rows per item (10, at most 10) spread over the last 60 days, filled through SQL
# by bench/store/fill.sql (a minute or two at the defaults), on which `list`, `stats`, `export`,
# `export-iocs` and `retain` are timed as whole processes, beside sqlite3 reading the rows of
# `list` and `export-iocs` through the published-time index.
# `list` and `export-iocs` are timed first on the store as filled, before any statistics exist
# (the planner's choices then rest on the statements alone), beside `list-tags` of an unknown
# item, the start-up floor; then again with the statistics the first write leaves.
# Run by hand after a build:
#   bench/store_run.sh     (RUNS=5; BUILD_DIR=build; WORK=folder to keep the database in)
#   ITEMS=300000 IOCS_PER_ITEM=5 bench/store_run.sh    (the 300,000-item, 1.5 M-IOC-row store)
# The default database takes about 3 GB. `retain` runs last: its first run deletes the older half
# of the store (timed once); the runs after it find little left to do (the daily case).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-5}"
items="${ITEMS:-1000000}"
iocs_per_item="${IOCS_PER_ITEM:-10}"
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

if [[ -n "${WORK:-}" ]]; then
  work="$WORK"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
cp -r "$build/stage/corvane-ti" "$build/stage/config" "$build/stage/assets" "$work/"
exe="$work/corvane-ti"
db="$work/store.db"
rm -f "$db" "$db-wal" "$db-shm"
cd "$work"

"$exe" --db "$db" stats >/dev/null # the program's own schema and reference packs
# The secondary indexes of items and iocs are built again by the next start of the program.
sqlite3 "$db" "SELECT 'DROP INDEX ' || name || ';' FROM sqlite_master
               WHERE type = 'index' AND tbl_name IN ('items', 'iocs') AND sql IS NOT NULL" | sqlite3 "$db"
echo "== filling $db"
start=$(date +%s)
sqlite3 -cmd ".parameter set @items $items" -cmd ".parameter set @iocs_per_item $iocs_per_item" "$db" \
  <"$root/bench/store/fill.sql" >/dev/null
filled=$(date +%s)
# A command that reads builds the indexes again and leaves the store without statistics.
"$exe" --db "$db" stats >/dev/null
echo "filled in $((filled - start)) s, indexes built by the program in $(($(date +%s) - filled)) s;" \
  "$(sqlite3 "$db" 'SELECT COUNT(*) FROM items') items, $(sqlite3 "$db" 'SELECT COUNT(*) FROM iocs') IOC rows," \
  "$(du -m "$db" | cut -f1) MB"

statistics() {
  if [[ -n "$(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE name = 'sqlite_stat1'")" ]]; then
    echo "$(sqlite3 "$db" 'SELECT COUNT(*) FROM sqlite_stat1') rows in sqlite_stat1"
  else
    echo "no sqlite_stat1"
  fi
}
echo "== without statistics ($(statistics)): $runs runs each after one warm-up (medians)"
time_runs "$runs" "start-up (list-tags, no item)" "$exe" --db "$db" list-tags --item-url none
time_runs "$runs" "list" "$exe" --db "$db" list
time_runs "$runs" "export-iocs" "$exe" --db "$db" export-iocs --out "$work/iocs.csv"

# A command that writes leaves the planner's statistics in step with the store, as the first
# ingest after such growth would.
"$exe" --db "$db" add-tag --item-url "$(sqlite3 "$db" 'SELECT item_url FROM items WHERE id = 1')" --name bench >/dev/null
echo "statistics built by the program: $(statistics)"

# The rows of list and export-iocs, read through idx_pub: every item of the fill has a published
# time in one format, so its text orders as its time does.
window="strftime('%Y-%m-%dT%H:%M:%S', 'now', '-14 days')"
list_by_index="SELECT source, title, author, published_at, country, confidence, item_url FROM items INDEXED BY idx_pub
  WHERE published_at >= $window AND is_junk = 0 ORDER BY published_at DESC LIMIT 50"
iocs_by_index="SELECT i.type, i.value, it.source, it.title, it.published_at, it.country, it.confidence
  FROM items it INDEXED BY idx_pub JOIN iocs i ON i.item_id = it.id
  WHERE it.published_at >= $window AND it.is_junk = 0 AND i.type IN ('ip', 'md5', 'sha1', 'sha256')
  ORDER BY it.published_at DESC LIMIT 5000"

echo "== with statistics: $runs runs each after one warm-up (medians)"
time_runs "$runs" "start-up (list-tags, no item)" "$exe" --db "$db" list-tags --item-url none
time_runs "$runs" "list" "$exe" --db "$db" list
time_runs "$runs" "sqlite3: the rows of list" sqlite3 "$db" "$list_by_index"
time_runs "$runs" "stats" "$exe" --db "$db" stats
time_runs "$runs" "export" "$exe" --db "$db" export --out "$work/items.csv"
time_runs "$runs" "export-iocs" "$exe" --db "$db" export-iocs --out "$work/iocs.csv"
time_runs "$runs" "sqlite3: the rows of export-iocs" sqlite3 "$db" "$iocs_by_index"
/usr/bin/time -f 'retain, first run (deletes the older half): wall %e s  user %U  sys %S  peak %M KB' \
  "$exe" --db "$db" retain >/dev/null
time_runs "$runs" "retain, later runs" "$exe" --db "$db" retain
echo "left: $(sqlite3 "$db" 'SELECT COUNT(*) FROM items') items, $(sqlite3 "$db" 'SELECT COUNT(*) FROM iocs') IOC rows"
