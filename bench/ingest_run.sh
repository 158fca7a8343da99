#!/usr/bin/env bash
# The whole `corvane-ti ingest` against stand-in news sites on 127.0.0.1
# (bench/ingest/feed_server.cpp: RSS feeds whose article pages hold about 41 KB of HTML around a
# threat report), at concurrency 8 and 1, beside its peer, a small Python pipeline over the same
# feeds (bench/ingest/python_pipeline.py). The three run in turn, round after round, so that a
# busy moment of the machine spoils one round of each rather than all runs of one; each run starts
# on a fresh database. Reports items per second at the median wall time, CPU per item, the
# largest peak memory (bench/timing.sh), the paired ratios, and then, from one more run of each
# concurrency under strace, the disk syncs (fsync and fdatasync) per item. Run by hand after a
# build:
#   bench/ingest_run.sh   (FEEDS=8 ENTRIES=100 ROUNDS=5; BUILD_DIR=build; KEEP_DB=file to keep
#                          the database of the last run at concurrency 8, for bench/ingest/dump_db.py)
# The fresh database of every program run is a copy of one on which the program has run once: it
# holds the schema and the shipped reference packs (the malware family names tagging looks for)
# and no item, as a user's database does before an ingest finds new articles.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
feeds="${FEEDS:-8}"
entries="${ENTRIES:-100}"
rounds="${ROUNDS:-5}"
items=$((feeds * entries))
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

start_stand_in "$build" "$build/bench/ingest_feed_server" "$entries"
cp -r "$build/stage/assets" "$work/"
urls=()
for ((f = 0; f < feeds; f++)); do urls+=("http://127.0.0.1:$port/feed/$f.xml"); done
{
  echo "feeds:"
  for url in "${urls[@]}"; do echo "  - $url"; done
} > "$work/feeds.yaml"
echo "meta: {}" > "$work/sources.yaml"
cd "$work"

export CORVANE_TI_DB="$work/bench.db"
CORVANE_TI_DB="$work/template.db" ./corvane-ti stats >/dev/null 2>&1
sqlite3 template.db "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
fresh_program_db() { rm -f bench.db*; cp template.db bench.db; }
fresh_python_db() { rm -f python.db*; }
program=(./corvane-ti ingest --feeds feeds.yaml --sources sources.yaml --concurrency)
python=(/usr/bin/python3 "$root/bench/ingest/python_pipeline.py" python.db "${urls[@]}")

# One run of each first: the stand-in makes each page on its first request.
fresh_program_db && "${program[@]}" 8 >/dev/null 2>&1
fresh_python_db && "${python[@]}" >/dev/null 2>&1

echo "== ingest of $feeds feeds x $entries entries, $rounds alternating rounds (load: $(cut -d' ' -f1-3 /proc/loadavg))"
: > c8.times
: > c1.times
: > python.times
for ((r = 0; r < rounds; r++)); do
  fresh_program_db && time_once c8.times "${program[@]}" 8
  fresh_program_db && time_once c1.times "${program[@]}" 1
  fresh_python_db && time_once python.times "${python[@]}"
done
summarize_runs "corvane-ti ingest, concurrency 8" c8.times "$items"
summarize_runs "corvane-ti ingest, concurrency 1" c1.times "$items"
summarize_runs "Python pipeline, 8 threads" python.times "$items"
# Each round's pair of runs, then the median of the ratios.
paste c8.times c1.times python.times | awk '
  { c8_c1[NR] = $5 / $1; py_c8[NR] = $9 / $1 }
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END { printf "paired ratios (median of rounds): concurrency 8 / Python %.2fx, concurrency 8 / concurrency 1 %.2fx\n",
          median(py_c8, NR), median(c8_c1, NR) }'

for concurrency in 8 1; do
  fresh_program_db
  strace -f -c -e trace=fsync,fdatasync -o syncs.txt "${program[@]}" "$concurrency" >/dev/null 2>&1
  syncs=$(awk '$NF == "fsync" || $NF == "fdatasync" { n += $4 } END { print n + 0 }' syncs.txt)
  echo "disk syncs at concurrency $concurrency: $syncs for $items items, $(awk -v s="$syncs" -v n="$items" \
    'BEGIN { printf "%.3f", s / n }') per item"
done

fresh_program_db && "${program[@]}" 8 > out.log 2>&1
echo "items stored by the last run: $(sqlite3 bench.db 'SELECT COUNT(*) FROM items') of $items;" \
  "error lines: $(grep -c -e '^\[!\]' -e 'failed' out.log || true)"
if [[ -n "${KEEP_DB:-}" ]]; then
  sqlite3 bench.db "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
  cp bench.db "$KEEP_DB"
  echo "kept that database as $KEEP_DB"
fi
