#!/usr/bin/env bash
# Sets up a fresh machine, then checks the tree as CI does and stops at the first failure:
#   format  every C++ file formatted (scripts/format.sh --check)
#   build   the Release build with warnings as errors, and every test
#   tidy    clang-tidy over the programs' sources (scripts/tidy.sh)
#   asan    an AddressSanitizer and UndefinedBehaviorSanitizer build, and every test again
#   tsan    a ThreadSanitizer build of the unit tests, running those of concurrent code: feed
#           tasks and item writes, enrichment, the desktop's jobs, the TAXII server
#   scripts/run-tests.sh [STEP...]   runs the given steps only (default: all, in this order)
# CI is set as CI systems set it, so a desktop test that finds no X display fails instead of
# being skipped.
set -euo pipefail
export CI="${CI:-true}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc)}"
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format build tidy asan tsan)

# Sanitizer builds: optimised enough to run the suite in reasonable time, with line numbers in
# reports; the benchmarks are left out. GCC warns falsely on instrumented code, so warnings stay
# warnings here: the Release build is the one that refuses them. Further arguments go to the
# build (e.g. --target).
sanitizer_build() {
  local dir="$1" sanitizers="$2"
  shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    "-DCTI_SANITIZE=$sanitizers" -DCTI_BUILD_BENCH=OFF -DCTI_WERROR=OFF
  cmake --build "$dir" -j "$jobs" "$@"
}

run_step() {
  local started=$SECONDS
  echo "== $1"
  case "$1" in
    format)
      "$root/scripts/format.sh" --check
      ;;
    build)
      "$root/scripts/build.sh" -DCTI_WERROR=ON
      ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
      ;;
    tidy)
      [ -f "$build_dir/compile_commands.json" ] || "$root/scripts/build.sh" -DCTI_WERROR=ON
      "$root/scripts/tidy.sh" "$build_dir"
      ;;
    asan)
      sanitizer_build "$build_dir-asan" "address;undefined"
      # At most four tests at once: instrumented programs start several times slower, and eight
      # of them importing the reference packs together on a crowded machine outlast the
      # database's 5 s lock wait.
      ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
        UBSAN_OPTIONS="print_stacktrace=1" \
        ctest --test-dir "$build_dir-asan" --output-on-failure -j "$((jobs < 4 ? jobs : 4))" --timeout 1200
      ;;
    tsan)
      sanitizer_build "$build_dir-tsan" thread --target common_tests console_tests desktop_tests
      export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
      # common's and the desktop's unit tests are quick enough to run whole; of the console's,
      # those of the runtime, feed tasks and fetches, item writes, enrichment, the X client and
      # the TAXII server.
      "$build_dir-tsan/common/common_tests" --gtest_brief=1
      "$build_dir-tsan/desktop/desktop_tests" --gtest_brief=1
      "$build_dir-tsan/console/console_tests" --gtest_brief=1 --gtest_filter="$(printf '%s.*:' \
        Runtime Waits HostSemaphore RetryAfter PlainFetch PlainFetchWait PacedFetch RunFeedTasks \
        ItemWriterTest ItemWriterRace WriteItem WriteTurns WriteTogether SharedTurn StoreAndAnalyse TagItem PdfClient \
        EnrichRun UrlhausLookup VtLookup FetchAndParse RetryLoop IngestTwitterUsers TaxiiServer TaxiiListen \
        ServerWire Connection LargePage BearerAuth)"
      ;;
    *)
      echo "run-tests: no step '$1' (format, build, tidy, asan, tsan)" >&2
      exit 2
      ;;
  esac
  echo "== $1 passed in $((SECONDS - started)) s"
}

"$root/scripts/setup-deps.sh"
for step in "${steps[@]}"; do
  run_step "$step"
done
