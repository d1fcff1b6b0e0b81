#!/usr/bin/env bash
# The quick start: the five actions of kx20 against a simulated reader.
# Usage: scripts/demo.sh [BUILD_DIR]   (default: build/ of this checkout)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tool="$build/kx20"
sim="$build/kx20-sim"
if [ ! -x "$tool" ] || [ ! -x "$sim" ]; then
  echo "demo: $tool and $sim are needed; build first: cmake -S . -B build -G Ninja && cmake --build build" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kx20-demo.XXXXXX")"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A reader with its default identity, one tag and power 20.
"$sim" --dir "$work/devices" <"/dev/null" >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^KX20_SIM_DIR=' "$work/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
KX20_SIM_DIR="$(sed -n 's/^KX20_SIM_DIR=//p' "$work/sim.out")"
if [ -z "$KX20_SIM_DIR" ]; then
  echo "demo: the simulator did not start:" >&2
  cat "$work/sim.log" >&2
  exit 1
fi
export KX20_SIM_DIR
echo "simulated reader listening in $KX20_SIM_DIR"

failed=0
run() {
  local result
  echo
  echo "request: $1"
  result="$(printf '%s\n' "$1" | "$tool" 2>/dev/null)" || failed=1
  echo "result:  $result"
}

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
