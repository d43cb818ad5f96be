#!/usr/bin/env bash
# Starts the program with a demo support directory. (The mirror and the demo
# SDK arrive with the configuration and shell work.)
set -euo pipefail
cd "$(dirname "$0")/.."
demo_home="$PWD/build/demo-data"
mkdir -p "$demo_home"
echo "demo: support directory $demo_home/com.brevina.LmsApp"
echo "demo: starting Brevina_LMS_App headless; press Ctrl+C to stop"
XDG_DATA_HOME="$demo_home" exec build/default/Brevina_LMS_App
