#!/usr/bin/env bash
# taxii-serve against 1,000 clients that each ask for the page of 5,000 indicators (about 1.6 MB)
# and never read it (bench/taxii_load/slow_readers.cpp): the server's peak memory, the host's TCP
# memory (/proc/net/sockstat), how long the server takes to close them all, and discovery times
# meanwhile. The host's TCP memory is shared by every socket of the machine: run it when no one
# else depends on the machine's network, and start with fewer clients on an unknown build. Run
# by hand after a build:
#   bench/taxii_slow_readers.sh   (BUILD_DIR=build; PROGRAM=another corvane-ti; CLIENTS=1000 LIMIT=120)
# MODE=fair instead downloads that page at READER_KBPS in READERS clients while PER_SECOND new
# connections a second ask for it and never read, and tells what the readers got and the server's
# peak memory beside its held-answer bound; PAGE=osint does so with a page of 16.5 MB:
#   MODE=fair bench/taxii_slow_readers.sh   (PER_SECOND=40 READERS=3 READER_KBPS=400 LIMIT=60 PAGE=public)
# MODE=steady downloads the 16.5 MB page at READER_KBPS in one client, alone or, with
# SIGTERM_AT=<seconds>, with the server sent SIGTERM that long after the request:
#   MODE=steady bench/taxii_slow_readers.sh   (READER_KBPS=400 SIGTERM_AT=0 LIMIT=120)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
ulimit -n "$(ulimit -Hn)"
program="${PROGRAM:-$build/stage/corvane-ti}"
if [ "${MODE:-}" = fair ]; then
  exec "$build/bench/taxii_slow_readers" "$program" fair "${PER_SECOND:-40}" "${READERS:-3}" "${READER_KBPS:-400}" \
    "${LIMIT:-60}" "${PAGE:-public}"
fi
if [ "${MODE:-}" = steady ]; then
  exec "$build/bench/taxii_slow_readers" "$program" steady "${READER_KBPS:-400}" "${SIGTERM_AT:-0}" "${LIMIT:-120}"
fi
exec "$build/bench/taxii_slow_readers" "$program" "${CLIENTS:-1000}" "${LIMIT:-120}"
