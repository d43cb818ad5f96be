#!/usr/bin/env bash
# Encrypted media through the "/stream/" route, inside the running program.
#
#   1. per 2 MB AES-CTR segment (a downloaded file), from request to last byte,
#      and the CPU time of the program and of its web processes: fetch() of the
#      segment's stream URL against FETCH_DECRYPTED_SEGMENT with the base64
#      decode in the page.                          goals <= 1/5 time, <= 1/3 CPU
#      (fetch() of the same bytes in clear is shown too: WebKit's own floor)
#   2. one decrypted 200 MB GET (curl) and 1 MiB ranges on 4 connections (wrk)
#      against the same bytes in clear from "/downloaded-files/".  goal >= 0.9x
#   3. peak RSS growth of the program while it sends a 1 GB encrypted file
#      through the route.                                            goal < 8 MB
#
# One run; each figure beside its reference from the same run, as a ratio.
# Needs a display and a session bus; without them it runs itself under
# xvfb-run and dbus-run-session. BUILD_DIR (default build/release) holds the
# program and the mirror tool; SEGMENTS (default 20) the segments per mode;
# DURATION (default 8) the seconds per wrk run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/in_app_support.sh
run_under_xvfb "$0" "$@"
build_dir=${BUILD_DIR:-build/release}
segments=${SEGMENTS:-20}
duration=${DURATION:-8}
make_scratch stream

key=000102030405060708090a0b0c0d0e0f
iv=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf
encrypt() {  # encrypt IN OUT IV
  openssl enc -aes-128-ctr -K "$key" -iv "$3" -nosalt -in "$1" -out "$2"
}

# ---- files: placed before the start, in the downloads of the support directory
files="$work/home/com.brevina.LmsApp/downloaded-files/bench"
mkdir -p "$files"
head -c 2000000 /dev/urandom >"$files/segment.clear"
for i in $(seq 0 $((segments - 1))); do
  encrypt "$files/segment.clear" "$files/seg___$i.ts" "${iv:0:16}$(printf '%016x' "$i")"
done
head -c 200000000 /dev/urandom >"$files/clear200.mp4"
encrypt "$files/clear200.mp4" "$files/big200.mp4" "$iv"
truncate -s 1G "$files/huge1g.mp4"  # sparse: the page cache holds zeros, no disk I/O
cat "$files"/* >/dev/null

# ---- the page ------------------------------------------------------------------
mkdir -p "$work/page"
cat >"$work/page/index.html" <<PAGE
<!doctype html><html><head><meta charset="utf-8"><title>stream bench</title></head><body><h1>Stream bench</h1>
<script>
const bridge = window.AppBridge, segments = $segments;
const say = (text) => console.log('STREAM-BENCH ' + text);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const files = location.origin + '/downloaded-files/bench/';
bridge.call({ action: 'READY' });

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const modes = {
  async bridge(streamId, name) {
    const reply = await bridge.call({ action: 'FETCH_DECRYPTED_SEGMENT', payload: { streamId, url: files + name } });
    return decodeBase64(reply.data).length;
  },
  async route(streamId, name, base) {
    return (await (await fetch(base + name)).arrayBuffer()).byteLength;
  },
  async clear() {  // what fetch() costs for the same bytes in clear: the floor
    return (await (await fetch(files + 'segment.clear', { cache: 'no-store' })).arrayBuffer()).byteLength;
  },
};

(async () => {
  const { streamId } = await bridge.call({ action: 'INIT_STREAM', payload: { assetId: 'bench', keyHex: '$key', ivHex: '$iv' } });
  const { url: base } = await bridge.call({ action: 'GET_STREAM_URL', payload: { streamId, baseUrl: files } });
  say('BASE ' + base);
  await sleep(1000);
  for (const mode of ['bridge', 'route', 'clear', 'bridge', 'route', 'clear']) {
    say('BEGIN ' + mode);
    await sleep(1500);
    const times = [];
    for (let i = 0; i < segments; i++) {
      const started = performance.now();
      const length = await modes[mode](streamId, 'seg___' + i + '.ts', base);
      if (length !== 2000000) say('WRONG-LENGTH ' + mode + ' ' + length);
      times.push(performance.now() - started);
    }
    say('END ' + mode + ' ' + times.map((t) => t.toFixed(1)).join(' '));
    await sleep(1500);
  }
  say('DONE');
})();
</script></body></html>
PAGE
start_app_with_page "$work/page" stream-bench

# ---- 1. per segment --------------------------------------------------------------
# CPU ticks (user + system) of the program, and of all its descendants (the web processes).
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
descendants() {
  local children
  children=$(cat /proc/"$1"/task/*/children 2>/dev/null || true)
  for c in $children; do echo "$c"; descendants "$c"; done
}
web_ticks() { local sum=0; for p in $(descendants "$app"); do sum=$((sum + $(ticks "$p"))); done; echo "$sum"; }
hz=$(getconf CLK_TCK)
declare -A app_cpu web_cpu seg_ms
seen=0
for _ in $(seq 1200); do
  mapfile -t lines < <(grep -o 'STREAM-BENCH .*' "$work/app.log" || true)
  while [ "$seen" -lt "${#lines[@]}" ]; do
    read -r _ what mode rest <<<"${lines[$seen]}"
    seen=$((seen + 1))
    case "$what" in
      BEGIN) a0=$(ticks "$app"); w0=$(web_ticks) ;;
      END)
        app_cpu[$mode]=$(($(ticks "$app") - a0))
        web_cpu[$mode]=$(($(web_ticks) - w0))
        seg_ms[$mode]=$rest ;;  # the second round of each mode counts: the first warms up
      WRONG-LENGTH) echo "wrong length: ${lines[$((seen - 1))]}"; exit 1 ;;
      BASE) base=$mode ;;
      DONE) break 2 ;;
    esac
  done
  sleep 0.05
