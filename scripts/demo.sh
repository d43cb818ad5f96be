#!/usr/bin/env bash
# The demo: a local mirror (brevina-mirror on 127.0.0.1) serves a demo
# configuration document, the demo course SDK and its media; the application
# starts with BREVINA_CONFIG_MIRRORS pointing at it and a demo support
# directory (build/demo-data). Close the window or press the page's Quit
# button to end it. Run by `make demo`, which builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build/default}
app="$build_dir/Brevina_LMS_App"
mirror_tool="$build_dir/tools/mirror/brevina-mirror"
content="$PWD/build/demo-content"
data_home="$PWD/build/demo-data"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display. Run it under a virtual X server instead:"
  echo "    xvfb-run -a dbus-run-session make demo"
  exit 1
fi
for binary in "$app" "$mirror_tool"; do
  [ -x "$binary" ] || { echo "demo: $binary is missing; run 'make demo' (it builds first)"; exit 1; }
done

mkdir -p "$content" "$data_home"
port_file="$(mktemp)"
"$mirror_tool" --port 0 "$content" > "$port_file" &
mirror_pid=$!
trap 'kill "$mirror_pid" 2>/dev/null || true; rm -f "$port_file"' EXIT

# The mirror's first line: "listening on http://127.0.0.1:PORT/".
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$port_file" && break
  sleep 0.1
done
mirror_url="$(sed -n 's/^listening on //p' "$port_file" | head -n1)"
[ -n "$mirror_url" ] || { echo "demo: the mirror did not start"; exit 1; }

echo "demo: preparing the demo content (first run: a test video and a course pack)"
demo/build-demo.sh "$content" "$mirror_url"

echo "demo: mirror $mirror_url serving $content"
echo "demo: support directory $data_home/com.brevina.LmsApp"
BREVINA_CONFIG_MIRRORS="${mirror_url}pub-json-data/__mirelo-global-docs/global-app-config-doc" \
XDG_DATA_HOME="$data_home" \
  "$app" "$@"
