#!/usr/bin/env bash
# Sets up, builds and runs every test of the console.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
build_dir="${MAPVALE_BUILD_DIR:-$here/build}"
MAPVALE_BUILD_DIR="$build_dir" "$here/scripts/build.sh"
cd "$build_dir"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" ctest --output-on-failure -j "$(nproc)"
