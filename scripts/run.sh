#!/usr/bin/env bash
# Sets up, builds and starts the console. Arguments go to the console
# (for example --port /dev/ttyUSB0, --settings FILE, --headless).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
exec "${MAPVALE_BUILD_DIR:-$here/build}/src/mapvale" "$@"
