#!/usr/bin/env bash
# The whole program in one run, against its references: the real shell under
# Xvfb with a benchmark page (bench/in_program_bench_page), a bare GTK 4 +
# WebKitGTK 6.0 window (bench/reference_window.cpp) loading the same page from
# nginx on the same machine, and nginx serving the same files over TLS.
#
# Every figure is the median of ROUNDS runs (default 3), printed beside its
# reference as a ratio:
#   - start to the page's first request (its first statement's wall-clock time)
#   - bridge round trip in the 1.2 s after READY (the loading overlay's exit)
#   - bridge round trip, steady state (1,000 sequential calls)
#   - PSS of the process tree after READY, and per process
#   - the screen area redrawn per second while the loading overlay shows
#   - the file server inside the running program against nginx: a 10 KB SDK
#     asset and a 10 KB downloaded file on 16 keep-alive connections, 1 MiB
#     ranges on 4, one 200 MB GET
#   - the bridge round trip while that file server is under load / idle
# The shell runs twice per round: with its own renderer choice, and with
# GSK_RENDERER=gl (GTK's OpenGL renderer, whatever the driver).
#
# Needs a display and a session bus; without them it runs itself under
# xvfb-run and dbus-run-session. BUILD_DIR (default build/release) holds the
# programs; DURATION (default 5) is the seconds of each wrk run. STARTS_ONLY=1
# measures only the starts, round trips and PSS (no redraw or file server part);
# SERVER_ONLY=1 only the file server part.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/in_app_support.sh
run_under_xvfb "$0" "$@"
source bench/nginx_support.sh
build_dir=${BUILD_DIR:-build/release}
rounds=${ROUNDS:-3}
duration=${DURATION:-5}
app_bin="$build_dir/Brevina_LMS_App"
reference_bin="$build_dir/bench/reference_window"
damage_bin="$build_dir/bench/screen_damage"

