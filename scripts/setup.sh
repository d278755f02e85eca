#!/usr/bin/env bash
# Installs what a step of the console's work needs on Debian 12:
#   setup.sh run    building and running the console (the default)
#   setup.sh test   also the test framework, benchmarks, clang for fuzzing,
#                   Xvfb and the tools the tests start
#   setup.sh package  also what building the Debian package needs
# Idempotent: installs only what is missing, so it may be re-run at any time.
set -euo pipefail
step="${1:-run}"

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-multimedia-dev libqt6sql6-sqlite
  qt6-charts-dev libqt6opengl6-dev # Qt Charts needs the OpenGL module's CMake files
  libgl-dev libmosquitto-dev libsqlite3-dev
  libsodium-dev
  libcurl4-openssl-dev # e-mail notifications (SMTP)
  libqt6sql6-psql # the central store on PostgreSQL
  qt6-httpserver-dev qt6-websockets-dev libjs-leaflet # the web view and its map
)
test_packages=(
  ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  clang
  socat xvfb xauth
  poppler-utils
  mosquitto mosquitto-clients openssl
  dpkg-dev file
  systemd
  gdal-bin
  python3-aiosmtpd # the notification tests' mail server
  postgresql # the store tests' own PostgreSQL server (initdb, pg_ctl)
  chromium chromium-driver # the web view's tests drive a headless browser
)
package_packages=(
  dpkg-dev file help2man lintian
)

case "$step" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}" "${package_packages[@]}") ;;
  *) echo "usage: setup.sh [run|test|package|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
