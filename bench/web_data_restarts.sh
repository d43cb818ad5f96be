#!/usr/bin/env bash
# What a stable origin gives at restart, in the same run:
#
#   start to READY of a page that loads 3 MB of script and styles, with a
#   warm WebKit cache on the same origin (the port of the last start), beside
#   the same start on a new origin each time (the port record removed before
#   each start, as when every start took a new port), median of $STARTS
#   starts each, and the ratio;
#
#   the disk used by WebKit's data (web-data/) after $DISK_STARTS starts
#   (default 50) in each mode, and the size of one origin's data, which is
#   what each start added, never removed, when every start had a new origin
#   and WebKit kept its data under its own directory.
#
# BUILD_DIR picks the build (default build/default); without a display the
# script runs itself under xvfb-run and dbus-run-session.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/default}
STARTS=${STARTS:-5}
DISK_STARTS=${DISK_STARTS:-50}
source bench/in_app_support.sh
run_under_xvfb "$0" "$@"
app="$BUILD_DIR/Brevina_LMS_App"
make_scratch web-data-restarts

# The page: a library-sized script and a stylesheet, then READY.
page="$work/page"
mkdir -p "$page"
python3 - "$page" <<'PY'
import sys, os
page = sys.argv[1]
with open(os.path.join(page, 'lib.js'), 'w') as f:
    for i in range(40000):
        f.write('function f%d(a){return a*%d+Math.sqrt(a+%d)}\n' % (i, i, i))
    f.write('window.libReady=true;\n')
with open(os.path.join(page, 'style.css'), 'w') as f:
    for i in range(20000):
        f.write('.c%d{margin:%dpx;color:#%06x}\n' % (i, i % 40, i * 97 % 0xffffff))
with open(os.path.join(page, 'index.html'), 'w') as f:
    f.write('<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="style.css">'
            '<script src="lib.js"></script></head><body><h1>restart bench</h1><script>'
            'localStorage.setItem("visits", String(Number(localStorage.getItem("visits") || 0) + 1));'
            'window.AppBridge.call({action: "READY"});</script></body></html>')
PY
BUILD_DIR=$BUILD_DIR serve_page_as_sdk "$page" "$work/mirror" bench-page
pids+=($mirror_pid)
export BREVINA_CONFIG_MIRRORS="$config_url" BREVINA_LOG_TO_STDERR=1

# One start with support directory below $1 until READY: prints the seconds.
one_start() { READY_TIMEOUT=120 SETTLE_SECONDS=1 seconds_to_ready env XDG_DATA_HOME="$1" "$app"; }

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# $1: home; $2: "stable" or "new": prints the median time to READY.
timed_starts() {
  local home=$1 mode=$2
  one_start "$home" >/dev/null  # the first start: downloads, unpacks, fills the cache
  for _ in $(seq "$STARTS"); do
    [ "$mode" = new ] && rm -f "$home/com.brevina.LmsApp/local-server-port"
    one_start "$home"
  done | median
}

stable=$(timed_starts "$work/stable" stable)
fresh=$(timed_starts "$work/new" new)
printf 'second start to READY, median of %s\n' "$STARTS"
printf '  same origin, warm cache   %6.2f s\n' "$stable"
printf '  new origin each start     %6.2f s   (reference)\n' "$fresh"
printf '  ratio                     %6.2f\n' "$(echo "$stable / $fresh" | bc -l)"

disk_after() {
  local home=$1 mode=$2
  for _ in $(seq "$DISK_STARTS"); do
    [ "$mode" = new ] && rm -f "$home/com.brevina.LmsApp/local-server-port"
    one_start "$home" >/dev/null
  done
  du -sk "$home/com.brevina.LmsApp/web-data" | cut -f1
}
one_origin=$(du -sk "$work/stable/com.brevina.LmsApp/web-data/data" | cut -f1)
stable_disk=$(disk_after "$work/stable" stable)
new_disk=$(disk_after "$work/new" new)
printf 'WebKit data after %s more starts (web-data/)\n' "$DISK_STARTS"
printf '  same origin               %6d KiB\n' "$stable_disk"
printf '  new origin each start     %6d KiB   (earlier origins removed at start)\n' "$new_disk"
printf '  one origin'"'"'s data          %6d KiB   (what each start added when nothing was removed)\n' "$one_origin"
