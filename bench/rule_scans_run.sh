#!/usr/bin/env bash
# Wall time of the rule scans of corvane-ti on texts built to make them rescan: ingest-single of
# a page of "detection:" paragraphs and of a page whose code block is one line of YARA rules
# closed without a condition (1, 4 and 16 MiB less 1 KiB, under the page limit) from the
# stand-in server of bench/hostile/hostile_server.cpp, and extract-iocs-from-rules on one YARA file of "a.a.a...1"
# (64 KiB to 1 MiB) imported with ingest-other. Each case is timed as whole processes with
# /usr/bin/time (bench/timing.sh: median, minimum and maximum wall time, the largest peak
# memory), then run once more for its exit code and the lines it wrote on standard error. Run by
# hand after a build:
#   bench/rule_scans_run.sh   (RUNS=3 by default; BUILD_DIR=build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-3}"
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

start_stand_in "$build" "$build/bench/hostile_server"
cp -r "$build/stage/assets" "$work/"
base="http://127.0.0.1:$port"
export CORVANE_TI_DB="$work/bench.db"
cd "$work"

report() {  # report ARGS...: one run's exit code and how many lines it wrote on standard error
  local code=0
  ./corvane-ti "$@" > "$work/out" 2> "$work/err" || code=$?
  printf '    exit %-3s %s stderr lines %s\n' "$code" "$(wc -l < "$work/err")" "$(head -c 80 "$work/err" | head -n1)"
}

for mib in 1 4 16; do
  rm -f bench.db*
  page="$base/detection/$((mib * 1024 - 1))"
  time_runs "$runs" "ingest-single, ${mib} MiB of detection:" ./corvane-ti ingest-single "$page"
  report ingest-single "$page"
  rm -f bench.db*
  page="$base/yara-line/$((mib * 1024 - 1))"
  time_runs "$runs" "ingest-single, ${mib} MiB of rules on one line" ./corvane-ti ingest-single "$page"
  report ingest-single "$page"
done

for kib in 64 256 512 1024; do
  rm -rf bench.db* rules && mkdir rules
  { yes 'a.' | tr -d '\n' | head -c $((kib * 1024)) || true; printf '1\n'; } > rules/dotted.yar
  ./corvane-ti ingest-other --dir rules --kind yara > /dev/null
  time_runs "$runs" "extract-iocs-from-rules, ${kib} KiB" ./corvane-ti extract-iocs-from-rules
  report extract-iocs-from-rules
done
