#!/usr/bin/env bash
# Instructions per call of the text steps that build/bench/ingest_text_bench times, counted by
# callgrind: a figure that the machine's load does not move, to compare two builds' extractors.
# Each benchmark runs alone under callgrind twice, for a short and a long time; the line printed
# for it is the difference of its work function's instructions (inclusive) between the two runs
# divided by the difference of the calls to it, so that the first call's one-time work (patterns
# compiled, the parser's engine built) drops out. The news pages' work function runs once per
# page, eight pages a round. Run by hand after a build:
#   bench/ingest_text_calls.sh   (BUILD_DIR=build; MIN_TIME=0.1, the short run's benchmark seconds
#                                 under callgrind, the long run's twenty times that)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
min_time="${MIN_TIME:-0.1}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

# The inclusive instructions and the calls of `function` in the callgrind file "$out", summed
# over its callers: the "<" lines above the function's own "*" line in the caller tree.
cost_and_calls() {
  callgrind_annotate --inclusive=yes --tree=caller "$out" 2>/dev/null | awk -v f="$1" '
    index($0, "< ") { callers[++n] = $0; next }
    index($0, "* ") && index($0, f) {
      for (i = 1; i <= n; i++) {
        cost = callers[i]; sub(/^ */, "", cost); sub(/ .*/, "", cost); gsub(",", "", cost)
        calls = 0
        if (match(callers[i], /\([0-9,]+x\)/)) { calls = substr(callers[i], RSTART + 1, RLENGTH - 3); gsub(",", "", calls) }
        total += cost; count += calls
      }
    }
    { n = 0 }
    END { printf "%.0f %d\n", total, count }'
}

# A benchmark, then the work functions whose cost per call is printed (as callgrind names them).
cases=(
  "BM_ExtractArticleBody|cti::extractor::extract_article_body[abi:cxx11](std::basic_string_view"
  "BM_ExtractBySelectors|cti::extractor::extract_by_selectors[abi:cxx11](std::basic_string_view"
  "BM_FeedPageTexts|cti::sites::feed_page_texts("
  "BM_FeedPageTextsWithCode|cti::sites::feed_page_texts("
  "BM_FeedPageTextsWithLineBreaks|cti::sites::feed_page_texts("
  "BM_FeedPageTextsNewsPages|cti::sites::feed_page_texts("
  "BM_FeedPageRulesNewsPages|cti::sites::feed_page_texts(|cti::rules::find_rules("
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -a fields <<< "$entry"
  name="${fields[0]}"
  declare -A first=()
  for run in short long; do
    seconds="$(awk -v t="$min_time" -v r="$run" 'BEGIN { print r == "short" ? t : 20 * t }')"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bench/ingest_text_bench" \
      --benchmark_filter="^$name\$" --benchmark_min_time="$seconds" >/dev/null 2>&1
    for function in "${fields[@]:1}"; do
      read -r cost calls <<< "$(cost_and_calls "$function")"
      short_name="${function%%[[(]*}"
      if [[ "$run" == short ]]; then
        first[$function]="$cost $calls"
      elif ((calls > ${first[$function]#* })); then
        awk -v name="$name" -v f="$short_name" -v c2="$cost" -v n2="$calls" -v first="${first[$function]}" 'BEGIN {
          split(first, a, " ")
          printf "%-32s %-36s %10.0f instructions per call (%d more calls)\n", name, f, (c2 - a[1]) / (n2 - a[2]), n2 - a[2]
        }'
      else
        printf "%-32s %-36s no more calls in the long run\n" "$name" "$short_name"
      fi
    done
  done
  unset first
done
