#!/usr/bin/env bash
# taxii-serve under 10,000 idle connections and 1,000 that trickle a request head one byte every
# 2 s (bench/taxii_load/idle_load.cpp): the median and largest time of 20 discovery requests on
# new connections meanwhile, the server's peak memory, and the descriptors it still holds once
# every client has gone. Both sides may open as many files as the machine allows. Run by hand
# after a build:
#   bench/taxii_idle_run.sh   (BUILD_DIR=build; PROGRAM=another corvane-ti; IDLE=10000 SLOW=1000)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
ulimit -n "$(ulimit -Hn)"
exec "$build/bench/taxii_idle_load" "${PROGRAM:-$build/stage/corvane-ti}" "${IDLE:-10000}" "${SLOW:-1000}"
