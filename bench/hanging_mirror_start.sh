#!/usr/bin/env bash
# How long the shell takes to show a cached SDK when its mirror hangs (the
# mirror tool's slow mode: connections accepted, requests never answered),
# without BREVINA_START_FROM_CACHE, beside the same start with it (the
# reference), in the same run:
#
#   start to READY, waiting / from the cache   and the ratio
#
# and where the wait goes: the seconds from start to the configuration's
# failure line, to the SDK check's failure line, and to READY.
#
# The configuration and the SDK are cached by a first start against the
# healthy mirror. MIRRORS (default 1) lists the configuration's URL that many
# times, as the eight built-in mirrors would be tried one after another.
# BUILD_DIR picks the build (default build/release); without a display the
# script runs itself under xvfb-run and dbus-run-session.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/release}
source bench/in_app_support.sh
run_under_xvfb "$0" "$@"
build_release_program
app="$BUILD_DIR/Brevina_LMS_App"
make_scratch hanging-mirror

serve_page_as_sdk bench/shell_bench_page "$work/mirror" bench-page
pids+=($mirror_pid)
mirror_url=$mirror

export XDG_DATA_HOME="$work/home" BREVINA_LOG_TO_STDERR=1
BREVINA_CONFIG_MIRRORS=$(for _ in $(seq "${MIRRORS:-1}"); do printf '%s,' "$config_url"; done)
export BREVINA_CONFIG_MIRRORS="${BREVINA_CONFIG_MIRRORS%,}"

# One start until READY (or 300 s): prints the seconds it took; the log stays in run.log.
one_start() { seconds_to_ready "$app"; }

# The seconds from start at which a log line containing $2 was first seen, as
# the logger stamped it (HH:MM:SS.mmm), against the first line's stamp.
stamp_of() {
  local first line
  first=$(head -1 "$1" | grep -o '^[0-9:.]*' || true)
  line=$(grep -m1 -- "$2" "$1" | grep -o '^[0-9:.]*' || true)
  [ -z "$first" ] || [ -z "$line" ] && { echo "-"; return; }
  python3 -c "
import sys
def s(t):
    h, m, rest = t.split(':'); return int(h) * 3600 + int(m) * 60 + float(rest)
print('%.1f' % (s('$line') - s('$first')))"
}

one_start >/dev/null  # warms the cache: configuration stored, SDK unpacked
curl -s -o /dev/null -X POST "${mirror_url}__control?mode=slow"

export BREVINA_START_FROM_CACHE=1
from_cache=$(one_start)
export BREVINA_START_FROM_CACHE=0
waiting=$(one_start)
config_failed=$(stamp_of "$work/run.log" 'GlobalStateService: Failed from')
check_failed=$(stamp_of "$work/run.log" 'ETag check failed')

printf 'start to READY with every mirror hanging (%s configuration URLs)\n' "${MIRRORS:-1}"
printf '  without start-from-cache  %6.1f s\n' "$waiting"
printf '  with start-from-cache     %6.1f s   (reference)\n' "$from_cache"
printf '  ratio                     %6.1f\n' "$(echo "$waiting / $from_cache" | bc -l)"
printf 'where the wait goes (seconds after the first log line)\n'
printf '  configuration fetch failed  %s\n' "$config_failed"
printf '  SDK ETag check failed       %s\n' "$check_failed"
