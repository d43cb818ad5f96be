#!/usr/bin/env bash
# DOWNLOAD_TO_PATH against curl, in the same run: both fetch the same 200 MB
# file over plain HTTP on loopback from one nginx (Debian's nginx-light) and
# write it to the same file system.
#
#   throughput (MB/s, 10^6 bytes)         the action / curl     goal >= 0.8
#   peak RSS growth of the application    during one download  goal < 32 MB
#     (the largest of the rounds; beside it curl's whole peak RSS)
#
# Every figure is the best of ROUNDS runs (default 3), the two alternating, so
# that other load on the machine weighs on both alike. BUILD_DIR picks the
# build (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx_support.sh
BUILD_DIR=${BUILD_DIR:-build/release}
ROUNDS=${ROUNDS:-3}

scripts/install-deps.sh
if [ "$BUILD_DIR" = build/release ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$BUILD_DIR" --target download_to_path_helper -j2 >/dev/null
helper="$BUILD_DIR/bench/download_to_path_helper"

work=$(mktemp -d /tmp/download-bench-XXXXXX)
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out"
head -c 200000000 /dev/urandom >"$work/www/big200.bin"
port=$(free_port)
start_nginx "$work/nginx" "    listen 127.0.0.1:$port;
    root $work/www;"
url="http://127.0.0.1:$port/big200.bin"
for _ in $(seq 50); do curl -sf -o /dev/null -r 0-0 "$url" && break; sleep 0.1; done
cat "$work/www/big200.bin" >/dev/null   # both start from a warm page cache

curl_run() {  # MB/s and the peak RSS (MiB) of curl itself
  rm -f "$work/out/curl.bin"
  python3 - "$url" "$work/out/curl.bin" <<'PY'
import resource, subprocess, sys
speed = subprocess.run(["curl", "-sf", "-o", sys.argv[2], "-w", "%{speed_download}", sys.argv[1]],
                       check=True, capture_output=True, text=True).stdout
print(f"{float(speed) / 1e6:.1f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024:.1f}")
PY
}

app_run() {  # MB/s and the peak RSS growth (MiB) of the action
  rm -f "$work/out/app.bin"
  "$helper" "$url" "$work/out/app.bin" | awk '/^MBPS/ { m = $2 } /^RSS_GROWTH_MB/ { r = $2 } END { print m, r }'
  cmp -s "$work/out/app.bin" "$work/www/big200.bin" || { echo "the action's file differs from the original" >&2; exit 1; }
}

app_speeds=(); curl_speeds=(); app_rss=(); curl_rss=()
for round in $(seq "$ROUNDS"); do
  read -r speed rss < <(app_run); app_speeds+=("$speed"); app_rss+=("$rss")
  read -r speed rss < <(curl_run); curl_speeds+=("$speed"); curl_rss+=("$rss")
  echo "round $round: action ${app_speeds[-1]} MB/s, curl ${curl_speeds[-1]} MB/s" >&2
done

best() { printf '%s\n' "$@" | sort -g | tail -1; }
most() { printf '%s\n' "$@" | sort -g | tail -1; }
app_best=$(best "${app_speeds[@]}"); curl_best=$(best "${curl_speeds[@]}")
ratio=$(awk -v a="$app_best" -v b="$curl_best" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')

echo
echo "DOWNLOAD_TO_PATH vs curl $(curl --version | awk 'NR==1 { print $2 }'), 200 MB over HTTP on loopback from nginx, best of $ROUNDS, $(nproc) cores"
printf '%-40s %12s %12s %7s %s\n' "measure" "action" "curl" "ratio" "goal"
printf '%-40s %12s %12s %7s %s\n' "throughput (MB/s)" "$app_best" "$curl_best" "$ratio" ">= 0.8"
printf '%-40s %12s %12s %7s %s\n' "peak RSS growth / curl's peak RSS (MB)" "$(most "${app_rss[@]}")" \
  "$(most "${curl_rss[@]}")" "-" "< 32 (action)"
