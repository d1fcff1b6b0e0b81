#!/usr/bin/env bash
# The fault campaign of write transactions, any number of them:
#   scripts/campaign.sh RUNS SEED [JOBS]
# builds kx20 and kx20-sim in build/, runs RUNS transactions (transaction i uses
# seed SEED + i, so `scripts/campaign.sh 1 N` replays the one of seed N), prints
# the outcomes per error code and every violation, and exits 1 if there was one.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: $0 RUNS SEED [JOBS]" >&2; exit 2; }
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target kx20 kx20-sim >/dev/null
exec python3 tests/campaign/campaign.py --tool build/kx20 --sim build/kx20-sim \
  --runs "$1" --seed "$2" --jobs "${3:-16}"
