#!/usr/bin/env bash
# Fails when a C++ file that git tracks is not laid out as .clang-format says, listing the files
# and how to fix them. Includes are left where they stand (SortIncludes: Never).
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git ls-files '*.cc' '*.h')
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'format: %s\n' "${unformatted[@]}" >&2
  echo "format: ${#unformatted[@]} file(s) differ from .clang-format; run: clang-format -i FILE" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
