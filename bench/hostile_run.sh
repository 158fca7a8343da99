#!/usr/bin/env bash
# Wall time and peak memory of corvane-ti against hostile answers from a stand-in server on
# 127.0.0.1 (bench/hostile/hostile_server.cpp): a gzip bomb (1 GiB decoded) as a page, as eight
# feeds and as an article of eight feeds, a page of 200,000 nested elements, an endless PDF.
# Run by hand after a build:  bench/hostile_run.sh   (BUILD_DIR=build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cp -r "$build/stage/corvane-ti" "$build/stage/config" "$work/"
"$build/bench/hostile_server" > "$work/port" &
server_pid=$!
for _ in $(seq 300); do [[ -s "$work/port" ]] && break; sleep 0.1; done
base="http://127.0.0.1:$(head -n1 "$work/port")"

feeds_file() {  # feeds_file NAME PATH_PREFIX: eight feeds
  { echo "feeds:"; for f in 0 1 2 3 4 5 6 7; do echo "  - $base/$2/$f.xml"; done; } > "$work/$1"
}
feeds_file bombs.yaml bomb
feeds_file articles.yaml articles

export CORVANE_TI_DB="$work/bench.db"
cd "$work"
measure() {  # measure LABEL ARGS...: one run, its last error line, wall seconds, peak memory
  local label="$1"
  shift
  /usr/bin/time -f "%e %M %x" -o "$work/time" "$work/corvane-ti" "$@" > "$work/out" 2> "$work/err" || true
  read -r wall rss code < <(tail -n1 "$work/time")
  printf '%-34s exit %-3s %7.2f s  %6d MB  %s\n' "$label" "$code" "$wall" $((rss / 1024)) \
    "$(grep -e 'larger than' -e 'Error' "$work/err" | tail -n1 | cut -c1-60)"
}
measure "ingest-single, gzip bomb page" ingest-single "$base/bomb.html"
measure "ingest, 8 gzip bomb feeds, c=8" ingest --feeds bombs.yaml --sources none.yaml --concurrency 8
measure "ingest, 8 feeds with a bomb entry" ingest --feeds articles.yaml --sources none.yaml --concurrency 8
measure "ingest-single, 200,000-deep page" ingest-single "$base/deep.html"
measure "ingest-pdf-url, endless body" ingest-pdf-url --url "$base/endless.pdf"
