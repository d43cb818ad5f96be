#!/usr/bin/env bash
# Builds the tests of the threaded subsystems (runtime, server, http, media,
# bridge) with ThreadSanitizer and runs them. Any report fails the run; the
# only suppressions (tests/tsan.supp) are for GLib and TLS internals that
# ThreadSanitizer cannot see into, each with its reason. Not part of `make
# test`: a second full build, a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
subsystems='runtime|server|http|media|bridge'
cmake --preset tsan >/dev/null
targets=()
for source in tests/{runtime,server,http,media,bridge}/*_test.cpp; do
  name=$(basename "$source" .cpp)
  subsystem=$(basename "$(dirname "$source")")
  targets+=("${subsystem}_${name}")
done
# Some bridge tests run the mirror tool as their origin.
cmake --build --preset tsan -j "${JOBS:-$(nproc)}" --target "${targets[@]}" brevina-mirror
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
# GLib's slice allocator hides frees from the sanitizer.
export G_SLICE=always-malloc
ctest --test-dir build/tsan -R "^(${subsystems})_" --output-on-failure --timeout 900 -j "${JOBS:-$(nproc)}" "$@"
