#!/usr/bin/env bash
# Sets up a fresh machine, builds and runs every test. Exits non-zero when any test fails.
# CI is set as CI systems set it, so a desktop test that finds no X display fails instead of
# being skipped.
set -euo pipefail
export CI="${CI:-true}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh"
cd "$build_dir"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 600
