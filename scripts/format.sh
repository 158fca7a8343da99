#!/usr/bin/env bash
# Formats C++ sources with the project's .clang-format (clang-format from Debian, installed by
# setup-deps.sh).
#   scripts/format.sh                formats the lines changed since this branch left main,
#                                    staged or not
#   scripts/format.sh BASE           the same against another commit
#   scripts/format.sh --check [BASE] prints what would change; exits 1 when anything would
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
    base="${2:-$default_base}"
    diff="$(git clang-format --diff --extensions "$extensions" "$base" || true)"
    if [ -n "$diff" ] && [ "$diff" != "no modified files to format" ] &&
       [ "$diff" != "clang-format did not modify any files" ]; then
      printf '%s\n' "$diff"
      exit 1
    fi
    ;;
  *)
    git clang-format --extensions "$extensions" "${1:-$default_base}"
    ;;
esac
