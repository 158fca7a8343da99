#!/usr/bin/env bash
# Start-up time of `corvane-ti stats` (the desktop program's statistics job) with the shipped
# reference packs, timed as whole processes with /usr/bin/time (bench/timing.sh: median, minimum
# and maximum wall time over the runs). Run by hand after a build:
#   bench/startup_stats.sh            (RUNS=15 by default; STAGE_DIR=build/stage)
# Cases: the store already holds the unchanged packs; a pack changed before every run (full
# re-import); no reference folder at all (the floor without any pack work).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
stage="${STAGE_DIR:-$root/build/stage}"
runs="${RUNS:-15}"
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$stage/corvane-ti" "$stage/config" "$stage/assets" "$work/"
exe="$work/corvane-ti"
pack="$work/assets/reference/malware_families.json"

"$exe" stats >/dev/null 2>&1 # creates the database and imports the packs once

time_runs "$runs" "unchanged store" "$exe" stats
# This case's times include sh and touch.
time_runs "$runs" "a pack changed before every run" sh -c 'touch "$0" && exec "$1" stats' "$pack" "$exe"
time_runs "$runs" "no reference folder" env CORVANE_TI_REFERENCE_DIR="$work/none" "$exe" stats
