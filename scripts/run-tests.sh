#!/usr/bin/env bash
# Runs every test of the default build. End-to-end tests need a display and a
# session bus: the whole run goes under Xvfb and dbus-run-session.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build/default
args=(--test-dir "$build_dir" --output-on-failure --timeout 600 -j "$(nproc)")
if [ -z "${BREVINA_TESTS_UNDER_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  export BREVINA_TESTS_UNDER_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$@"
fi
# The libraries that the end-to-end pages load (hls.js, pdf.js), from the npm registry
# as pinned by tests/package-lock.json; never committed.
if [ ! -f tests/node_modules/.package-lock.json ] || [ tests/package-lock.json -nt tests/node_modules/.package-lock.json ]; then
  npm ci --prefix tests --no-audit --no-fund --loglevel=error
fi
ctest "${args[@]}" "$@"
