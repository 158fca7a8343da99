#!/usr/bin/env bash
# Formats C++ sources with the project's .clang-format (clang-format from Debian, installed by
# setup-deps.sh).
#   scripts/format.sh                formats the lines changed since this branch left main,
#                                    staged or not
#   scripts/format.sh BASE           the same against another commit
#   scripts/format.sh --check        lists every tracked C++ file that is not formatted and what
#                                    would change; exits 1 when there is one (CI runs this)
#   scripts/format.sh --files F...   formats whole files
# Only changed lines are formatted by default, so a change never reformats code it did not touch.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
for tool in clang-format git-clang-format; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "format: $tool not found; run scripts/setup-deps.sh" >&2
    exit 1
  fi
done
extensions=cpp,hpp
default_base="$(git merge-base HEAD main 2>/dev/null || echo HEAD)"

case "${1:-}" in
  --files)
    shift
    exec clang-format -i --style=file "$@"
    ;;
  --check)
    # clang-format names every line it would change; those lines' files are the unformatted ones.
    # The tree is left as it is.
    status=0
    report="$(git ls-files -z -- '*.cpp' '*.hpp' |
      xargs -0 -n 100 -P "$(nproc)" clang-format --dry-run --Werror --style=file 2>&1)" || status=$?
    unformatted="$(grep -E '^[^:]+:[0-9]+:[0-9]+: error: code should be clang-formatted' <<<"$report" |
      cut -d: -f1 | sort -u || true)"
    if [ "$status" -ne 0 ] && [ -z "$unformatted" ]; then
      printf '%s\n' "$report" >&2
      echo "format: clang-format failed" >&2
      exit 1
    fi
    if [ -n "$unformatted" ]; then
      # What would change is shown for the first few files; the rest are named.
      shown=0
      while IFS= read -r file; do
        echo "format: $file is not formatted"
        if [ "$shown" -lt 10 ]; then
          clang-format --style=file "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - | head -40 || true
          shown=$((shown + 1))
        fi
      done <<<"$unformatted"
      echo "format: $(wc -l <<<"$unformatted") file(s) not formatted; scripts/format.sh --files FILE... formats them" >&2
      exit 1
    fi
    ;;
  *)
    git clang-format --extensions "$extensions" "${1:-$default_base}"
    ;;
esac
