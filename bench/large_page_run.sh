#!/usr/bin/env bash
# Wall time of `corvane-ti ingest-single` on one large page at 1, 2, 4 and 8 MB, each on a fresh
# database. The page is of one shape of bench/page_shapes.hpp, by default the indicator appendix
# (paragraphs of one wording, each with its own IP address, domain, URL, SHA-256 and CVE); SHAPE
# names another: prose, list, oneline, names, behaviours, behaviourprose, attack, repeated,
# nonlatin, encoded, rules, onerule, drawnrules, elements, markup, scripts, divs, and the hostile
# openangles and opencells (shaped_page).
# Pages of many small elements (elements, markup, drawnrules) pass the program's HTML budget only
# up to about 2-4 MB. The sizes run in turn, round after round, so that a busy moment of the
# machine spoils one round rather than all runs of one size. Prints the median, minimum and maximum wall time of each size
# (bench/timing.sh) and its ratio to the first size's median; linear analysis gives about 8 from
# 1 MB to 8 MB. Run by hand after a build:
#   bench/large_page_run.sh   (SHAPE=appendix SIZES_KB="1024 2048 4096 8192" ROUNDS=3; BUILD_DIR=build;
#                              KEEP_DB=dir keeps each size's database there, for bench/ingest/dump_db.py)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
read -r -a sizes <<< "${SIZES_KB:-1024 2048 4096 8192}"
rounds="${ROUNDS:-3}"
shape="${SHAPE:-appendix}"
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

start_stand_in "$build" "$build/bench/large_page_server"
cp -r "$build/stage/assets" "$work/"
cd "$work"
export CORVANE_TI_DB="$work/bench.db"
CORVANE_TI_DB="$work/template.db" ./corvane-ti stats >/dev/null 2>&1
sqlite3 template.db "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
fresh_db() { rm -f bench.db*; cp template.db bench.db; }
page() { echo "http://127.0.0.1:$port/$shape/$1.html"; }

# One run of each size first: the stand-in makes each page on its first request.
for kb in "${sizes[@]}"; do
  fresh_db
  if ! ./corvane-ti ingest-single "$(page "$kb")" >/dev/null 2>"$kb.err"; then
    echo "ingest-single of the $shape page of $kb KB failed: $(tail -n1 "$kb.err")" >&2
    exit 1
  fi
  if [[ -n "${KEEP_DB:-}" ]]; then
    mkdir -p "$KEEP_DB" && sqlite3 bench.db "VACUUM INTO '$KEEP_DB/$shape-$kb.db'"
  fi
  : > "$kb.times"
done

echo "== ingest-single of a page of shape $shape, $rounds alternating rounds (load: $(cut -d' ' -f1-3 /proc/loadavg))"
for ((r = 0; r < rounds; r++)); do
  for kb in "${sizes[@]}"; do
    fresh_db && time_once "$kb.times" ./corvane-ti ingest-single "$(page "$kb")"
  done
done
median() { sort -n "$1" | awk '{ w[NR] = $1 } END { print (NR % 2 ? w[(NR + 1) / 2] : (w[NR / 2] + w[NR / 2 + 1]) / 2) }'; }
first="$(median "${sizes[0]}.times")"
for kb in "${sizes[@]}"; do
  summarize_runs "$shape of $kb KB" "$kb.times" | tr -d '\n'
  awk -v m="$(median "$kb.times")" -v f="$first" 'BEGIN { printf "  x%.1f of the first size\n", m / f }'
done
