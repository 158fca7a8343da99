#!/usr/bin/env bash
# The ingest of bench/ingest_run.sh (FEEDS feeds of ENTRIES entries from the stand-in news sites
# of bench/ingest/feed_server.cpp, concurrency 8) into a store that already holds FILL items
# beside the same ingest into an empty store: a daily run late in the year against the first one.
# The filled store is made by the program's own ingest of FILL other entries (feeds numbered from
# FEEDS on, FILL_RUN items a run), so that every table and index holds what that many items
# leave. The two kinds of run alternate round after round, each on a fresh copy of its store.
# Reports items per second at the median wall time of each kind and the median of the rounds'
# filled/empty ratios of items per second, and then, from one more run of each under strace, the
# disk syncs per item, the seconds in the syncs of the database file and the write and read calls
# on the write-ahead log. Run by hand after a build:
#   bench/ingest_filled_run.sh   (FEEDS=8 ENTRIES=100 FILL=100000 FILL_RUN=5000 ROUNDS=5;
#                                 BUILD_DIR=build; FILLED_DB=file to keep the filled store there,
#                                 or to take it from there when it exists; KEEP_DB=prefix to keep
#                                 the last runs' databases as prefix-empty.db and prefix-filled.db,
#                                 for bench/ingest/dump_db.py)
# Filling 100,000 items takes ten minutes or more and some 9 GB; a kept store made by another
# build serves as long as that build stored rows as this one does.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
feeds="${FEEDS:-8}"
entries="${ENTRIES:-100}"
fill="${FILL:-100000}"
fill_run="${FILL_RUN:-5000}"
rounds="${ROUNDS:-5}"
filled_db="${FILLED_DB:+$(realpath -m "$FILLED_DB")}"
keep_db="${KEEP_DB:+$(realpath -m "$KEEP_DB")}"
items=$((feeds * entries))
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

# Only the measured feeds' pages are kept in the server's memory.
start_stand_in "$build" "$build/bench/ingest_feed_server" "$entries" "$feeds"
[[ -n "$port" ]] || { echo "the stand-in server did not start" >&2; exit 1; }
cp -r "$build/stage/assets" "$work/"
feeds_file() { # FILE FIRST COUNT: a feeds.yaml of the feeds FIRST to FIRST + COUNT - 1
  {
    echo "feeds:"
    for ((f = $2; f < $2 + $3; f++)); do echo "  - http://127.0.0.1:$port/feed/$f.xml"; done
  } > "$1"
}
feeds_file "$work/feeds.yaml" 0 "$feeds"
echo "meta: {}" > "$work/sources.yaml"
cd "$work"
ingest() { # DATABASE FEEDS_FILE
  CORVANE_TI_DB="$1" ./corvane-ti ingest --feeds "$2" --sources sources.yaml --concurrency 8
}

CORVANE_TI_DB="$work/template.db" ./corvane-ti stats >/dev/null 2>&1
sqlite3 template.db "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null

filled="${filled_db:-$work/filled.db}"
if [[ ! -s "$filled" ]]; then
  echo "== filling a store with $fill items, $fill_run a run"
  cp template.db "$filled"
  fill_feeds=$(((fill + entries - 1) / entries))
  per_run=$(((fill_run + entries - 1) / entries))
  for ((first = feeds; first < feeds + fill_feeds; first += per_run)); do
    count=$((first + per_run > feeds + fill_feeds ? feeds + fill_feeds - first : per_run))
    feeds_file fill.yaml "$first" "$count"
    start=$(date +%s%N)
    ingest "$filled" fill.yaml >/dev/null 2>&1
    end=$(date +%s%N)
    echo "  $(sqlite3 "$filled" 'SELECT COUNT(*) FROM items') items stored;" \
      "that run $(awk -v n=$((count * entries)) -v ns=$((end - start)) 'BEGIN { printf "%.0f", n / (ns / 1e9) }') items/s"
  done
  # The runs above stored every item as first seen today; a year of daily runs would have seen
  # them over the year, oldest first, and the run's closing statistics read its last 14 days
  # only. The items and their indicators are dated so, evenly over the year.
  sqlite3 "$filled" "PRAGMA cache_size = -1000000; BEGIN;
    UPDATE items SET first_seen_at = strftime('%Y-%m-%dT%H:%M:%S', first_seen_at,
      printf('-%.4f days', 365.0 * ((SELECT MAX(id) FROM items) - id) / (SELECT COUNT(*) FROM items)))
      || substr(first_seen_at, 20);
    UPDATE iocs SET first_seen_at = (SELECT first_seen_at FROM items WHERE items.id = iocs.item_id);
    COMMIT; PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
