#!/usr/bin/env bash
# The whole test suite, run ROUNDS times on a machine kept busy on every core, to
# catch the tests whose verdict depends on timing. Builds BUILD_DIR as the
# README's second command does (where it is not up to date), then loads every
# core (stress-ng --cpu 0 where it is installed, else one busy loop per core),
# runs ctest with -j twice the cores once per round, and stops the load by its
# PID however the script ends. Prints each round's verdict and failed tests,
# how often each test failed, and the tests whose slowest run came closest to
# their time limit (cmake/time_limits.cmake); the log of a failed round is kept
# in BUILD_DIR/loaded-suite/. Exits 1 when any round failed.
#
#   scripts/loaded-suite.sh [ROUNDS] [BUILD_DIR] [-- CTEST_ARG...]   (default 10 rounds of build/)
#
#   scripts/loaded-suite.sh 20 build -- -LE "kernel|package"   # without the slow kernel and package tests
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [ROUNDS] [BUILD_DIR] [-- CTEST_ARG...]" >&2
  exit 2
}
rounds=10
build=build
if [ $# -gt 0 ] && [ "$1" != -- ]; then rounds=$1 && shift; fi
if [ $# -gt 0 ] && [ "$1" != -- ]; then build=$1 && shift; fi
if [ $# -gt 0 ]; then [ "$1" = -- ] || usage; shift; fi
ctest_args=("$@")
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || usage

. scripts/lib/simulator.sh # for on_exit
work=$(mktemp -d "${TMPDIR:-/tmp}/kx20-loaded-XXXXXX")
on_exit 'rm -rf "$work"'

cmake -S . -B "$build" -G Ninja >/dev/null
if ! cmake --build "$build" >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "loaded-suite: the build of $build failed" >&2
  exit 1
fi
logs="$build/loaded-suite"
rm -rf "$logs"

cores=$(nproc)
jobs=$((2 * cores))

load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${load_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  load_pids=()
}
on_exit stop_load
if command -v stress-ng >/dev/null; then
  load="stress-ng --cpu 0 ($cores workers)"
  stress-ng --cpu 0 --quiet </dev/null >/dev/null 2>&1 &
  load_pids+=($!)
else
  load="$cores busy loops"
  for _ in $(seq "$cores"); do
    (while :; do :; done) </dev/null >/dev/null 2>&1 &
    load_pids+=($!)
  done
fi
echo "loaded-suite: $rounds rounds of ctest -j $jobs${ctest_args[*]:+ ${ctest_args[*]}} on $cores cores under $load"

started=$SECONDS
failed_rounds=0
: >"$work/failures"
for ((round = 1; round <= rounds; round++)); do
  log="$work/round-$round.log"
  round_start=$SECONDS
  status=0
  ctest --test-dir "$build" -j "$jobs" --output-on-failure "${ctest_args[@]}" >"$log" 2>&1 || status=$?
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "ctest exit status $status")
  if [ "$status" -eq 0 ]; then
    echo "loaded-suite: round $round: pass ($summary, $((SECONDS - round_start)) s)"
    continue
  fi
  failed_rounds=$((failed_rounds + 1))
  mkdir -p "$logs"
  cp "$log" "$logs/round-$round.log"
  echo "loaded-suite: round $round: FAIL ($summary, $((SECONDS - round_start)) s; log: $logs/round-$round.log)"
  # ctest's closing list: "  42 - Suite.Name (Failed)".
  sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | tee -a "$work/failures" || true
done
stop_load

# ctest's line per test: "  1/777 Test  #42: Suite.Name ......   Passed    1.23 sec".
ctest --test-dir "$build" --show-only=json-v1 >"$work/tests.json"
cat "$work"/round-*.log | python3 -c '
import json, re, sys
limits = {t["name"].split("  # ")[0]: float(p["value"]) for t in json.load(open(sys.argv[1]))["tests"]
          for p in t.get("properties", []) if p["name"] == "TIMEOUT"}
slowest = {}
for name, seconds in re.findall(r"Test +#[0-9]+: (\S+) \.*.*? +([0-9.]+) sec", sys.stdin.read()):
    slowest[name] = max(slowest.get(name, 0.0), float(seconds))
closest = sorted(slowest, key=lambda n: slowest[n] / limits.get(n, float("inf")), reverse=True)[:10]
print("loaded-suite: the slowest runs against their time limits:")
for name in closest:
    print("  %7.2f s of %4.0f s  %s" % (slowest[name], limits.get(name, 0), name))
' "$work/tests.json"
echo "loaded-suite: $((rounds - failed_rounds)) of $rounds rounds passed in $((SECONDS - started)) s" \
  "(ctest -j $jobs, $cores cores, $load)"
if [ "$failed_rounds" -gt 0 ]; then
  echo "loaded-suite: failures per test:"
  sed -E 's/^[[:space:]]+[0-9]+ - //; s/ +# GetParam\(\).*//; s/ \([A-Za-z ]+\)$//' "$work/failures" | sort | uniq -c | sort -rn
  exit 1
fi
