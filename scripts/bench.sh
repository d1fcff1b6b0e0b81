#!/usr/bin/env bash
# The benchmarks: a Release build in build-bench/, then these tables.
#   1. whole kx20 runs per action against an instantly answering kx20-sim, with the
#      floor of the protocol's fixed waits and the baselines (bench/process_bench.cpp),
#      on a quiet machine and then with every core kept busy (one busy loop per core);
#   2. the hot paths in bytes per second (Google Benchmark, bench/hot_paths_bench.cpp);
#   3. the write journal's cost per write (bench/journal_bench.cpp).
#
#   scripts/bench.sh [RUNS [OTHER_KX20...]]   (default 15 runs of each action)
#
# Other builds of kx20 (an earlier commit's, given twice to see the spread of one
# build against itself) run interleaved with this one, and a table compares them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/simulator.sh # for on_exit: the busy loops end however the script ends

runs=${1:-15}
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX20_BUILD_BENCH=ON -DKX20_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target kx20 kx20-sim bench_process bench_empty bench_sleeper bench_hot_paths bench_journal >/dev/null

echo "== whole runs, quiet"
"$build/bench_process" "$build" "$runs" "${@:2}"
echo
echo "== whole runs, every core busy"
busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
on_exit stop_busy
for _ in $(seq "$(nproc)"); do
  bash -c 'while :; do :; done' &
  busy+=($!)
done
"$build/bench_process" "$build" "$runs" "${@:2}"
stop_busy
echo
echo "== hot paths"
"$build/bench_hot_paths" --benchmark_min_time=0.2
echo
echo "== the write journal, per write that switches the mode (target: under 2 ms)"
"$build/bench_journal" --benchmark_min_time=0.5
