#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target in turn, one process
# at a time, for a bounded time each. New inputs go to a scratch directory
# below the build tree, never to the committed seeds in fuzz/corpus/; crashes
# are written to build/fuzz/artifacts/. Prints one line per target.
#
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_RUNS      executions per target, -1 for no limit (default -1)
#   FUZZ_TARGETS   names to run (default: every built target)
#   JOBS           build parallelism (default 1)
#   FUZZ_BUILD     0 to run the targets already built
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-60}
runs=${FUZZ_RUNS:--1}
build=build/fuzz

if [ "${FUZZ_BUILD:-1}" != 0 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "${JOBS:-1}"
fi

if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=$FUZZ_TARGETS
else
  targets=$(find "$build/fuzz" -maxdepth 1 -type f -executable -name '*_fuzz*' -printf '%f\n' | sort)
fi

mkdir -p "$build/artifacts"
printf '%-28s %10s %8s %8s %7s %7s %s\n' target executions seconds exec/s cov ft result
failed=0
for name in $targets; do
  seeds=fuzz/corpus/${name%_fuzz*}
  scratch=$build/corpus-scratch/$name
  work=$build/fuzz-logs/$name
  mkdir -p "$scratch" "$work"
  rm -f "$work"/fuzz-*.log
  args=(-jobs=1 -workers=1 -max_total_time="$seconds" -runs="$runs" -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$root/$build/artifacts/$name-" "$root/$scratch")
  [ -d "$seeds" ] && args+=("$root/$seeds")
  start=$(date +%s)
  # With -jobs the fuzzer runs in a child process that logs to fuzz-0.log in the working directory.
  (cd "$work" && "$root/$build/fuzz/$name" "${args[@]}" >/dev/null 2>&1) && result=ok || result=CRASH
  elapsed=$(( $(date +%s) - start ))
  log=$work/fuzz-0.log
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  [ "$result" = ok ] || failed=1
  printf '%-28s %10s %8s %8s %7s %7s %s\n' "$name" "${executions:--}" "$elapsed" "${rate:--}" \
    "${coverage:--}" "${features:--}" "$result"
  [ "$result" = ok ] || grep -m1 -A3 'ERROR\|==ABORT\|deadly signal' "$log" || true
done
exit $failed
