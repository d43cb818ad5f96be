#!/usr/bin/env bash
# Mixed load on the file server inside the running program, for 60 s: 10 KB SDK
# files on 12 keep-alive connections, 1 MiB ranges of a 200 MB file on 3, and
# whole 200 MB GETs one after another on 1 (16 connections in all); meanwhile
# the page makes 100,000 bridge calls, 16 at a time. Prints the requests
# served, every error, the bridge calls answered, and the program's RSS before
# and after. Goals: zero errors, every call answered, RSS growth under 5 MB.
# RSS is also sampled every 5 s: growth that levels off within the first
# seconds (buffers, TLS sessions, the page's heap reaching their working size)
# is told apart from growth that goes on (a leak) by the samples and by the
# growth from the first sample after WARMUP s (default 10) to the end.
#
# Needs a display and a session bus; without them it runs itself under
# xvfb-run and dbus-run-session. BUILD_DIR (default build/release) holds the
# program and the mirror tool; DURATION (default 60) is the load's length in s.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/in_app_support.sh
run_under_xvfb "$0" "$@"
build_dir=${BUILD_DIR:-build/release}
duration=${DURATION:-60}
warmup=${WARMUP:-10}
make_scratch load

sdk=load-page
# The page: READY, then (once the files are in place) 100,000 GET_DEVICE_TYPE calls.
mkdir -p "$work/page"
cat >"$work/page/index.html" <<'PAGE'
<!doctype html><html><head><meta charset="utf-8"><title>load</title></head><body><h1>Load page</h1>
<script>
(function () {
  var bridge = window.AppBridge, total = 100000, started = 0, answered = 0, failed = 0;
  bridge.call({ action: 'READY' });
  function worker() {
    if (started >= total) return Promise.resolve();
    started++;
    return bridge.call({ action: 'GET_DEVICE_TYPE' }).then(function () { answered++; }, function () { failed++; })
      .then(worker);
  }
  setTimeout(function () {
    var begin = performance.now(), workers = [];
    for (var i = 0; i < 16; i++) workers.push(worker());
    Promise.all(workers).then(function () {
      console.log('LOAD-BRIDGE answered=' + answered + ' failed=' + failed + ' ms=' + Math.round(performance.now() - begin));
    });
  }, 6000);
})();
</script></body></html>
PAGE
start_app_with_page "$work/page" "$sdk"
dir="$support/static-sdk-assets/$sdk"
head -c 10240 /dev/urandom >"$dir/small.bin"
head -c 200000000 /dev/urandom >"$dir/big.bin"
base="https://localhost:$port/sdk/$sdk"
curl -sk -o /dev/null "$base/small.bin"  # the first read of a file is not part of the figure
sleep 2
before=$(rss_kb "$app")

( start=$SECONDS; while kill -0 "$app" 2>/dev/null; do echo "$((SECONDS - start)) $(rss_kb "$app")"; sleep 5; done ) \
  >"$work/rss.txt" 2>/dev/null &
pids+=($!)
wrk -t1 -c12 -d"${duration}s" --latency "$base/small.bin" >"$work/small.txt" &
small=$!
wrk -t1 -c3 -d"${duration}s" -H 'Range: bytes=1048576-2097151' "$base/big.bin" >"$work/ranges.txt" &
ranges=$!
whole=0 whole_errors=0
end=$((SECONDS + duration))
while [ $SECONDS -lt $end ]; do
  size=$(curl -sk -o /dev/null -w '%{http_code} %{size_download}' "$base/big.bin" || echo "000 0")
  if [ "$size" = "200 200000000" ]; then whole=$((whole + 1)); else whole_errors=$((whole_errors + 1)); fi
done
wait "$small" "$ranges"
for _ in $(seq 600); do grep -q 'LOAD-BRIDGE' "$work/app.log" && break; sleep 0.5; done
sleep 2
after=$(rss_kb "$app")

errors() { # non-2xx/3xx responses and socket errors that wrk reports
  local f=$1 n=0
  local non2xx
  non2xx=$(sed -n 's/.*Non-2xx or 3xx responses: \([0-9]*\).*/\1/p' "$f" | head -n1)
  n=$((n + ${non2xx:-0}))
  if grep -q 'Socket errors' "$f"; then
    n=$((n + $(sed -n 's/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1+\2+\3+\4/p' "$f")))
  fi
  echo "$n"
}
requests() { sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$1"; }
echo "in-app file server, ${duration} s of mixed load on 16 connections:"
printf '  10 KB files (12 conns): %s requests, %s/s, %s errors\n' "$(requests "$work/small.txt")" \
  "$(sed -n 's/^Requests\/sec: *//p' "$work/small.txt")" "$(errors "$work/small.txt")"
printf '  1 MiB ranges (3 conns): %s requests, %s/s, %s errors\n' "$(requests "$work/ranges.txt")" \
  "$(sed -n 's/^Requests\/sec: *//p' "$work/ranges.txt")" "$(errors "$work/ranges.txt")"
printf '  200 MB GETs (1 conn):   %s whole, %s errors\n' "$whole" "$whole_errors"
printf '  bridge calls from the page meanwhile: %s\n' "$(sed -n 's/.*LOAD-BRIDGE //p' "$work/app.log" | head -n1)"
printf '  RSS before %d kB, after %d kB, growth %d kB\n' "$before" "$after" $((after - before))
warm=$(awk -v w="$warmup" '$1 >= w {print $2; exit}' "$work/rss.txt")
printf '  RSS samples (s kB): %s\n' "$(tr '\n' ' ' <"$work/rss.txt")"
[ -n "$warm" ] && printf '  RSS growth from %d s into the load to the end: %d kB\n' "$warmup" $((after - warm))
