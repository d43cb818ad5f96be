#!/usr/bin/env bash
# Builds the optimised preset and runs every benchmark; each prints its figure
# beside a reference measured in the same run, as a ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
for bench in build/release/bench/*_bench; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.2
done
for script in bench/*_bench.sh; do
  [ -x "$script" ] || continue
  echo "== $(basename "$script")"
  BUILD_DIR=build/release "$script"
done