work=$(mktemp -d /tmp/brevina-in-program-XXXXXX)
pids=()
prog_pid=""
cleanup() {
  [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the mirror, the page as an SDK, and the support directory -------------------
sdk=bench-page
mkdir -p "$work/home"
BUILD_DIR=$build_dir serve_page_as_sdk bench/in_program_bench_page "$work/mirror" "$sdk"
pids+=($mirror_pid)
support="$work/home/com.brevina.LmsApp"

# ---- starting and stopping the programs ------------------------------------------------
# Each sets prog_pid and launch_ms (the wall-clock time of the launch).
launch_app() {  # $1 output file, then environment assignments
  local out=$1
  shift
  launch_ms=$(date +%s%3N)
  env "$@" BREVINA_CONFIG_MIRRORS="$config_url" XDG_DATA_HOME="$work/home" BREVINA_LOG_TO_STDERR=1 "$app_bin" >"$out" 2>&1 &
  prog_pid=$!
}
launch_reference() {  # $1 output file
  launch_ms=$(date +%s%3N)
  "$reference_bin" "https://localhost:$nginx_port/sdk/$sdk/index.html" "$support/local-server-cert.pem" >"$1" 2>&1 &
  prog_pid=$!
}
stop_program() {
  kill "$prog_pid" 2>/dev/null || true
  wait "$prog_pid" 2>/dev/null || true
  prog_pid=""
  sleep 0.5  # its web processes follow it out, and the bus name is free again
}
wait_for() {  # $1 file, $2 text, $3 seconds
  for _ in $(seq $(($3 * 10))); do grep -q "$2" "$1" && return 0; sleep 0.1; done
  echo "in_program_bench: no \"$2\" within $3 s; the output's end:" >&2
  tail -n 20 "$1" >&2
  return 1
}
field() { sed -n "s/.*$2 \([0-9.]*\).*/\1/p" "$1" | head -n1; }  # the number after "$2 "

# PSS in MB of a process and everything below it: "ui network web other".
descendants() {
  echo "$1"
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do descendants "$child"; done
}
pss_split() {
  local p kind kb ui=0 network=0 web=0 other=0
  for p in $(descendants "$1"); do
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    kind=$(cat "/proc/$p/comm" 2>/dev/null || echo gone)
    if [ "$p" = "$1" ]; then ui=$((ui + kb))
    elif [ "$kind" = WebKitNetworkPr ]; then network=$((network + kb))
    elif [ "$kind" = WebKitWebProces ]; then web=$((web + kb))
    else other=$((other + kb)); fi
  done
  awk -v a=$ui -v b=$network -v c=$web -v d=$other 'BEGIN { printf "%.1f %.1f %.1f %.1f\n", a/1024, b/1024, c/1024, d/1024 }'
}

declare -A results
add() { results[$1]+="$2 "; }
runs() { tr ' ' '\n' <<<"${results[$1]:-}" | grep -v '^$' || true; }
med() { runs "$1" | median; }

# One start of a program: the start, the two round-trip figures, the PSS.
measure_start() {  # $1 name, then the launcher and its arguments
  local name=$1 out="$work/$1.out"
  shift
  "$@" "$out"
  wait_for "$out" BENCH-STEADY 120
  sleep 1
  local split
  split=$(pss_split "$prog_pid")
  stop_program
  add "start_$name" $(($(field "$out" BENCH-FIRST) - launch_ms))
  add "exit_$name" "$(field "$out" BENCH-EXIT)"
  add "steady_$name" "$(field "$out" BENCH-STEADY)"
  read -r ui network web other <<<"$split"
  add "pss_$name" "$(awk -v a="$ui" -v b="$network" -v c="$web" -v d="$other" 'BEGIN { print a + b + c + d }')"
  add "pssui_$name" "$ui"
  add "pssnet_$name" "$network"
  add "pssweb_$name" "$web"
  add "pssother_$name" "$other"
}
shell_auto() { launch_app "$1"; }
shell_gl() { launch_app "$1" GSK_RENDERER=gl; }

# The screen area redrawn while the loading overlay shows: the mirror hangs,
# so the shell waits for the configuration with its overlay up.
measure_damage() {  # $1 name, then environment assignments
  local name=$1 out="$work/damage.out"
  shift
  curl -s -o /dev/null -X POST "${mirror}__control?mode=slow"
  launch_app "$out" BREVINA_START_FROM_CACHE=0 "$@"
  sleep 2
  add "damage_$name" "$("$damage_bin" 3 | sed -n 's/.*screens_per_second=//p')"
  stop_program
  curl -s -o /dev/null -X POST "${mirror}__control?mode=normal"
}

# ---- warm-up: configuration cached, SDK unpacked, TLS identity made -----------------
launch_app "$work/warm.out"
wait_for "$work/warm.out" BENCH-STEADY 180
stop_program
grep -m1 'Renderer:' "$work/warm.out" | sed 's/^[^]]*] /renderer choice: /' || true

# nginx serves the same support directory with the same identity.
nginx_port=$(free_port)
start_nginx "$work/nginx" "    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $support/local-server-cert.pem;
    ssl_certificate_key $support/local-server-key.pem;
    location /sdk/ { alias $support/static-sdk-assets/; }
    location /downloaded-files/ { alias $support/downloaded-files/; }"
pids+=($nginx_pid)
for _ in $(seq 50); do curl -sk -o /dev/null "https://localhost:$nginx_port/sdk/$sdk/index.html" && break; sleep 0.1; done

# ---- starts, round trips, memory, redraws -----------------------------------------------
for round in $(seq "$rounds"); do
  [ "${SERVER_ONLY:-0}" = 1 ] && break
  measure_start reference launch_reference
  measure_start shell shell_auto
  measure_start gl shell_gl
  [ "${STARTS_ONLY:-0}" = 1 ] && continue
  measure_damage shell
  measure_damage gl GSK_RENDERER=gl
  echo "start round $round done" >&2
done

# ---- the file server inside the running program ----------------------------------------------
if [ "${STARTS_ONLY:-0}" != 1 ]; then
launch_app "$work/load.out"
wait_for "$work/load.out" BENCH-STEADY 120
port=$(sed -n 's/.*FileServer \[OK \] Started on https:\/\/localhost:\([0-9]*\).*/\1/p' "$work/load.out" | head -n1)
mkdir -p "$support/downloaded-files"
head -c 10240 /dev/urandom >"$support/static-sdk-assets/$sdk/asset.js"
head -c 10240 /dev/urandom >"$support/downloaded-files/file10k.bin"
head -c 200000000 /dev/urandom >"$support/static-sdk-assets/$sdk/big.bin"
write_ranges_script "$work/ranges.lua"
url() { echo "https://localhost:$1/$2"; }
for p in "$port" "$nginx_port"; do
  for f in "sdk/$sdk/asset.js" downloaded-files/file10k.bin "sdk/$sdk/big.bin"; do
    curl -sf --cacert "$support/local-server-cert.pem" -o /dev/null "$(url "$p" "$f")" ||
      { echo "in_program_bench: cannot fetch $f from port $p" >&2; exit 1; }
  done
done
wrk_rps() {  # $1 port, $2 connections, $3 path, then wrk options
  local p=$1 c=$2 path=$3
  shift 3
  wrk -t2 -c"$c" -d"${duration}s" --timeout 10s "$@" "$(url "$p" "$path")" | awk '/^Requests\/sec:/ { print $2 }'
}
get_mbps() {
  curl -s --cacert "$support/local-server-cert.pem" --max-time 120 -o /dev/null -w '%{speed_download}\n' \
    "$(url "$1" "sdk/$sdk/big.bin")" | awk '{ printf "%.1f\n", $1 / 1e6 }'
}
timed() {  # $1 side, then the command; notes the wall-clock window of the side's load
  local side=$1 from
  shift
  from=$(date +%s%3N)
  "$@"
  echo "$from $(date +%s%3N)" >>"$work/loaded_$side.txt"
}
idle_from=$(date +%s%3N)
sleep 4
idle_to=$(date +%s%3N)
for round in $(seq "$rounds"); do
  for side in app nginx; do
    if [ $side = app ]; then p=$port; else p=$nginx_port; fi
    add "asset_$side" "$(timed $side wrk_rps "$p" 16 "sdk/$sdk/asset.js")"
    add "download_$side" "$(timed $side wrk_rps "$p" 16 downloaded-files/file10k.bin)"
    add "ranges_$side" "$(timed $side wrk_rps "$p" 4 "sdk/$sdk/big.bin" -s "$work/ranges.lua")"
    add "get_$side" "$(timed $side get_mbps "$p")"
  done
  echo "load round $round done" >&2
done

# The page's probe batches: those inside a window of load on one side (the
# program's own server, or nginx: the same load on the same cores without the
# program serving it), those of the idle window.
batches() {  # $1 "load" or "idle", $2 the side: the milliseconds per call of those batches
  awk -v want="$1" -v from="$idle_from" -v to="$idle_to" '
    FNR == NR { lo[++n] = $1; hi[n] = $2; next }
    match($0, /BENCH-BATCH [0-9]+ [0-9.]+/) {
      split(substr($0, RSTART, RLENGTH), f, " ")
      inside = 0
      for (i = 1; i <= n; i++) if (f[2] >= lo[i] && f[2] <= hi[i]) inside = 1
      if (want == "load" && inside) print f[3]
      if (want == "idle" && f[2] >= from && f[2] <= to) print f[3]
    }' "$work/loaded_$2.txt" "$work/load.out"
}
load_trip=$(batches load app | median)
nginx_load_trip=$(batches load nginx | median)
idle_trip=$(batches idle app | median)
stop_program
fi

# ---- the table ---------------------------------------------------------------------------------
row() {  # label, key, reference side, goal: the program's own renderer choice and GTK's OpenGL renderer
  local shell gl ref
  shell=$(med "$2_shell"); gl=$(med "$2_gl"); ref=$(med "$2_$3")
  printf '%-58s %9s %9s %6s   %9s %6s   %s\n' "$1" "$shell" "$ref" "$(ratio "$shell" "$ref")" "$gl" \
    "$(ratio "$gl" "$ref")" "$4"
}
server_row() {  # label, key, goal
  local app nginx
  app=$(med "$2_app"); nginx=$(med "$2_nginx")
  printf '%-58s %9s %9s %6s   %s\n' "$1" "$app" "$nginx" "$(ratio "$app" "$nginx")" "$3"
}
if [ "${SERVER_ONLY:-0}" != 1 ]; then
echo
echo "the whole program under Xvfb, median of $rounds, $(nproc) cores; $(grep -m1 -o 'Renderer: [^;]*' "$work/warm.out" || echo 'no renderer line')"
printf '%-58s %9s %9s %6s   %9s %6s   %s\n' "figure" "shell" "reference" "ratio" "GL forced" "ratio" "goal"
row "start to the page's first request (ms)" start reference "<= 1.3"
row "bridge round trip, 1.2 s after READY (ms per call)" exit reference ""
row "bridge round trip, steady state (ms per call)" steady reference ""
row "PSS of the process tree after READY (MB)" pss reference "<= 1.2"
row "  UI process (MB)" pssui reference ""
row "  network process (MB)" pssnet reference ""
row "  web process (MB)" pssweb reference ""
row "  sandbox and D-Bus proxy processes (MB)" pssother reference ""
# Each program's own ratio; the reference's shows what the page's first
# second costs without any overlay.
printf '%-58s %9s %9s %6s   %9s %6s   %s\n' "round trip 1.2 s after READY / steady state" \
  "$(ratio "$(med exit_shell)" "$(med steady_shell)")" "$(ratio "$(med exit_reference)" "$(med steady_reference)")" "" \
  "$(ratio "$(med exit_gl)" "$(med steady_gl)")" "" "<= 1.5 (shell)"
[ "${STARTS_ONLY:-0}" = 1 ] ||
  printf '%-58s %9s %9s %6s   %9s %6s   %s\n' "screen redrawn while the overlay loads (screens/s)" "$(med damage_shell)" \
    "-" "-" "$(med damage_gl)" "-" "only the bar and the message"
fi
if [ "${STARTS_ONLY:-0}" != 1 ]; then
echo
printf '%-58s %9s %9s %6s   %s\n' "file server inside the running program" "program" "nginx" "ratio" "goal"
server_row "10 KB SDK asset, 16 keep-alive connections (req/s)" asset ">= 0.6"
server_row "10 KB downloaded file, 16 connections (req/s)" download ">= 0.5"
server_row "1 MiB ranges, 4 connections (req/s)" ranges ">= 0.8"
server_row "one 200 MB GET (MB/s)" get ">= 0.8"
printf '%-58s %9s %9s %6s   %s\n' "bridge round trip under server load / idle (ms per call)" "$load_trip" "$idle_trip" \
  "$(ratio "$load_trip" "$idle_trip")" "<= 1.5"
printf '%-58s %9s %9s %6s   %s\n' "  the same while nginx serves that load instead" "$nginx_load_trip" "$idle_trip" \
  "$(ratio "$nginx_load_trip" "$idle_trip")" "(the cores' saturation alone)"
fi
echo "all runs: ${results[*]@K}" | tr -s ' ' >&2
