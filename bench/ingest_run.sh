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

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cp -r "$build/stage/corvane-ti" "$build/stage/config" "$work/"
"$build/bench/ingest_feed_server" "$entries" > "$work/port" &
server_pid=$!
for _ in $(seq 50); do [[ -s "$work/port" ]] && break; sleep 0.1; done
port="$(head -n1 "$work/port")"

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
