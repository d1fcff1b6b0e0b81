#!/usr/bin/env bash
# Runs every action once through kx20 against kx20-sim under valgrind's memcheck,
# plus a few failing requests (their exceptions unwind through the same objects).
# Any memory error, and any definite, indirect or possible leak, fails the check;
# leaked CoreFoundation stand-in objects show up as definite leaks at exit.
#
#   scripts/leak-check.sh [BUILD_DIR]      (default build/, which must hold kx20 and kx20-sim)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
for program in kx20 kx20-sim; do
  [ -x "$build/$program" ] || { echo "leak-check: $build/$program is missing; build first" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "leak-check: valgrind is needed" >&2; exit 1; }

identity=000FA00102030BC0FF
tag=E2801160600002054F1A2B3C
newTag=300000000000000000000001
# A status of its own, so that an error found by valgrind is told apart from an error line.
valgrindError=99

. scripts/lib/simulator.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/kx20-leak-XXXXXX")
on_exit 'rm -rf "$work"'
mkdir "$work/empty"
# Mode 2, so that the write also switches the mode and puts it back.
sim_start "$build/kx20-sim" --identity "$identity" --epc "$tag" --power 10 --mode 2

failed=0
runs=0
# check NAME EXPECTED_STATUS DEVICE_DIR REQUEST [ARGUMENT]
check() {
  local name=$1 expected=$2 devices=$3 request=$4
  shift 4
  runs=$((runs + 1))
  local status=0
  printf '%s\n' "$request" | KX20_SIM_DIR="$devices" KX20_STATE_DIR="$work/state" valgrind --quiet --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    --error-exitcode="$valgrindError" --log-file="$work/$name.valgrind" \
    "$build/kx20" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if [ "$status" -ne "$expected" ]; then
    failed=1
    echo "leak-check: $name: exit status $status, expected $expected" >&2
    cat "$work/$name.out" "$work/$name.valgrind" >&2
  else
    echo "leak-check: $name: clean ($(head -c 100 "$work/$name.out"))"
  fi
}

device="\"device\":\"$identity\""
check identify 0 "$SIM_DIR" '{"action":"identify","observePowerOf":"'"$identity"'"}'
check inventory 0 "$SIM_DIR" '{"action":"inventory"}' --debug
check get_power 0 "$SIM_DIR" '{"action":"get_power",'"$device"'}'
check set_power 0 "$SIM_DIR" '{"action":"set_power",'"$device"',"power":"12"}'
check write 0 "$SIM_DIR" '{"action":"write",'"$device"',"expected":"'"$tag"'","epc":"'"$newTag"'"}'
check tag_changed 1 "$SIM_DIR" '{"action":"write",'"$device"',"expected":"'"$tag"'","epc":"'"$newTag"'"}'
check invalid_request 1 "$SIM_DIR" '{"action":"get-power"}'
check disconnected 1 "$work/empty" '{"action":"identify"}'

[ "$failed" -eq 0 ] && echo "leak-check: $runs runs, no memory error and no leak"
exit "$failed"