fi
echo "filled store: $(sqlite3 "file:$filled?immutable=1" 'SELECT COUNT(*) FROM items') items," \
  "$(($(stat -c %s "$filled") >> 20)) MB"

# Each copy is on the disk before its run (else the run's first sync of the file would write the
# whole copy), and the filled one is read once, so that both runs find their store in the
# system's file cache, as a store used every day mostly is; the kept store it was copied from is
# let go from that cache, where it would push the copy's pages out. The copy is opened once
# first, not the kept store, which stays as it is: a store kept from another build takes this
# build's schema, and the reference packs are noted by the files they came from, as the empty
# store did, so that no measured run imports them again.
fresh_empty() { rm -f empty.db*; cp template.db empty.db; sync empty.db; }
fresh_filled() {
  rm -f bench.db*
  cp "$filled" bench.db
  dd if="$filled" iflag=nocache count=0 status=none
  CORVANE_TI_DB=bench.db ./corvane-ti stats >/dev/null 2>&1
  sqlite3 bench.db "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
  sync bench.db
  cat bench.db > /dev/null
}

# One run of each first: the stand-in makes each page on its first request.
fresh_empty && ingest empty.db feeds.yaml >/dev/null 2>&1
fresh_filled && ingest bench.db feeds.yaml >/dev/null 2>&1

echo "== ingest of $feeds feeds x $entries entries, $rounds alternating rounds (load: $(cut -d' ' -f1-3 /proc/loadavg))"
: > empty.times
: > filled.times
program=(./corvane-ti ingest --feeds feeds.yaml --sources sources.yaml --concurrency 8)
for ((r = 0; r < rounds; r++)); do
  fresh_empty && export CORVANE_TI_DB=empty.db && time_once empty.times "${program[@]}"
  fresh_filled && export CORVANE_TI_DB=bench.db && time_once filled.times "${program[@]}"
done
unset CORVANE_TI_DB
summarize_runs "into an empty store" empty.times "$items"
summarize_runs "into the filled store" filled.times "$items"
paste empty.times filled.times | awk '
  { ratio[NR] = $1 / $5 }
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END { printf "filled/empty items/s (median of the rounds'"'"' ratios): %.2fx\n", median(ratio, NR) }'

# Syncs, and the calls on the log: a log write call of the gathering layer carries many frames,
# and a read of the log is a page read back from it. The seconds spent in the syncs of the
# database file are mostly those of the log's restarts, which the writer waits for.
for kind in empty filled; do
  if [[ $kind == empty ]]; then fresh_empty && db=empty.db; else fresh_filled && db=bench.db; fi
  CORVANE_TI_DB="$db" strace -f -y -T -e trace=fsync,fdatasync,pwrite64,pread64 -o calls.txt "${program[@]}" \
    >/dev/null 2>&1
  # A call that another thread's call interrupts is written in two lines: the second is joined
  # to the first, which names the file.
  awk -v kind="$kind" -v n="$items" -v db="$db" '
    / <unfinished \.\.\.>$/ { started[$1] = $0; next }
    / resumed>/ { $0 = started[$1] " " $0; delete started[$1] }
    / = [0-9]+ <[0-9.]+>$/ {
      result = $(NF - 1)
      seconds = substr($NF, 2, length($NF) - 2)
      if ($0 ~ /(fsync|fdatasync)\(/) {
        syncs++
        if (index($0, "/" db ">")) { db_syncs++; db_sync_seconds += seconds }
      }
      else if ($0 ~ /-wal>/ && $0 ~ /pwrite64\(/) { log_writes++; log_written += result }
      else if ($0 ~ /-wal>/ && $0 ~ /pread64\(/) { log_reads++; log_read += result }
    }
    END {
      printf "%-6s store: %d syncs (%.3f per item), %d of the database file taking %.2f s; log writes %d calls, %.0f MB; log reads %d calls, %.0f MB\n",
        kind, syncs, syncs / n, db_syncs, db_sync_seconds, log_writes, log_written / 1048576, log_reads, log_read / 1048576
    }' calls.txt
done
rm -f calls.txt

echo "items stored by the last runs: empty $(sqlite3 empty.db 'SELECT COUNT(*) FROM items'), filled" \
  "$(sqlite3 bench.db 'SELECT COUNT(*) FROM items') ($items new)"
if [[ -n "$keep_db" ]]; then
  for kind in empty bench; do sqlite3 "$kind.db" "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null; done
  cp empty.db "$keep_db-empty.db"
  cp bench.db "$keep_db-filled.db"
  echo "kept those databases as $keep_db-empty.db and $keep_db-filled.db"
fi
