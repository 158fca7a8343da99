#!/usr/bin/env bash
# The file imports given hostile files under a 1 GB address-space limit (ulimit -v 1048576):
# /dev/zero and a 2 GB sparse file as STIX bundles, /dev/zero to ioc-import, a file of one 1 GB
# line to bulk-import-iocs, and a bundle holding one string of 900 MB (more than the memory left,
# so the command runs out of memory). Every case runs against a database that holds one earlier
# import; after it come the exit code, the error's first and last lines, PRAGMA integrity_check and
# the row counts, which must not have changed. Timed as whole processes (bench/timing.sh: median
# wall time and the largest peak memory). Run by hand after a build:
#   bench/hostile_files.sh   (RUNS=3 by default; BUILD_DIR=build; about 3 GB free in TMPDIR)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-3}"
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

make_work "$build"
cd "$work"
export CORVANE_TI_DB="$work/bench.db"

echo "== writing the hostile files"
truncate -s 2G sparse.json
{ head -c 1000000000 /dev/zero | tr '\0' a; echo; } > one-line.txt
{
  printf '{"type":"bundle","id":"bundle--big","objects":[{"type":"malware","name":"Big"}],"x_note":"'
  head -c 900000000 /dev/zero | tr '\0' a
  printf '"}'
} > big-string.json

echo '{"type":"bundle","id":"bundle--seed","objects":[{"type":"malware","name":"Seed"},
  {"type":"indicator","pattern":"[ipv4-addr:value = '"'"'198.51.100.7'"'"']"}]}' > seed.json
printf '1.2.3.4\nevil.example\n' > seed.txt
./corvane-ti ingest-stix seed.json > /dev/null
./corvane-ti bulk-import-iocs seed.txt > /dev/null

counts() {
  sqlite3 "$CORVANE_TI_DB" "SELECT (SELECT count(*) FROM items) || ' items, ' || (SELECT count(*) FROM iocs) || ' iocs, '
    || (SELECT count(*) FROM tags) || ' tags, ' || (SELECT count(*) FROM item_tags) || ' links'"
}
before="$(counts)"
echo "== database before: $before"

# corvane-ti with the arguments that follow, under the address-space limit.
limited=(bash -c 'ulimit -v 1048576 && exec "$0"/corvane-ti "$@"' "$work")
measure() {  # measure LABEL ARGS...
  local label="$1"
  shift
  time_runs "$runs" "$label" "${limited[@]}" "$@"
  local code=0
  "${limited[@]}" "$@" > out 2> err || code=$?
  printf '    exit %s: %s | %s\n' "$code" "$(grep '^Error' err | head -n1)" "$(tail -n1 err)"
  local after
  after="$(counts)"
  printf '    integrity %s; %s\n' "$(sqlite3 "$CORVANE_TI_DB" 'PRAGMA integrity_check')" \
    "$([[ "$after" == "$before" ]] && echo "rows unchanged" || echo "ROWS CHANGED: $after")"
}
measure "ingest-stix /dev/zero" ingest-stix /dev/zero
measure "ingest-stix, 2 GB sparse file" ingest-stix sparse.json
measure "ioc-import /dev/zero 1" ioc-import /dev/zero 1
measure "bulk-import-iocs, one 1 GB line" bulk-import-iocs one-line.txt
measure "ingest-stix, a 900 MB string" ingest-stix big-string.json
