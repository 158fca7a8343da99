#!/usr/bin/env bash
# taxii-serve under 40 new connections a second, for 20 s, each asking for a page of 15 objects of
# 1 MiB (bench/taxii_load/flood.cpp; OBJECT_KB, OBJECTS and LIMIT set the objects' size, their
# number and the page's limit): the connections it holds in CLOSE-WAIT, its peak memory
# beside its stated bound, how long a new objects/?limit=1 then waits for its answer, and how long
# SIGTERM then takes. MODE=abandon (the default) closes each connection 200 ms (ABANDON_MS) after
# asking; MODE=stay keeps them open, never reading; MODE=read reads each page whole. THEN=term
# sends SIGTERM as soon as the flood ends, without the request. SHAPE=string makes each object one
# long string in place of a list of 23,000 external references. Each run takes a minute or more
# (up to seven against a server that does not end on SIGTERM): run it alone on the machine. Run
# by hand after a build:
#   bench/taxii_flood_run.sh   (BUILD_DIR=build; PROGRAM=another corvane-ti; MODE PER_SECOND=40
#                               FLOOD_SECONDS=20 ABANDON_MS=200 SHAPE=refs THEN=probe
#                               OBJECT_KB=1024 OBJECTS=64 LIMIT=15)
# Objects over the page's 16 MiB, one page each: OBJECT_KB=40960 OBJECTS=16 LIMIT=1 MODE=stay.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
ulimit -n "$(ulimit -Hn)"
exec "$build/bench/taxii_flood" "${PROGRAM:-$build/stage/corvane-ti}" "${MODE:-abandon}" "${PER_SECOND:-40}" \
  "${FLOOD_SECONDS:-20}" "${ABANDON_MS:-200}" "${SHAPE:-refs}" "${THEN:-probe}" "${OBJECT_KB:-1024}" \
  "${OBJECTS:-64}" "${LIMIT:-15}"
