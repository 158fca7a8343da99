#!/usr/bin/env bash
# taxii-serve against 1,000 clients that each ask for the page of 5,000 indicators (about 1.6 MB)
# and never read it (bench/taxii_load/slow_readers.cpp): the server's peak memory, the host's TCP
# memory (/proc/net/sockstat), how long the server takes to close them all, and discovery times
# meanwhile. The host's TCP memory is shared by every socket of the machine: run it when no one
# else depends on the machine's network, and start with fewer clients on an unknown build. Run
# by hand after a build:
#   bench/taxii_slow_readers.sh   (BUILD_DIR=build; PROGRAM=another corvane-ti; CLIENTS=1000 LIMIT=120)
# MODE=fair instead downloads that page at READER_KBPS in READERS clients while PER_SECOND new
# connections a second ask for it and never read, and tells what the readers got:
#   MODE=fair bench/taxii_slow_readers.sh   (PER_SECOND=40 READERS=3 READER_KBPS=400 LIMIT=60)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
ulimit -n "$(ulimit -Hn)"
program="${PROGRAM:-$build/stage/corvane-ti}"
if [ "${MODE:-}" = fair ]; then
  exec "$build/bench/taxii_slow_readers" "$program" fair "${PER_SECOND:-40}" "${READERS:-3}" "${READER_KBPS:-400}" \
    "${LIMIT:-60}"
fi
exec "$build/bench/taxii_slow_readers" "$program" "${CLIENTS:-1000}" "${LIMIT:-120}"
