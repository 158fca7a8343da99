#!/usr/bin/env bash
# Sets up a fresh machine, then checks the tree as CI does and stops at the first failure:
#   format  every C++ file formatted (scripts/format.sh --check), and the include rules between
#           the source folders kept (scripts/check_includes.py)
#   build   the Release build with warnings as errors, and every test (the benchmarks, run by
#           hand, are left out: a minute of two cores; scripts/build.sh -DCTI_BUILD_BENCH=ON;
#           and the feed corpus under ASan, which the asan step runs)
#   tidy    clang-tidy over the programs' sources, on the Release build's compile commands
#   asan    an AddressSanitizer and UndefinedBehaviorSanitizer build, and every test again
#   tsan    a ThreadSanitizer build of the unit test programs of common, console and desktop
#           (its drawn views too), each run whole, so a new test of concurrent code is in
#           without a list to keep
#   scripts/run-tests.sh [STEP...]   runs the given steps only (default: all, in this order)
# JOBS (default: the cores) compile jobs run at once. CI is set as CI systems set it, so a
# desktop test that finds no X display fails instead of being skipped.
set -euo pipefail
export CI="${CI:-true}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc)}"
# Most tests wait on a child program or a local server for part of their time, so twice as
# many run as there are cores, at least four. Under the sanitizers one per core, at least four:
# instrumented programs are several times slower (the desktop's black-box tests, whose windows
# have to keep drawing, run alone there).
test_jobs=$((jobs * 2 > 4 ? jobs * 2 : 4))
sanitizer_test_jobs=$((jobs > 4 ? jobs : 4))
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format build tidy asan tsan)

# Sanitizer builds are compiled by clang, which instruments a unit in about half the time GCC
# takes; they leave the benchmarks out and keep line numbers for the reports. Warnings stay
# warnings here: the Release build, by GCC, is the one that refuses them. Further arguments go
# to the build (e.g. --target).
sanitizer_build() {
  local dir="$1" sanitizers="$2" optimise="$3"
  shift 3
  CC=clang CXX=clang++ BUILD_DIR="$dir" BUILD_TYPE=RelWithDebInfo "$root/scripts/build.sh" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$optimise -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$optimise -g1" \
    "-DCTI_SANITIZE=$sanitizers" -DCTI_BUILD_BENCH=OFF -DCTI_WERROR=OFF "$@"
}

# The Release build as CI checks it: warnings are errors; the benchmarks (run by hand) and the
# feed corpus under ASan and UBSan (which the asan step runs on its own build) are left out.
release_options=(-DCTI_WERROR=ON -DCTI_BUILD_BENCH=OFF -DCTI_FEED_CORPUS_ASAN=OFF)

run_step() {
  local started=$SECONDS
  echo "== $1"
  case "$1" in
    format)
      "$root/scripts/format.sh" --check
      python3 "$root/scripts/check_includes.py"
      ;;
    build)
      "$root/scripts/build.sh" "${release_options[@]}"
      ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs" --timeout 600
      ;;
    tidy)
      [ -f "$build_dir/compile_commands.json" ] || "$root/scripts/build.sh" "${release_options[@]}"
      "$root/scripts/tidy.sh" "$build_dir"
      ;;
    asan)
      # Unoptimised: the instrumented build costs about half of one at -O1 and the tests run
      # little longer, as most of their time is spent starting programs and waiting on them.
      sanitizer_build "$build_dir-asan" "address;undefined" -O0
      ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
        UBSAN_OPTIONS="print_stacktrace=1" \
        ctest --test-dir "$build_dir-asan" --output-on-failure -j "$sanitizer_test_jobs" --timeout 1200
      ;;
    tsan)
      # Unoptimised too: on two cores the build at -O1 took 399 s and its tests 52 s, at -O0
      # 244 s and 122 s.
      BUILD_TARGETS="common_tests console_tests desktop_tests desktop_view_tests" \
        sanitizer_build "$build_dir-tsan" thread -O0
      TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest --test-dir "$build_dir-tsan" --output-on-failure -j "$sanitizer_test_jobs" --timeout 1200 \
        -R '^(common|console|desktop|desktop_view)_tests/'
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
