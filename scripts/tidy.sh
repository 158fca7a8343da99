#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy over every source file of the programs (their
# tests and the benchmarks aside). Exits 1 when any check reports.
#   scripts/tidy.sh [BUILD_DIR] [FILE...]   BUILD_DIR holds compile_commands.json (default build/)
# scripts/tidy.py runs it over the build's compile units, JOBS at a time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if ! command -v clang-tidy >/dev/null 2>&1; then
  echo "tidy: clang-tidy not found; run scripts/setup-deps.sh" >&2
  exit 1
fi
build_dir="${1:-$root/build}"
[ $# -gt 0 ] && shift
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "tidy: $build_dir/compile_commands.json not found; configure the build first" >&2
  exit 1
fi
exec python3 "$root/scripts/tidy.py" "$build_dir" "$root" "$@"
