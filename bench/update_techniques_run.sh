#!/usr/bin/env bash
# Whole-process time of `corvane-ti update-techniques` on one item of about 8 KB (the sample
# threat report), timed with /usr/bin/time (bench/timing.sh: median, minimum and maximum wall
# time over the runs). Run by hand after a build:
#   bench/update_techniques_run.sh    (RUNS=15 by default; STAGE_DIR=build/stage)
# Cases: the parsed map is in the user's cache (every run after the first on an unchanged map);
# no cache folder, as on the first run after a map changed: the start-up check and the command
# each parse the map.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
stage="${STAGE_DIR:-$root/build/stage}"
runs="${RUNS:-15}"
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$stage/corvane-ti" "$stage/config" "$work/"
exe="$work/corvane-ti"
export XDG_CACHE_HOME="$work/cache"

"$exe" stats >/dev/null 2>&1 # creates the database
head -c 8192 "$root/bench/data/threat_report.txt" >"$work/item.txt"
sqlite3 "$work/ti.db" "INSERT INTO items (id, source, source_url, item_url, content)
  VALUES (1, 'bench', 'bench', 'https://bench/1', CAST(readfile('$work/item.txt') AS TEXT));"

time_runs "$runs" "map read from the cache" "$exe" update-techniques 1
time_runs "$runs" "no cache, two parses" env XDG_CACHE_HOME="$work/none" HOME="$work/none" \
  sh -c 'rm -rf "$0" && exec "$1" update-techniques 1' "$work/none" "$exe"
