#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the main job: an ingest of the shipped feeds into
# build/stage/ti.db. Extra arguments replace the subcommand (for example: scripts/run.sh stats).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" >/dev/null
cd "$build_dir/stage"
if [ "$#" -gt 0 ]; then
  exec ./corvane-ti "$@"
fi
# The start-up reads config/ beside the program by itself; these are ingest's own options, whose
# files are taken from the working folder and never from config/.
exec ./corvane-ti ingest --feeds config/feeds.yaml --sources config/sources.yaml
