#!/usr/bin/env bash
# Time and peak memory of `corvane-ti ingest-stix` over a large bundle, each run into a fresh
# database, as whole processes under /usr/bin/time. Run by hand after a build:
#   bench/stix_import.sh [BUNDLE]     (RUNS=5 by default; STAGE_DIR=build/stage)
# BUNDLE defaults to the ATT&CK Enterprise bundle in shared/data/attack/ beside the checkout
# (or beside the folder of worktrees).
# A run of `stats` on a fresh database is printed first: the start-up floor of both.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
stage="${STAGE_DIR:-$root/build/stage}"
runs="${RUNS:-5}"
default="$root/../shared/data/attack/enterprise-attack.json"
[[ -e "$default" ]] || default="$root/../../shared/data/attack/enterprise-attack.json"
bundle="$(realpath "${1:-$default}")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$stage/corvane-ti" "$stage/config" "$work/"
exe="$work/corvane-ti"

measure() {
  rm -f "$work"/ti.db*
  /usr/bin/time -f "%e s wall, %M KiB peak" "$exe" "$@" 2>&1 >/dev/null | tail -1
}

echo "== start-up floor: stats on a fresh database"
measure stats
echo "== ingest-stix $bundle ($(du -h "$bundle" | cut -f1))"
for _ in $(seq "$runs"); do
  measure ingest-stix "$bundle"
done
