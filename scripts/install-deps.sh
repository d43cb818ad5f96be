#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the
# end-to-end runs need. Idempotent: quiet and quick when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libglib2.0-dev libsoup-3.0-dev glib-networking ca-certificates
  libgtk-4-dev libwebkitgtk-6.0-dev
  libssl-dev openssl nlohmann-json3-dev libzip-dev zip unzip libarchive-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  xvfb xauth dbus dbus-x11 curl nginx-light wrk libxdamage-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-tools
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  fonts-dejavu-core util-linux iproute2 media-types tinyproxy-bin
  dpkg-dev file desktop-file-utils appstream lintian librsvg2-bin man-db gettext
  at-spi2-core python3-pyatspi
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm fetches the end-to-end tests' players. A machine with Node.js from
# elsewhere (NodeSource ships npm inside its nodejs package, which conflicts
# with Debian's npm) keeps what it has.
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
