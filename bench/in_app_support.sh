# Shared by the benchmark scripts that measure inside the running program.
# Source it after setting `work` (a scratch directory) and `build_dir`; it
# defines run_under_xvfb, start_app_with_page and rss_kb.

# Re-runs the calling script under xvfb-run and dbus-run-session when there is
# no display. Call it first, with the script's path and arguments.
run_under_xvfb() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${BREVINA_BENCH_UNDER_XVFB:-}" ]; then
    export BREVINA_BENCH_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"
  fi
}

# Serves the page directory $1 as the only SDK (id $2) from a local mirror and
# starts the program with its support directory below $work/home, logging to
# $work/app.log. Waits for the page's READY. Sets app (the program's pid),
# port (its file server's) and support (its support directory), and appends
# both processes to the array `pids`, which the caller stops.
start_app_with_page() {
  local page=$1 sdk=$2
  mkdir -p "$work/mirror/sdks" "$work/mirror/pub-json-data/__mirelo-global-docs" "$work/home"
  # Signed with the demo key, which the development build trusts; a build that
  # trusts no keys checks no signatures.
  "$build_dir/tools/bundle/brevina-bundle" pack "$page" -o "$work/mirror/sdks/$sdk.zip" >/dev/null
  local seal
  seal=$("$build_dir/tools/bundle/brevina-bundle" sign "$work/mirror/sdks/$sdk.zip" --key demo/keys/demo-sdk.key)
  "$build_dir/tools/mirror/brevina-mirror" --port 0 "$work/mirror" >"$work/mirror.out" &
  pids+=($!)
  for _ in $(seq 50); do grep -q '^listening on ' "$work/mirror.out" && break; sleep 0.1; done
  local mirror
  mirror=$(sed -n 's/^listening on //p' "$work/mirror.out")
  printf '{"all_flutter_sdks":[{"id":"%s","main_file":"index.html","local_path":"static-sdk-assets/%s","remote_path":"sdks/%s.zip","remote_cdn_url":"%s",\n%s}]}' \
    "$sdk" "$sdk" "$sdk" "$mirror" "$seal" >"$work/mirror/pub-json-data/__mirelo-global-docs/global-app-config-doc"

  BREVINA_CONFIG_MIRRORS="${mirror}pub-json-data/__mirelo-global-docs/global-app-config-doc" \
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
