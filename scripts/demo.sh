#!/usr/bin/env bash
# The quick start: the five actions of kx20 against a simulated reader, after
# kx20-list's listing of it (the program that names a reader for KX20_READER).
# Usage: scripts/demo.sh [BUILD_DIR]   (default: build/ of this checkout)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tool="$build/kx20"
sim="$build/kx20-sim"
list="$build/kx20-list"
if [ ! -x "$tool" ] || [ ! -x "$sim" ] || [ ! -x "$list" ]; then
  echo "demo: $tool, $list and $sim are needed; build first: cmake -S . -B build -G Ninja && cmake --build build" >&2
  exit 1
fi

. "$root/scripts/lib/simulator.sh"
# A reader with its default identity, one tag and power 20.
sim_start "$sim"
export KX20_SIM_DIR="$SIM_DIR"
echo "simulated reader listening in $KX20_SIM_DIR"

failed=0
run() {
  local result
  echo
  echo "request: $1"
  result="$(printf '%s\n' "$1" | "$tool" 2>/dev/null)" || failed=1
  echo "result:  $result"
}

echo
listed="$("$list" 2>/dev/null)" || failed=1
echo "readers listed: $listed"

device=000FA00102030BC0FF
run '{"action":"identify"}'
run '{"action":"inventory"}'
run '{"action":"get_power","device":"'$device'"}'
run '{"action":"set_power","device":"'$device'","power":"15"}'
run '{"action":"write","device":"'$device'","expected":"300833B2DDD9014000000001","epc":"300833B2DDD9014000000002"}'
run '{"action":"inventory"}'

echo
if [ "$failed" -ne 0 ]; then
  echo "demo: a request failed" >&2
  exit 1
fi
echo "all requests succeeded; simulator stopped"
