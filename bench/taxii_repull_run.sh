#!/usr/bin/env bash
# A client paging the OSINT collection of taxii-serve while taxii-ingest pulls it again into the
# served file (bench/taxii_load/repull.cpp): the objects and distinct ids the client gets, and
# how many came more than once. Run by hand after a build with the benchmarks:
#   bench/taxii_repull_run.sh   (BUILD_DIR=build; PROGRAM=another corvane-ti; OBJECTS=12000 LIMIT=1000
#                                PULLS=5 ADDED=100)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
exec "$build/bench/taxii_repull" "${PROGRAM:-$build/stage/corvane-ti}" "${OBJECTS:-12000}" "${LIMIT:-1000}" \
  "${PULLS:-5}" "${ADDED:-100}"
