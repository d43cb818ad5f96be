#!/usr/bin/env bash
# The file server against nginx (Debian's nginx-light), on the same machine in
# the same run: both serve the same files over TLS on loopback with the same
# self-signed certificate (the installation's own identity), one worker each.
#
#   1. one 200 MB GET (curl): MB/s, ratio to nginx            goal >= 0.7
#   2. 1 MiB range requests, 4 connections (wrk): req/s, ratio  goal >= 0.7
#   3. a 10 KB SDK file, 16 keep-alive connections (wrk): req/s goal >= 1.0
#   4. peak RSS growth of the server while it sends a 1 GB file goal < 32 MB
#   5. latency (p50, p99) of the 10 KB file on 16 connections with 1,000 slow
#      connections open (plain TCP that never starts TLS) against none
#   6. server CPU per full TLS handshake (openssl s_time -new) against a bare
#      OpenSSL server (openssl s_server) with the same key    goal <= 2x
#
# Each figure is the median of ROUNDS runs (default 5), servers alternating so
# that load from other work on the machine weighs on both alike; the ratio of
# the best runs is shown beside it, and every run is listed at the end.
# BUILD_DIR picks the build (default build/release); DURATION the seconds per
# wrk run (default 8).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx_support.sh
BUILD_DIR=${BUILD_DIR:-build/release}
ROUNDS=${ROUNDS:-5}
DURATION=${DURATION:-8}

