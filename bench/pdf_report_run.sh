#!/usr/bin/env bash
# Wall time of `corvane-ti ingest-pdf-url` on one PDF report whose appendix lists COUNTS
# indicators (100,000 by default: some 1,700 pages, 5 MB of text), each run on a fresh database,
# served by the stand-in of bench/pdf_report/report_server.cpp on 127.0.0.1. Prints the median,
# minimum and maximum wall time, CPU and peak memory of each program (bench/timing.sh) and the
# result line of one run (the IOCs it stored). Run by hand after a build with the benchmarks:
#   bench/pdf_report_run.sh                  (COUNTS="100000" ROUNDS=3; BUILD_DIR=build)
#   BASELINE=<other build folder> bench/pdf_report_run.sh   the same runs with that build's
#                                                             program too, round after round
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
read -r -a counts <<< "${COUNTS:-100000}"
rounds="${ROUNDS:-3}"
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

start_stand_in "$build" "$build/bench/pdf_report_server"
cp -r "$build/stage/assets" "$work/"
programs=("$work/corvane-ti")
if [[ -n "${BASELINE:-}" ]]; then
  mkdir "$work/baseline"
  cp -r "$BASELINE/stage/corvane-ti" "$BASELINE/stage/corvane-ti-pdf.so" "$BASELINE/stage/config" \
    "$BASELINE/stage/assets" "$work/baseline/"
  programs+=("$work/baseline/corvane-ti")
fi
cd "$work"
export CORVANE_TI_DB="$work/bench.db"
CORVANE_TI_DB="$work/template.db" ./corvane-ti stats >/dev/null 2>&1
sqlite3 template.db "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
fresh_db() { rm -f bench.db*; cp template.db bench.db; }
report() { echo "http://127.0.0.1:$port/report/$1.pdf"; }

# One run of each first, for its result line: the stand-in makes each report on its first request.
for count in "${counts[@]}"; do
  for p in "${!programs[@]}"; do
    fresh_db
    if ! "${programs[$p]}" ingest-pdf-url --url "$(report "$count")" > "$p-$count.out" 2> "$p-$count.err"; then
      echo "${programs[$p]}: ingest-pdf-url of $count indicators failed: $(tail -n1 "$p-$count.err")" >&2
      exit 1
    fi
    : > "$p-$count.times"
  done
done

echo "== ingest-pdf-url of a report of indicators, $rounds alternating rounds (load: $(cut -d' ' -f1-3 /proc/loadavg))"
for ((r = 0; r < rounds; r++)); do
  for count in "${counts[@]}"; do
    for p in "${!programs[@]}"; do
      fresh_db && time_once "$p-$count.times" "${programs[$p]}" ingest-pdf-url --url "$(report "$count")"
    done
  done
done
for p in "${!programs[@]}"; do
  echo "${programs[$p]}"
  for count in "${counts[@]}"; do
    summarize_runs "  $count indicators" "$p-$count.times"
    echo "    $(sed -e 's/ url=.*//' "$p-$count.out")"
  done
done
