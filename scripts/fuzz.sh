#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one for a
# short fixed time from its seed corpus in fuzz/corpus/. Any finding (a crash, a
# sanitizer report, a broken invariant, a leak) fails the script; the input that
# caused it is kept in build-fuzz/findings/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 20; or FUZZ_SECONDS; FUZZ_BUILD_DIR for another build dir)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-20}}
build=${FUZZ_BUILD_DIR:-build-fuzz}
# Target and the longest input worth trying on it.
targets=(
  frame_reassembly_fuzz:4096
  fast_reply_fuzz:1200
  request_intake_fuzz:2100
  report_descriptor_fuzz:4200
  execute_fuzz:512
)

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (Debian: clang, libclang-rt-14-dev)" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX20_FUZZ=ON -DKX20_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]%%:*}"

work=$(mktemp -d "${TMPDIR:-/tmp}/kx20-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/findings"

failed=0
for entry in "${targets[@]}"; do
  target=${entry%%:*}
  maxLength=${entry##*:}
  mkdir "$work/$target"
  echo "== $target: ${seconds}s"
  # New inputs go to the scratch corpus; the seeds in the tree stay as they are.
  if ! "$build/$target" "$work/$target" "fuzz/corpus/$target" -max_total_time="$seconds" \
    -max_len="$maxLength" -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
    >"$work/$target.log" 2>&1; then
    failed=1
    tail -n 40 "$work/$target.log"
    echo "== $target: FINDING, input kept in $build/findings/" >&2
  else
    grep -E 'DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$work/$target.log"
  fi
done
exit "$failed"
