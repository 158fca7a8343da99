# Sourced by the bench/*.sh scripts: whole-process timing with /usr/bin/time.
#
#   time_runs RUNS LABEL COMMAND [ARG ...]
# runs COMMAND once to warm up, then RUNS times, and prints one line: the median, minimum and
# maximum wall time in seconds, the median user and system CPU seconds and the largest peak
# memory (resident, MB). The command's own output is thrown away.
time_runs() {
  local runs="$1" label="$2"
  shift 2
  local times
  times="$(mktemp)"
  "$@" >/dev/null 2>&1 || true
  for ((r = 0; r < runs; r++)); do
    time_once "$times" "$@"
  done
  summarize_runs "$label" "$times"
  rm -f "$times"
}

#   time_once FILE COMMAND [ARG ...]
# runs COMMAND once and appends one line to FILE: the wall time in milliseconds, the user and
# system CPU seconds and the peak memory (resident, KB). The command's own output is thrown away.
time_once() {
  local file="$1"
  shift
  local start end
  # The wall time to the millisecond around the run; CPU times and peak memory from time(1).
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$file.run" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  # time(1) puts "Command exited with non-zero status N" before its line when the run fails.
  echo "$(((end - start) / 1000000)) $(tail -n1 "$file.run")" >>"$file"
  rm -f "$file.run"
}

#   summarize_runs LABEL FILE [ITEMS]
# prints one line for the runs of FILE (lines of time_once): the median, minimum and maximum wall
# time, the median user and system CPU seconds and the largest peak memory; with ITEMS, also the
# items per second at the median wall time and the median CPU milliseconds (user and system) per
# item.
summarize_runs() {
  awk -v label="$1" -v items="${3:-0}" '
    { wall[NR] = $1 / 1000; user[NR] = $2; sys[NR] = $3; cpu[NR] = $2 + $3; if ($4 > peak) peak = $4 }
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
      n = NR; m = median(wall, n)
      printf "%-34s wall %7.3f s (min %.3f, max %.3f)  user %.3f  sys %.3f  peak %.0f MB", label, m, wall[1],
        wall[n], median(user, n), median(sys, n), peak / 1024
      if (items > 0) printf "  %.0f items/s  %.2f ms CPU/item", items / m, 1000 * median(cpu, n) / items
      printf "\n"
    }' "$2"
}

#   make_work BUILD
# makes $work, a temporary folder holding a copy of the staged program, its PDF reader (when
# the build has one) and config/, removed (after the stand-in server, when one was started) when
# the script exits.
make_work() {
  work="$(mktemp -d)"
  server_pid=""
  trap 'if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
  cp -r "$1/stage/corvane-ti" "$1/stage/config" "$work/"
  if [[ -f "$1/stage/corvane-ti-pdf.so" ]]; then cp "$1/stage/corvane-ti-pdf.so" "$work/"; fi
}

#   start_stand_in BUILD COMMAND [ARG ...]
# makes $work as make_work does, starts the stand-in server COMMAND in the background and waits
# for the port it prints first, then sets $port. The server is stopped when the script exits.
start_stand_in() {
  make_work "$1"
  shift
  "$@" > "$work/port" &
  server_pid=$!
  for _ in $(seq 300); do [[ -s "$work/port" ]] && break; sleep 0.1; done
  port="$(head -n1 "$work/port")"
}
