#!/usr/bin/env bash
# Start-up time of `corvane-ti stats` (the desktop program's statistics job) with the shipped
# reference packs, timed as whole processes by farm-bench. Run by hand after a build:
#   bench/startup_stats.sh            (RUNS=15 by default; STAGE_DIR=build/stage)
# Cases: the store already holds the unchanged packs; a pack changed before every run (full
# re-import); no reference folder at all (the floor without any pack work).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
stage="${STAGE_DIR:-$root/build/stage}"
runs="${RUNS:-15}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$stage/corvane-ti" "$stage/config" "$stage/assets" "$work/"
exe="$work/corvane-ti"
pack="$work/assets/reference/malware_families.json"

"$exe" stats >/dev/null 2>&1  # creates the database and imports the packs once

echo "== unchanged store"
farm-bench -n "$runs" --warmup 2 -- "$exe" stats

echo "== a pack changed before every run (full re-import; includes sh and touch)"
farm-bench -n "$runs" --warmup 2 -- sh -c "touch '$pack' && exec '$exe' stats"

echo "== no reference folder"
CORVANE_TI_REFERENCE_DIR="$work/none" farm-bench -n "$runs" --warmup 2 -- "$exe" stats
