# Shared by the benchmark scripts that measure inside the running program.
# Source it after setting `work` (a scratch directory) and `build_dir`; it
# defines run_under_xvfb, build_release_program, make_scratch, start_app_with_page,
# seconds_to_ready and rss_kb.
source bench/mirror_support.sh

# Re-runs the calling script under xvfb-run and dbus-run-session when there is
# no display. Call it first, with the script's path and arguments.
run_under_xvfb() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${BREVINA_BENCH_UNDER_XVFB:-}" ]; then
    export BREVINA_BENCH_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"
  fi
}

# Builds the program and its tools with the release preset when BUILD_DIR
# is build/release (the scripts' default); another BUILD_DIR is used as it is.
build_release_program() {
  if [ "$BUILD_DIR" = build/release ]; then
    cmake --preset release >/dev/null
    cmake --build "$BUILD_DIR" --target Brevina_LMS_App brevina-mirror brevina-bundle -j2 >/dev/null
  fi
}

# A scratch directory $work (named after $1) and the array `pids`: on exit,
# every process in it is stopped and the directory removed.
make_scratch() {
  work=$(mktemp -d "/tmp/brevina-$1-XXXXXX")
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
}

# Serves the page directory $1 as the only SDK (id $2) from a local mirror and
# starts the program with its support directory below $work/home, logging to
# $work/app.log. Waits for the page's READY. Sets app (the program's pid),
# port (its file server's) and support (its support directory), and appends
# both processes to the array `pids`, which the caller stops.
start_app_with_page() {
  local page=$1 sdk=$2
  mkdir -p "$work/home"
  BUILD_DIR=$build_dir serve_page_as_sdk "$page" "$work/mirror" "$sdk"
  pids+=($mirror_pid)

  BREVINA_CONFIG_MIRRORS="$config_url" \
  XDG_DATA_HOME="$work/home" BREVINA_LOG_TO_STDERR=1 "$build_dir/Brevina_LMS_App" 2>"$work/app.log" &
  app=$!
  pids+=($app)
  for _ in $(seq 600); do grep -q 'Bridge ← READY' "$work/app.log" && break; sleep 0.1; done
  grep -q 'Bridge ← READY' "$work/app.log" || { echo "the page never sent READY"; tail "$work/app.log"; exit 1; }
  port=$(sed -n 's/.*FileServer \[OK \] Started on https:\/\/localhost:\([0-9]*\).*/\1/p' "$work/app.log" | head -n1)
  support="$work/home/com.brevina.LmsApp"
}

# The resident set of process $1 in kB.
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# Runs "$@" (the program, or a wrapper that ends by executing it) in the
# background until its page sends READY, the shell logs an error, or
# READY_TIMEOUT seconds (default 300) pass, and prints the seconds it took.
# With SETTLE_SECONDS the program runs that much longer before it is stopped
# (WebKit writes its caches and localStorage shortly after READY). The log
# stays in $work/run.log.
seconds_to_ready() {
  local log="$work/run.log" start pid ready
  : >"$log"
  start=$(date +%s.%N)
  "$@" 2>"$log" >/dev/null &
  pid=$!
  local deadline=$((SECONDS + ${READY_TIMEOUT:-300}))
  while ! grep -q 'Bridge ← READY' "$log" && [ $SECONDS -lt $deadline ]; do
    grep -q 'AppShell \[ERR\]' "$log" && { echo 'the shell failed:' >&2; cat "$log" >&2; break; }
    sleep 0.02
  done
  grep -q 'Bridge ← READY' "$log" || { echo 'no READY:' >&2; tail "$log" >&2; }
  ready=$(echo "$(date +%s.%N) - $start" | bc)
  [ -n "${SETTLE_SECONDS:-}" ] && sleep "$SETTLE_SECONDS"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  echo "$ready"
}
