#!/usr/bin/env bash
# How long the shell takes to show a cached SDK on a machine with no network
# (a network namespace with only loopback, no route: GLib's network monitor
# reports no network), without BREVINA_START_FROM_CACHE, beside the same
# start with it (the reference), in the same run:
#
#   start to READY, no network / from the cache   and the ratio (goal <= 1.2)
#
# The configuration mirror is named by a host outside this machine, so the
# monitor is consulted (mirrors on this machine count as reachable). The
# configuration and the SDK are cached by a first start against a healthy
# mirror on loopback. Needs root (unshare -n) and iproute2.
# BUILD_DIR picks the build (default build/release); without a display the
# script runs itself under xvfb-run and dbus-run-session.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/release}
source bench/in_app_support.sh
run_under_xvfb "$0" "$@"
if [ "$BUILD_DIR" = build/release ]; then
  cmake --preset release >/dev/null
  cmake --build "$BUILD_DIR" --target Brevina_LMS_App brevina-mirror brevina-bundle -j2 >/dev/null
fi
app="$BUILD_DIR/Brevina_LMS_App"
make_scratch no-network

serve_page_as_sdk bench/shell_bench_page "$work/mirror" bench-page
pids+=($mirror_pid)
export XDG_DATA_HOME="$work/home" BREVINA_LOG_TO_STDERR=1

# One start until READY (or 120 s), in a network namespace without a route
# when $1 is "offline": prints the seconds it took; the log stays in run.log.
one_start() {
  if [ "$1" = offline ]; then
    READY_TIMEOUT=120 seconds_to_ready unshare -n sh -c 'ip link set lo up && exec "$0"' "$app"
  else
    READY_TIMEOUT=120 seconds_to_ready "$app"
  fi
}

BREVINA_CONFIG_MIRRORS="$config_url" one_start online >/dev/null  # warms the cache
export BREVINA_CONFIG_MIRRORS="https://mirror.example.invalid/pub-json-data/__mirelo-global-docs/global-app-config-doc"

# Three starts of each, taken in turn; the medians are compared.
cached_runs=() offline_runs=()
for _ in 1 2 3; do
  cached_runs+=("$(BREVINA_START_FROM_CACHE=1 one_start offline)")
  offline_runs+=("$(BREVINA_START_FROM_CACHE=0 one_start offline)")
  grep -q 'No usable network' "$work/run.log" || echo 'warning: the monitor reported a network' >&2
done
source bench/nginx_support.sh  # median
from_cache=$(printf '%s\n' "${cached_runs[@]}" | median)
offline=$(printf '%s\n' "${offline_runs[@]}" | median)

printf 'start to READY with no network (median of 3)\n'
printf '  without start-from-cache  %6.2f s\n' "$offline"
printf '  with start-from-cache     %6.2f s   (reference)\n' "$from_cache"
printf '  ratio                     %6.2f   (goal <= 1.2)\n' "$(echo "$offline / $from_cache" | bc -l)"
