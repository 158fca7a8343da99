#!/usr/bin/env bash
# What a TAXII server can make `taxii-ingest` spend, against the stand-ins of
# bench/hostile/hostile_server.cpp on 127.0.0.1: the peak memory and wall time against pages of
# 2 MB without end, the time until a discovery answer sent at two bytes a second ends the pull,
# the bytes written to standard error for a 500 answer with a 2 MB body, and the time and requests
# until pages that go round (the same `next` on every page, or empty pages each with a new one)
# end it; and the pull of 1,205 objects from servers that page as TAXII lets them, in pages of 100:
# one paging record per client, the same `next` on every page, and `added_after` without `next`.
# Each case runs once, timed with /usr/bin/time, and prints its exit code, the requests the server
# got and the first line of its error, or the count pulled. Run by hand after a build with the
# benchmarks:
#   bench/taxii_pull_run.sh                  BUILD_DIR=build by default
#   BASELINE=<other build folder> bench/taxii_pull_run.sh   the same cases with that build's program
# CAP=<seconds> ends a run that takes longer (600 by default), and LIMIT_KB puts an address-space
# limit on each run (3 GB by default), so that an unbounded build cannot take the machine.
# ROUND_ONLY=1 runs only the servers whose pages go round, and the two that page whole.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cap="${CAP:-600}"
export LIMIT_KB="${LIMIT_KB:-3145728}"
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

start_stand_in "$build" "$build/bench/hostile_server"
base="http://127.0.0.1:$port"
programs=("$work/corvane-ti")
if [[ -n "${BASELINE:-}" ]]; then
  mkdir "$work/baseline"
  cp -r "$BASELINE/stage/corvane-ti" "$BASELINE/stage/config" "$work/baseline/"
  programs+=("$work/baseline/corvane-ti")
fi

# pull PROGRAM LABEL SERVER: one pull on a fresh database, with its wall time, peak memory, exit
# code, the requests the stand-in got, the size of its standard error and that error's first line.
pull() {
  local program="$1" label="$2" server="$3" code=0 before
  rm -f "$work"/pulled.db*
  before="$(curl -s "$base/taxii-requests")"
  /usr/bin/time -f '%e %M' -o "$work/time" sh -c 'ulimit -v "$LIMIT_KB" && exec "$@"' sh timeout "$cap" \
    "$program" taxii-ingest --server "$server" --api-root api/ --db-path "$work/pulled.db" \
    > "$work/out" 2> "$work/err" || code=$?
  read -r wall peak < <(tail -n1 "$work/time")
  printf '  %-28s wall %7.1f s  peak %6.0f MB  exit %-3s requests %6s  stderr %8s bytes  %s\n' "$label" "$wall" \
    "$((peak / 1024))" "$code" "$(($(curl -s "$base/taxii-requests") - before))" "$(stat -c %s "$work/err")" \
    "$( (grep -m1 -e 'Error' -e 'out of memory' "$work/err" || grep -m1 'pulled' "$work/out" || true) | cut -c1-110)"
}

for program in "${programs[@]}"; do
  echo "$program"
  if [[ -z "${ROUND_ONLY:-}" ]]; then
    pull "$program" "endless 2 MB pages" "$base/taxii-endless/"
    pull "$program" "two bytes a second" "$base/taxii-trickle/"
    pull "$program" "500 with a 2 MB body" "$base/taxii-error/"
  fi
  pull "$program" "the same next on every page" "$base/taxii-same-next/"
  pull "$program" "empty pages, new next each" "$base/taxii-empty-pages/"
  pull "$program" "one token per client" "$base/taxii-one-token/"
  pull "$program" "added_after, no next" "$base/taxii-added-after/"
done
