#!/usr/bin/env bash
# The macOS build, checked on Linux with the kit of Apple's open-source headers
# and link stubs (shared/macos/ beside the checkout, not part of the project;
# its README says what it proves): every source the macOS build compiles, for
# arm64 and x86_64, without a warning; kx20 and kx20-list linked universal with
# nothing undefined; and clang-tidy clean on the sources only the macOS build
# compiles, against the kit's headers.
#
#   scripts/macos-check.sh [LINUX_BUILD_DIR]   (default build/: the sources it compiles
#                                               are linted there already)
#
# The kit is KX20_MACOS_KIT, else ../shared/macos from the checkout. Without one
# it says so in one line and succeeds, so that any clone still runs .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${1:-build}
kit=${KX20_MACOS_KIT:-../shared/macos}
if [ ! -x "$kit/check.sh" ]; then
  echo "macos-check: skipped: no macOS kit at $kit (set KX20_MACOS_KIT)"
  exit 0
fi
build=build-macos-check
# clang's universal builds leave a folder in the temporary directory per source: a private one goes at the end.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/kx20-macos-check.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

"$kit/check.sh" "$PWD" "$build"

# The kit fails on errors only; a warning of the macOS build fails here.
warnings=$(cat "$build"/syntax/*.log "$build"/build-*.log | grep 'warning:' | sort -u || true)
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  echo "macos-check: the macOS build warns (logs: $build/syntax/, $build/build-*.log)" >&2
  exit 1
fi
echo "macos-check: no warning"

# One slice is enough for clang-tidy, which takes one compiler job per source.
mkdir -p "$build/tidy"
python3 - "$build/build/compile_commands.json" "$linux_build/compile_commands.json" "$build/tidy" <<'PY'
import json, os, sys
macos, linux, out = sys.argv[1:]
known = {e["file"] for e in json.load(open(linux))} if os.path.exists(linux) else set()
entries = []
for e in json.load(open(macos)):
    if e["file"] not in known:
        e["command"] = e["command"].replace("-arch arm64 -arch x86_64", "-arch arm64")
        entries.append(e)
json.dump(entries, open(os.path.join(out, "compile_commands.json"), "w"), indent=1)
PY
scripts/tidy.sh "$build/tidy"
