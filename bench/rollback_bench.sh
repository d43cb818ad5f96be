#!/usr/bin/env bash
# How long the program takes, inside one run, from the failure of a new
# bundle's first launch to the READY of the good bundle it rolls back to, for
# two failures:
#
#   no READY     the new page never sends READY: from the 15 s timer's firing
#   main frame   the new page's main frame fails to load: from the load error
#
# beside the reference measured in the same run: the cold load of the same
# good page at the first start (from the line that says the web view's caches
# were emptied before it loads, to its READY). Both bundles have the same file
# names; the restored page must say it is the good one ("BENCH-RAN good"
# after the rollback), or the round fails.
#
# ROUNDS (default 3) rounds of each; medians. BUILD_DIR picks the build
# (default build/release); without a display the script runs itself under
# xvfb-run and dbus-run-session.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/release}
build_dir=$BUILD_DIR
source bench/in_app_support.sh
run_under_xvfb "$0" "$@"
build_release_program
app="$BUILD_DIR/Brevina_LMS_App"
make_scratch rollback
start_mirror "$work/mirror"
pids+=($mirror_pid)
export BREVINA_CONFIG_MIRRORS="$config_url" BREVINA_LOG_TO_STDERR=1

# The seconds between the first log line of $1 containing $2 and the first
# later one containing $3, as the logger stamped them (HH:MM:SS.mmm).
seconds_between() {
  python3 - "$@" <<'PY'
import sys
log, first, then = sys.argv[1:4]
def stamp(line):
    h, m, s = line.split(' ', 1)[0].split(':')
    return int(h) * 3600 + int(m) * 60 + float(s)
start = None
for line in open(log, encoding='utf-8', errors='replace'):
    if start is None and first in line:
        start = stamp(line)
    elif start is not None and then in line:
        print('%.3f' % (stamp(line) - start)); sys.exit(0)
sys.exit('no "%s" after "%s" in %s' % (then, first, log))
PY
}

# Runs the program on home $1 until a log line contains $2 (or 120 s), then stops it.
run_until() {
  local home=$1 line=$2 log=$1.log
  XDG_DATA_HOME="$home" "$app" 2>"$log" >/dev/null &
  local pid=$! deadline=$((SECONDS + 120))
  while ! grep -q -- "$line" "$log" && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  grep -q -- "$line" "$log" || { echo "no \"$line\" within 120 s:" >&2; tail -20 "$log" >&2; exit 1; }
}

closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
good="$work/good" silent="$work/silent" failing="$work/failing"
mkdir -p "$good" "$silent" "$failing"
cp bench/rollback_bench_page/* "$good/"
cp bench/rollback_bench_page/* "$silent/"
cp bench/rollback_bench_page/* "$failing/"
echo "console.log('BENCH-RAN new');" >"$silent/app.js"
printf "console.log('BENCH-RAN new');\nlocation.href = 'http://127.0.0.1:%s/';\n" "$closed_port" >"$failing/app.js"

declare -A failure_line=([silent]='SDK TIMED OUT' [failing]='WebView error [main]')
cold=(); no_ready=(); main_frame=()
release=0
for round in $(seq "${ROUNDS:-3}"); do
  for kind in silent failing; do
    home="$work/home-$round-$kind"
    release=$((release + 1)); publish_page_as_sdk "$good" "$work/mirror" rollback-bench "$release"
    run_until "$home" 'Bridge ← READY'
    cold+=("$(seconds_between "$home.log" "Emptied the web view's caches" 'Bridge ← READY')")
    release=$((release + 1)); publish_page_as_sdk "$work/$kind" "$work/mirror" rollback-bench "$release"
    run_until "$home" 'Bridge ← READY'
    grep -q 'BENCH-RAN new' "$home.log" || { echo "the new bundle never ran" >&2; exit 1; }
    python3 - "$home.log" <<'PY' || { echo "the restored page is not the good bundle's" >&2; exit 1; }
import sys
lines = open(sys.argv[1], encoding='utf-8', errors='replace').read().split('Rolled back', 1)
sys.exit(0 if len(lines) == 2 and 'BENCH-RAN good' in lines[1] and 'BENCH-RAN new' not in lines[1] else 1)
PY
    took=$(seconds_between "$home.log" "${failure_line[$kind]}" 'Bridge ← READY')
    if [ "$kind" = silent ]; then no_ready+=("$took"); else main_frame+=("$took"); fi
    echo "round $round $kind: cold load ${cold[-1]} s, failure to restored READY $took s" >&2
  done
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
cold_m=$(median "${cold[@]}"); silent_m=$(median "${no_ready[@]}"); failing_m=$(median "${main_frame[@]}")
echo "rollback inside the running program, medians of ${ROUNDS:-3}, $(nproc) cores ($BUILD_DIR)"
printf '%-44s %8s %8s\n' "measure" "seconds" "/ cold"
printf '%-44s %8.3f %8s\n' "cold load of the good page to READY (ref)" "$cold_m" "1.00"
for pair in "no READY: 15 s timer to restored READY|$silent_m" "main frame fails: error to restored READY|$failing_m"; do
  printf '%-44s %8.3f %8.2f\n' "${pair%%|*}" "${pair##*|}" "$(echo "${pair##*|} / $cold_m" | bc -l)"
done
