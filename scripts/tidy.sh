#!/usr/bin/env bash
# clang-tidy (Debian 12's version 14, as .clang-tidy is written for) over the
# sources of a configured build whose path matches a pattern, warnings as errors.
#   scripts/tidy.sh BUILD_DIR [PATTERN]      (PATTERN: a regex on the path from the
#                                             checkout, default '(src|sim|tests|fuzz|bench)/')
# The plain build covers src/, sim/ and tests/; the fuzz targets, the benchmarks
# and the macOS sources need builds of their own (.ci/run gives each its build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/tidy.sh BUILD_DIR [PATTERN]}
pattern=${2:-'(src|sim|tests|fuzz|bench)/'}
[ -f "$build/compile_commands.json" ] || { echo "tidy: configure $build first" >&2; exit 2; }

count=$(python3 -c 'import json, re, sys
print(sum(1 for e in json.load(open(sys.argv[1])) if re.search(sys.argv[2], e["file"])))' \
  "$build/compile_commands.json" "$PWD/$pattern")
[ "$count" -gt 0 ] || { echo "tidy: $build holds no source matching $pattern" >&2; exit 2; }
# A GCC build's database may name warnings clang does not know (-Wno-maybe-uninitialized).
run-clang-tidy-14 -quiet -clang-tidy-binary clang-tidy-14 -extra-arg=-Wno-unknown-warning-option -p "$build" "$PWD/$pattern" >"$build/clang-tidy.log" 2>&1 ||
  { grep -E 'warning:|error:' "$build/clang-tidy.log" | sort -u >&2; echo "tidy: clang-tidy found the above in $build" >&2; exit 1; }
echo "tidy: $count sources of $build matching $pattern clean"
