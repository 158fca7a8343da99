#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy over every source file of the programs (their
# tests and the benchmarks aside). Exits 1 when any check reports.
#   scripts/tidy.sh [BUILD_DIR] [FILE...]   BUILD_DIR holds compile_commands.json (default build/)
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
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'common/src/*.cpp' 'console/src/*.cpp' 'console/pdf_reader/*.cpp' 'desktop/src/*.cpp' | grep -v '/tests/')
fi
# GCC's build enables Boost.Asio's coroutines by itself; clang-tidy's clang has to be told that
# the standard library it is given has them.
extra=(--extra-arg=-DBOOST_ASIO_HAS_CO_AWAIT --extra-arg=-DBOOST_ASIO_HAS_STD_COROUTINE)
# clang-tidy counts the warnings it suppressed in library headers on standard error; only the
# findings are worth reading.
set +e
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "${JOBS:-$(nproc)}" clang-tidy -p "$build_dir" --quiet "${extra[@]}" 2>&1 |
  grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
status=("${PIPESTATUS[@]}")
set -e
# xargs fails when any clang-tidy did; grep's 1 only says every line was noise.
if [ "${status[1]}" -ne 0 ] || [ "${status[2]}" -gt 1 ]; then
  echo "tidy: clang-tidy reported findings in ${#files[@]} file(s) checked" >&2
  exit 1
fi
echo "tidy: ${#files[@]} file(s) checked, no findings"
