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
    # Each file is formatted in memory and compared; the tree on disk is left as it is.
    unformatted=0
    while IFS= read -r -d '' file; do
      if ! clang-format --style=file "$file" | cmp -s - "$file"; then
        echo "format: $file is not formatted:"
        clang-format --style=file "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - | head -40 || true
        unformatted=$((unformatted + 1))
      fi
    done < <(git ls-files -z -- '*.cpp' '*.hpp')
    if [ "$unformatted" -gt 0 ]; then
      echo "format: $unformatted file(s) not formatted; scripts/format.sh --files FILE formats one" >&2
      exit 1
    fi
    ;;
  *)
    git clang-format --extensions "$extensions" "${1:-$default_base}"
    ;;
esac
