#!/usr/bin/env bash
# The house style, as CI checks it: every C++ source formatted by .clang-format
# and clean under .clang-tidy (warnings are errors). Both tools are pinned to
# Debian 12's version 14, since another version formats and warns differently.
#   scripts/style-check.sh [BUILD_DIR]     (a configured build: its compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "style-check: configure $build first (cmake -S . -B $build -G Ninja)" >&2; exit 2; }

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format-14 --dry-run --Werror "${sources[@]}"
echo "style-check: ${#sources[@]} files formatted as .clang-format says"

# Only the files of the build (the macOS sources, the fuzz targets and the
# benchmarks need their own builds: scripts/tidy.sh, as .ci/run calls it).
scripts/tidy.sh "$build"
