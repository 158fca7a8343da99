#!/usr/bin/env bash
# Wall time and peak memory of corvane-ti against hostile answers from a stand-in server on
# 127.0.0.1 (bench/hostile/hostile_server.cpp): a gzip bomb (1 GiB decoded) as a page, as eight
# feeds and as an article of eight feeds, a page of 200,000 nested elements (just beyond the HTML
# parser's budget), pages of nearly 16 MiB of nothing but markup (refused: beyond the budget), one
# of them also under an 800 MB address-space limit, a page just within the budget, also under 400 MB
# (out of memory, before the parser is reached), an endless PDF.
# Each case runs on a fresh database, timed as whole processes with /usr/bin/time
# (bench/timing.sh: median, minimum and maximum wall time, the largest peak memory), then once
# more for its exit code and last error line. Run by hand after a build:
#   bench/hostile_run.sh   (RUNS=3 by default; BUILD_DIR=build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-3}"
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

start_stand_in "$build" "$build/bench/hostile_server"
base="http://127.0.0.1:$port"

feeds_file() {  # feeds_file NAME PATH_PREFIX: eight feeds
  { echo "feeds:"; for f in 0 1 2 3 4 5 6 7; do echo "  - $base/$2/$f.xml"; done; } > "$work/$1"
}
feeds_file bombs.yaml bomb
feeds_file articles.yaml articles

export CORVANE_TI_DB="$work/bench.db"
cd "$work"
# corvane-ti with the arguments that follow, on a fresh database; under an address-space limit of
# LIMIT_KB when set.
fresh=(sh -c 'rm -f "$0"/bench.db* && { [ -z "${LIMIT_KB:-}" ] || ulimit -v "$LIMIT_KB"; } && exec "$0"/corvane-ti "$@"'
  "$work")
measure() {  # measure LABEL ARGS...: the timed runs, then one run's exit code and last error line
  local label="$1"
  shift
  time_runs "$runs" "$label" "${fresh[@]}" "$@"
  local code=0
  "${fresh[@]}" "$@" > "$work/out" 2> "$work/err" || code=$?
  printf '    exit %-3s %s\n' "$code" "$(grep -e 'larger than' -e 'Error' "$work/err" | tail -n1 | cut -c1-60)"
}
measure "ingest-single, gzip bomb page" ingest-single "$base/bomb.html"
measure "ingest, 8 gzip bomb feeds, c=8" ingest --feeds bombs.yaml --sources none.yaml --concurrency 8
measure "ingest, 8 feeds with a bomb entry" ingest --feeds articles.yaml --sources none.yaml --concurrency 8
measure "ingest-single, 200,000-deep page" ingest-single "$base/deep.html"
for shape in nested tags attributes; do
  measure "ingest-single, 16 MiB $shape" ingest-single "$base/markup/$shape"
done
export LIMIT_KB=819200
measure "ingest-single, 16 MiB nested, 800 MB" ingest-single "$base/markup/nested"
unset LIMIT_KB
measure "ingest-single, within the budget" ingest-single "$base/markup/within"
export LIMIT_KB=409600
measure "ingest-single, within, 400 MB" ingest-single "$base/markup/within"
unset LIMIT_KB
measure "ingest-pdf-url, endless body" ingest-pdf-url --url "$base/endless.pdf"
