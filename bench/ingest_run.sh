#!/usr/bin/env bash
# Throughput and peak memory of a whole `corvane-ti ingest` against stand-in news sites on
# 127.0.0.1 (bench/ingest/feed_server.cpp: about 40 KB of HTML per article, with indicators),
# timed as whole processes with /usr/bin/time (bench/timing.sh: median, minimum and maximum wall
# time over the runs) on a fresh database each run. Run by hand after a build:
#   bench/ingest_run.sh          (FEEDS=8 ENTRIES=100 CONCURRENCY=8 RUNS=5; BUILD_DIR=build)
# Items per second = FEEDS × ENTRIES / the median wall time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
feeds="${FEEDS:-8}"
entries="${ENTRIES:-100}"
concurrency="${CONCURRENCY:-8}"
runs="${RUNS:-5}"
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

start_stand_in "$build" "$build/bench/ingest_feed_server" "$entries"

{
  echo "feeds:"
  for ((f = 0; f < feeds; f++)); do echo "  - http://127.0.0.1:$port/feed/$f.xml"; done
} > "$work/feeds.yaml"
echo "meta: {}" > "$work/sources.yaml"

export CORVANE_TI_DB="$work/bench.db"
cd "$work"
echo "== ingest of $feeds feeds x $entries entries at concurrency $concurrency (fresh database each run)"
time_runs "$runs" "ingest" sh -c 'rm -f "$0"/bench.db* && exec "$0"/corvane-ti ingest --feeds feeds.yaml \
  --sources sources.yaml --concurrency "$1" >>"$0"/out.log 2>&1' "$work" "$concurrency"
echo "expected items per run: $((feeds * entries)); the last run's statistics:"
"$work/corvane-ti" stats --days 1 | grep -e Articles -e IOCs
echo "error lines of all runs: $(grep -c -e '^\[!\]' -e 'failed' "$work/out.log" || true)"