scripts/install-deps.sh
if [ "$BUILD_DIR" = build/release ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$BUILD_DIR" --target file_server_host -j2 >/dev/null
host_bin="$BUILD_DIR/bench/file_server_host"

work=$(mktemp -d /tmp/server-bench-XXXXXX)
host_pid=""
nginx_pid=""
bare_pid=""
slow_pid=""
cleanup() {
  [ -n "$bare_pid" ] && kill "$bare_pid" 2>/dev/null && wait "$bare_pid" 2>/dev/null || true
  [ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null && wait "$slow_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- files ------------------------------------------------------------------
export XDG_DATA_HOME="$work/data"
support="$XDG_DATA_HOME/com.brevina.LmsApp"
files="$support/static-sdk-assets/bench"
mkdir -p "$files"
head -c 200000000 /dev/urandom >"$files/big200.bin"
head -c 10240 /dev/urandom >"$files/sdk.js"
truncate -s 1G "$files/huge1g.bin"   # sparse: the page cache holds zeros, no disk I/O
cat "$files/big200.bin" "$files/sdk.js" >/dev/null

# ---- the file server ----------------------------------------------------------
"$host_bin" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/host.out" 2>/dev/null && break; sleep 0.1; done
app_port=$(awk '/^PORT /{print $2}' "$work/host.out")
[ -n "$app_port" ] || { echo "file server did not start: $(cat "$work/host.err")"; exit 1; }
cert="$support/local-server-cert.pem"
key="$support/local-server-key.pem"

# ---- nginx ----------------------------------------------------------------------
nginx_port=$(free_port)
start_nginx "$work/nginx" "    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    location /sdk/ { alias $support/static-sdk-assets/; }"
for _ in $(seq 50); do curl -sk -o /dev/null "https://localhost:$nginx_port/sdk/bench/sdk.js" && break; sleep 0.1; done

url() { echo "https://localhost:$1/sdk/bench/$2"; }
for port in "$app_port" "$nginx_port"; do
  curl -sf --cacert "$cert" -o /dev/null "$(url "$port" sdk.js)" || { echo "cannot fetch from port $port"; exit 1; }
done

# ---- measurements ------------------------------------------------------------------
get_mbps() {  # one 200 MB GET, MB/s (10^6 bytes)
  curl -s --cacert "$cert" --max-time 120 -o /dev/null -w '%{speed_download}\n' "$(url "$1" big200.bin)" |
    awk '{ printf "%.1f\n", $1 / 1e6 }'
}

write_ranges_script "$work/ranges.lua"

wrk_rps() {  # $1 port, $2 connections, $3 file, $4 optional script
  local script=()
  [ -n "${4:-}" ] && script=(-s "$4")
  wrk -t2 -c"$2" -d"${DURATION}s" --timeout 10s "${script[@]}" "$(url "$1" "$3")" |
    awk '/^Requests\/sec:/ { print $2 }'
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
rss_growth_mb() {  # $1 server pid, $2 port: peak RSS over the RSS before one 1 GB GET
  echo 5 >"/proc/$1/clear_refs"   # restart the peak (VmHWM) from the current RSS
  local before
  before=$(rss_kb "$1")
  curl -s --cacert "$cert" --max-time 300 -o /dev/null "$(url "$2" huge1g.bin)"
  awk -v a="$(hwm_kb "$1")" -v b="$before" 'BEGIN { printf "%.1f\n", (a - b) / 1024 }'
}

# Peak RSS first, while both servers are fresh: no large body has been sent yet.
app_rss=$(rss_growth_mb "$host_pid" "$app_port")
nginx_rss=$(rss_growth_mb "$nginx_pid" "$nginx_port")

declare -A results
for round in $(seq "$ROUNDS"); do
  for side in app nginx; do
    if [ $side = app ]; then port=$app_port; else port=$nginx_port; fi
    results[get_$side]+="$(get_mbps $port) "
    results[range_$side]+="$(wrk_rps $port 4 big200.bin "$work/ranges.lua") "
    results[small_$side]+="$(wrk_rps $port 16 sdk.js) "
  done
  # Context for the small-file figure: the file server's answer without any
  # file ("/health"), i.e. the HTTP and TLS stack's own cost per request.
  results[health_app]+="$(wrk -t2 -c16 -d"${DURATION}s" "https://localhost:$app_port/health" | awk '/^Requests\/sec:/ { print $2 }') "
  echo "round $round done" >&2
done

runs() { tr ' ' '\n' <<<"${results[$1]}" | grep -v '^$'; }
row() {  # label, key, goal
  local app nginx app_best nginx_best
  app=$(runs "$2_app" | median); nginx=$(runs "$2_nginx" | median)
  app_best=$(runs "$2_app" | best); nginx_best=$(runs "$2_nginx" | best)
  printf '%-44s %12s %12s %7s %10s  %s\n' "$1" "$app" "$nginx" "$(ratio "$app" "$nginx")" \
    "$(ratio "$app_best" "$nginx_best")" "$3"
}
results[health_nginx]=${results[small_nginx]}

echo
echo "file server vs nginx $(nginx -v 2>&1 | sed 's/.*\///'), TLS on loopback, median of $ROUNDS, $(nproc) cores"
printf '%-44s %12s %12s %7s %10s  %s\n' "measure" "file server" "nginx" "ratio" "best/best" "goal"
row "one 200 MB GET (MB/s)" get ">= 0.7"
row "1 MiB ranges, 4 connections (req/s)" range ">= 0.7"
row "10 KB SDK file, 16 keep-alive conns (req/s)" small ">= 1.0"
row "  context: file server /health vs nginx 10 KB" health "(no file: the HTTP/TLS stack alone)"
printf '%-44s %12s %12s %7s %10s  %s\n' "peak RSS growth, one 1 GB GET (MB)" "$app_rss" "$nginx_rss" "-" "-" "< 32 (file server)"

# ---- under slow clients, and per handshake --------------------------------------
# wrk's latency percentiles, in ms whatever unit wrk chose.
latency_ms() {  # port -> "p50 p99"
  wrk -t2 -c16 -d"${DURATION}s" --latency "$(url "$1" sdk.js)" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    $1 == "50%" { p50 = ms($2) } $1 == "99%" { p99 = ms($2) }
    END { printf "%.2f %.2f\n", p50, p99 }'
}
# Holds `count` TCP connections to `port` that never start TLS, until killed.
# Its output goes nowhere: left on the pipe of $(...), it would keep the
# caller waiting for the holder's end.
hold_slow_connections() {  # port count -> pid
  bash -c 'ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
    for _ in $(seq '"$2"'); do exec {fd}<>/dev/tcp/127.0.0.1/'"$1"' || true; done; exec sleep 600' \
    </dev/null >/dev/null 2>&1 &
  echo $!
}
latency_ms "$app_port" >/dev/null  # warm-up: the first run's p99 holds the new connections' handshakes
quiet=$(latency_ms "$app_port")
slow_pid=$(hold_slow_connections "$app_port" 1000)
sleep 1
crowded=$(latency_ms "$app_port")
kill "$slow_pid" 2>/dev/null; wait "$slow_pid" 2>/dev/null || true

# Server CPU (user + system, from /proc) per full handshake while openssl
# s_time makes new connections for 5 s.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
handshake_cpu_us() {  # server pid, port -> µs of server CPU per handshake
  local before after count
  before=$(cpu_ticks "$1")
  count=$(openssl s_time -connect "127.0.0.1:$2" -new -time 5 2>/dev/null | awk '/connections in/ { print $1; exit }')
  after=$(cpu_ticks "$1")
  awk -v t=$((after - before)) -v n="${count:-0}" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { if (n > 0) printf "%.0f\n", t / hz * 1e6 / n; else print "n/a" }'
}
bare_port=$(free_port)
openssl s_server -accept "$bare_port" -cert "$cert" -key "$key" -quiet >/dev/null 2>&1 </dev/null &
bare_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$bare_port") 2>/dev/null && break; sleep 0.1; done
app_handshake=$(handshake_cpu_us "$host_pid" "$app_port")
bare_handshake=$(handshake_cpu_us "$bare_pid" "$bare_port")
kill "$bare_pid" 2>/dev/null; wait "$bare_pid" 2>/dev/null || true

echo
printf '%-44s %12s %12s %7s  %s\n' "10 KB file latency, p50 / p99 (ms)" "none open" "1,000 slow" "p99 x" ""
printf '%-44s %12s %12s %7s  %s\n' "" "${quiet/ / / }" "${crowded/ / / }" \
  "$(ratio "${crowded#* }" "${quiet#* }")" "(1,000 TCP connections that never start TLS)"
printf '%-44s %12s %12s %7s  %s\n' "server CPU per TLS handshake (us)" "$app_handshake" "$bare_handshake" \
  "$(ratio "$app_handshake" "$bare_handshake")" "file server vs openssl s_server, same key; goal <= 2"
echo "all runs: ${results[*]@K}" | tr -s ' ' >&2