done
[ -n "${seg_ms[route]:-}" ] || { echo "the page did not finish"; tail "$work/app.log"; exit 1; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
per_ms() { awk -v t="$1" -v hz="$hz" -v n="$segments" 'BEGIN { printf "%.1f", t * 1000 / hz / n }'; }
route_ms=$(median <<<"${seg_ms[route]}")
bridge_ms=$(median <<<"${seg_ms[bridge]}")
route_cpu=$((app_cpu[route] + web_cpu[route]))
bridge_cpu=$((app_cpu[bridge] + web_cpu[bridge]))
echo "per 2 MB segment, $segments segments one after another (median time; CPU per segment):"
printf '  /stream/ route:           %7.1f ms, CPU program %s ms + web %s ms\n' "$route_ms" \
  "$(per_ms "${app_cpu[route]}")" "$(per_ms "${web_cpu[route]}")"
printf '  FETCH_DECRYPTED_SEGMENT:  %7.1f ms, CPU program %s ms + web %s ms (base64 decoded in the page)\n' \
  "$bridge_ms" "$(per_ms "${app_cpu[bridge]}")" "$(per_ms "${web_cpu[bridge]}")"
printf '  ratio route/bridge: time %s (goal <= 0.20), CPU %s (goal <= 0.33)\n' \
  "$(ratio "$route_ms" "$bridge_ms")" "$(ratio "$route_cpu" "$bridge_cpu")"
clear_ms=$(median <<<"${seg_ms[clear]}")
printf '  for scale, fetch() of the same 2 MB in clear from /downloaded-files/: %.1f ms, CPU program %s ms + web %s ms\n' \
  "$clear_ms" "$(per_ms "${app_cpu[clear]}")" "$(per_ms "${web_cpu[clear]}")"

# ---- 2. throughput against the clear file ------------------------------------------
cert="$support/local-server-cert.pem"
clear_url="https://localhost:$port/downloaded-files/bench/clear200.mp4"
stream_url="${base}big200.mp4"
cmp <(curl -s --cacert "$cert" "$stream_url") "$files/clear200.mp4" || { echo "decrypted bytes differ"; exit 1; }
get_mbps() { curl -s --cacert "$cert" --max-time 120 -o /dev/null -w '%{speed_download}\n' "$1" | awk '{ printf "%.1f\n", $1 / 1e6 }'; }
ranges_rps() {
  wrk -t1 -c4 -d"${duration}s" -H 'Range: bytes=104857600-105906175' "$1" | sed -n 's/^Requests\/sec: *//p'
}
stream_get=() clear_get=()
for _ in 1 2 3; do
  stream_get+=("$(get_mbps "$stream_url")")
  clear_get+=("$(get_mbps "$clear_url")")
done
stream_ranges=$(ranges_rps "$stream_url")
clear_ranges=$(ranges_rps "$clear_url")
stream_get_median=$(median <<<"${stream_get[*]}")
clear_get_median=$(median <<<"${clear_get[*]}")
echo "a local 200 MB file, decrypted through /stream/ against the same bytes in clear from /downloaded-files/:"
printf '  200 MB GET (median of 3): %s MB/s against %s MB/s, ratio %s (goal >= 0.9)\n' \
  "$stream_get_median" "$clear_get_median" "$(ratio "$stream_get_median" "$clear_get_median")"
printf '  1 MiB ranges, 4 connections, %s s: %s req/s against %s req/s, ratio %s (goal >= 0.9)\n' \
  "$duration" "$stream_ranges" "$clear_ranges" "$(ratio "$stream_ranges" "$clear_ranges")"
echo "  runs: stream ${stream_get[*]} MB/s; clear ${clear_get[*]} MB/s"

# ---- 3. RSS while 1 GB goes out --------------------------------------------------------
sleep 1
before=$(rss_kb "$app")
peak=$before
curl -s --cacert "$cert" -o /dev/null -w '%{size_download}' "${base}huge1g.mp4" >"$work/huge.size" &
transfer=$!
while kill -0 "$transfer" 2>/dev/null; do
  now=$(rss_kb "$app")
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.02
done
wait "$transfer"
[ "$(cat "$work/huge.size")" = 1073741824 ] || { echo "the 1 GB transfer got $(cat "$work/huge.size") bytes"; exit 1; }
printf 'RSS while a 1 GB encrypted file is served: before %d kB, peak %d kB, growth %d kB (goal < 8192 kB)\n' \
  "$before" "$peak" $((peak - before))
