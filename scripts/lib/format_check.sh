#!/usr/bin/env bash
# Fails when a C++ file that git tracks is not laid out as .clang-format says, listing the files
# and how to fix them. Includes are left where they stand (SortIncludes: Never).
set -euo pipefail
cd "$(dirname "$0")/../.."
total=$(git ls-files '*.cc' '*.h' | wc -l)
# One clang-format per file, as many at a time as there are cores; each prints its file if it
# would change it.
unformatted=$(git ls-files -z '*.cc' '*.h' |
  xargs -0 -P "$(nproc)" -n 1 sh -c 'clang-format --dry-run --Werror "$0" >/dev/null 2>&1 || echo "$0"')
if [ -n "$unformatted" ]; then
  printf 'format: %s\n' $unformatted >&2
  echo "format: $(echo "$unformatted" | wc -l) file(s) differ from .clang-format; run: clang-format -i FILE" >&2
  exit 1
fi
echo "format: $total files as .clang-format says"
